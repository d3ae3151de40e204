'use strict';
// Reference side of the URL differential check: the URL API of the whatwg-url package.
const { URL } = require('whatwg-url');

const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash', 'origin'];

// A case is an input with an optional base, and optionally a new pathname set on the result.
function referenceResult(input, base, pathname) {
  let url;
  try {
    url = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  if (pathname !== undefined) url.pathname = pathname;
  const out = {};
  for (const f of FIELDS) out[f] = url[f];
  return out;
}

// Cases are written as "input", [input, base] or { input, base, pathname }.
function normalizeCase(c) {
  if (typeof c === 'string') return { input: c };
  if (Array.isArray(c)) return { input: c[0], base: c[1] };
  return c;
}

// The hand-written table, then a fixed set of generated combinations.
function allCases() {
  const { generate } = require('./generated.js');
  return [...require('./cases.js'), ...generate(5000, 20261216)].map(normalizeCase);
}

module.exports = { FIELDS, referenceResult, normalizeCase, allCases };

if (require.main === module) {
  for (const c of allCases()) {
    process.stdout.write(JSON.stringify(referenceResult(c.input, c.base, c.pathname)) + '\n');
  }
}
