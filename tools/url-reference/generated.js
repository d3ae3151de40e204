'use strict';
// Deterministic pseudo-random URLs assembled from tricky pieces, to reach combinations the
// hand-written table misses. ASCII hosts only (see cases.js for why).

function rng(seed) {
  // mulberry32
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = {
  scheme: ['http:', 'https:', 'HTTP:', 'file:', 'sc:', 'ws:', 'ftp:', '', 'blob:', 'mailto:', 'a+b:', 'wss:'],
  slashes: ['//', '/', '\\\\', '', '///', '/\\', '\\/', '////'],
  userinfo: ['', '', '', 'u@', 'u:p@', ':@', '@', 'a@b@', '%41:%3A@', 'u p:[q]@'],
  host: ['h', 'H.Example.', '1.2.3.4', '0x7f.1', '[::1]', '[1:0::0:1]', '256.1', '09', 'a%2Eb', 'a b', '',
    '%', '[::ffff:1.2.3.4]', 'localhost', 'C:', 'C|', 'a^b', '0x', '1.2.3.4.5', '[::1', '%30', 'x.0x10',
    'LOCALHOST', '[0:0:0:0:0:0:0:0]', 'a..b', '.', '4294967295', '0300.0xa8.1', 'a_b-c', 'a|b'],
  port: ['', '', '', ':', ':80', ':443', ':0', ':65536', ':8o', ':21', ':0080'],
  path: ['', '/', '/a/../b', '/./', '/%2e%2E/', '\\a\\b', '/a b', '/C|/x', '//x', '/a/..', '/..', '/%7e=',
    '/a/b/c/../../d', '/.%2e/x', '/a;b=c', '/{}^`|', 'x', '../y', 'C:/z', '/%zz', '/a/./b/.'],
  query: ['', '', '?', "?a b'", '?#', '?%zz', '?x=1&y=2', '?é', '?"<>'],
  fragment: ['', '', '#', '#a b`', '#\u0000', '#é', '##', '#?x'],
};

const BASES = [undefined, undefined, undefined, 'https://b.example/x/y?q#f', 'file:///C:/dir/f', 'sc://h/a/b',
  'sc:opaque', 'http://u:p@b:8080/p/', 'file://srv/share/f', 'sc:/a/b'];

function generate(count, seed) {
  const r = rng(seed);
  const pick = (list) => list[Math.floor(r() * list.length)];
  const out = [];
  for (let i = 0; i < count; i += 1) {
    let s = pick(PIECES.scheme) + pick(PIECES.slashes) + pick(PIECES.userinfo) + pick(PIECES.host) +
      pick(PIECES.port) + pick(PIECES.path) + pick(PIECES.query) + pick(PIECES.fragment);
    const roll = r();
    if (roll < 0.05) s = ` ${s}\u0001`;
    else if (roll < 0.1) {
      const at = Math.floor(r() * (s.length + 1));
      s = s.slice(0, at) + pick(['\t', '\n', '\r']) + s.slice(at);
    }
    const base = pick(BASES);
    out.push(base === undefined ? s : [s, base]);
  }
  return out;
}

module.exports = { generate };
