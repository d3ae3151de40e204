'use strict';
// Reference side of the URL differential check: the URL API of the whatwg-url package.
const { URL } = require('whatwg-url');

const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash', 'origin'];

function referenceResult(input, base) {
  let url;
  try {
    url = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  const out = {};
  for (const f of FIELDS) out[f] = url[f];
  return out;
}

module.exports = { FIELDS, referenceResult };

if (require.main === module) {
  for (const c of require('./cases.js')) {
    const [input, base] = Array.isArray(c) ? c : [c, undefined];
    process.stdout.write(JSON.stringify(referenceResult(input, base)) + '\n');
  }
}
