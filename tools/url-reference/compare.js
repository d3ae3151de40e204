'use strict';
// Runs every case through the reference parser and through the C++ dumper given as the
// first argument, and reports each case whose results differ.
// Usage: node compare.js path/to/url_dump
const { execFileSync } = require('node:child_process');
const { referenceResult, allCases } = require('./reference.js');

const dumper = process.argv[2];
if (!dumper) {
  console.error('usage: node compare.js <url_dump>');
  process.exit(2);
}

const norm = allCases();
const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const stdin = norm
  .map((c) => `${hex(c.input)} ${c.base === undefined ? '-' : hex(c.base)}` +
    `${c.pathname === undefined ? '' : ` ${hex(c.pathname)}`}\n`)
  .join('');
const lines = execFileSync(dumper, { input: stdin, maxBuffer: 64 << 20 }).toString('utf8').trimEnd().split('\n');
if (lines.length !== norm.length) {
  console.error(`dumper printed ${lines.length} results for ${norm.length} cases`);
  process.exit(1);
}

let failed = 0;
norm.forEach((c, i) => {
  const expected = referenceResult(c.input, c.base, c.pathname);
  const actual = JSON.parse(lines[i]);
  if (JSON.stringify(expected) !== JSON.stringify(actual)) {
    failed += 1;
    console.log(`MISMATCH ${JSON.stringify(c)}`);
    console.log(`  reference: ${JSON.stringify(expected)}`);
    console.log(`  ours:      ${JSON.stringify(actual)}`);
  }
});
console.log(`${norm.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
