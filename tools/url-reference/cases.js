'use strict';
// Inputs of the URL differential check: a string, or [input, base].
//
// Left out on purpose: hosts that need the Unicode IDNA mapping, i.e. non-ASCII domains
// ("http://ü.com", fullwidth letters, soft hyphens) and Punycode labels ("xn--..."), which
// our parser refuses instead of mapping (it has no Unicode tables).

const RFC3986_BASE = 'http://a/b/c/d;p?q';
const rfc3986 = [
  'g:h', 'g', './g', 'g/', '/g', '//g', '?y', 'g?y', '#s', 'g#s', 'g?y#s', ';x', 'g;x', 'g;x?y#s',
  '', '.', './', '..', '../', '../g', '../..', '../../', '../../g', '../../../g', '../../../../g',
  '/./g', '/../g', 'g.', '.g', 'g..', '..g', './../g', './g/.', 'g/./h', 'g/../h', 'g;x=1/./y',
  'g;x=1/../y', 'g?y/./x', 'g?y/../x', 'g#s/./x', 'g#s/../x', 'http:g',
].map((r) => [r, RFC3986_BASE]);

const HTTPS_BASE = 'https://example.com/a/b/c?q#f';
const httpsJoins = [
  '', 'd', './d', '../d', '../../../../d', '/d', '//other/d', '//other', '?x', '#y', 'd?x#y', '.', '..',
  'https:d', 'https:/d', 'https://x/d', 'http:d', 'http:/d', '\\d', '\\\\x\\d', '/\\x/d', ':d', ' d ', 'd e',
  '%2e%2e/d', '.%2E/d', 'ftp://x', 'sc:d', '#', '?', 'd/..', 'd/.', '\td\n', '//user:pw@other:8443/x',
  '//[::1]:443/', '///x', 'HTTPS://EXAMPLE.COM:443', 'https:', 'https:?x', 'https:#x', 'ws:x', 'file:x',
].map((r) => [r, HTTPS_BASE]);

const otherJoins = [
  ['c', 'sc://h/a/b'], ['../c', 'sc://h/a/b'], ['/c', 'sc://h/a/b'], ['//x/c', 'sc://h/a/b'],
  ['?q', 'sc://h/a/b'], ['#f', 'sc://h/a/b'], ['\\c', 'sc://h/a/b'], ['', 'sc://h/a/b?x#y'],
  ['x', 'sc:opaque'], ['#f', 'sc:opaque'], ['?q', 'sc:opaque'], ['', 'sc:opaque'], ['#x', 'mailto:a@b'],
  ['c', 'sc:/a/b'], ['//h', 'sc:/a/b'], ['..', 'sc:/a/b'], ['../..//x', 'sc:/a/b'], ['c', 'sc:'],
  ['x', 'not a url'], ['x', ''], ['/', 'http://h:8080/a?b'], ['x', 'http://u:p@h/a'],
  ['//y', 'http://u:p@h/a'], ['http://y', 'http://h/'], ['http:y', 'http://h/a/b'],
  ['ws:y', 'wss://h/a'], ['wss:y', 'wss://h/a/b'], ['a', 'blob:https://h/x'], ['#f', 'data:text/plain,x'],
  ['C|', 'file:///D:/x'], ['/C:/a', 'file:///D:/b'], ['..', 'file:///C:/'], ['../..', 'file:///C:/a'],
  ['//server/x', 'file:///C:/'], ['x', 'file:///C:/a/b'], ['?q', 'file:///a/b?x'], ['#f', 'file:///a?b'],
  ['', 'file:///a?b#c'], ['/', 'file://h/a'], ['file:x', 'file:///a/b'], ['C:', 'file:///D:/x'],
  ['C:/x', 'file://h/a'], ['/x', 'file:///C:/a/b'], ['\\x', 'file:///C:/a'], ['x', 'file://h/C:/a'],
  ['D|/x', 'file:///C:/a'], ['file:/x', 'file://h/a'], ['file:', 'file:///a?q#f'], ['file:?z', 'file:///a'],
  ['//', 'file:///a'], ['///', 'file://h/a'], ['x', 'file:'], ['C|#f', 'file:///D:/'],
];

const cases = [
  // Schemes, case and default ports.
  'https://example.com', 'HTTPS://EXAMPLE.COM/', 'hTtPs://Example.Com/Path', 'https://example.com:443/',
  'https://example.com:0443/', 'https://example.com:8443/a', 'http://example.com:80', 'http://example.com:080',
  'http://example.com:0', 'http://example.com:65535', 'http://example.com:65536', 'http://example.com:99999999999999',
  'http://example.com:-1', 'http://example.com:1a', 'http://example.com: 80', 'http://example.com:',
  'http://example.com:/', 'http://example.com:8080?q', 'http://example.com:8080#f', 'ws://h:80', 'ws://h:443',
  'wss://h:443', 'wss://h:80', 'ftp://h:21', 'ftp://h:22', 'sc://h:80', 'sc://h:0/', 'HTTP://H:80/',
  'https://example.com?', 'https://example.com#', 'https://example.com?#', 'https://example.com/?q=1#',
  'http://h:0000000000000000000080/', 'http://h:1:2/', 'git+ssh://git@host/x.git', 'a+b-c.d:x', 'a_b:x',
  '1a:x', ':x', 'x', '', '  ', 'http', 'http:', 'https:', 'https:/', 'https://', 'https:///', 'https:////x',
  'http:example.com/', 'http:/example.com/', 'http:\\\\example.com', 'http:\\/example.com', 'HTTP:EXAMPLE.COM',
  'ftp:/x', 'ws:x', 'wss:', 'ws://', 'ftp://', 'file', 'javascript:alert(1)', 'JavaScript:Alert(1)',
  'mailto:User@Example.COM', 'data:text/plain,hello world', 'urn:isbn:0451450523', 'about:blank',

  // Credentials.
  'https://user:pass@example.com/', 'https://user@example.com', 'https://:pass@example.com',
  'https://@example.com', 'https://user:@example.com', 'https://a@b@c/', 'https://a:b:c@d/',
  'http://user name:p@ss@h/', 'http://%41:%42@h/', 'http://u@/', 'http://@/', 'http://a:b@/', 'sc://@/',
  'sc://u@', 'http://@h', 'http://:@h', 'http://u:p@h:8080/x', 'http://ü:ü@h/', 'http://a/b@c',
  'http://a?b@c', 'http://a#b@c', 'http://a\\b@c', 'sc://a\\b@c', 'http://u;=[]^|{}:p@h/', 'http://u%3Ap@h/',
  'http://u:p%40q@h/', 'http://u\t:p\n@h/', 'http://"<>`@h/', 'sc://u:p@h:1/', 'sc://u:p@/', 'http://@@h/',
  'http://u@:80/', 'file://u@h/', 'file://u:p@h/',

  // Hosts: domains, forbidden code points, percent-decoding.
  'http://EXAMPLE.com', 'http://ex%41mple.com', 'http://ex%zzample.com', 'http://exa mple.com',
  'http://ex<ample', 'http://a^b', 'http://a|b', 'http://a%b', 'http://a%25b', 'http://%00/', 'http://%2e/',
  'http://a.b.c.', 'http://.', 'http://..', 'http://a..b', 'http://-a-.com', 'http://a_b.com', 'http://a$b.com',
  'http://a!b', 'http://a*b', "http://a'b", 'http://a(b)', 'http://a~b', 'http://a\u007fb', 'http://a\u0001b',
  'http://a%7Fb', 'http://a%2Fb', 'http://a%3Ab', 'http://%4a%4B/', 'http://a{b}', 'http://a"b', 'http://a`b',
  'http://a;b=c&d', 'http://a+b,c', 'http://LOCALHOST/', 'http://localhost./', 'http://example.com./',
  'http://EXAMPLE.COM.', 'http://h\\a', 'http://h#', 'http://h?', 'http://h/', 'http://%/', 'http://%2/',
  'http://%%32%65/', 'http://xn-/', 'http://x-n--a/',
  'sc://a b/', 'sc://a%b/', 'sc://ä/', 'sc://A.B/', 'sc://a<b', 'sc://a^b', 'sc://a{b}', 'sc://a%2F/',
  'sc://%/', 'sc://a\u007fb/', 'sc://a\u0001b/', 'sc://-/', 'sc://ñ.Ñ/', 'sc://a|b/', 'sc://a"b/', 'sc://:80/',
  'sc://a:80/', 'sc://a:/', 'sc://a:b/', 'sc://[::1]/', 'sc://[::1]:80/', 'sc://[x]/', 'sc://h?x', 'sc://h#x',

  // IPv4 forms.
  'http://192.168.0.1/', 'http://0x7f.1/', 'http://0x7F000001/', 'http://2130706433/', 'http://017700000001/',
  'http://127.1/', 'http://127.0.1/', 'http://1.2.3.4.5/', 'http://1.2.3.4./', 'http://1.2.3.4../',
  'http://256.0.0.1/', 'http://255.255.255.255/', 'http://4294967295/', 'http://4294967296/',
  'http://0x100000000/', 'http://08/', 'http://09.1/', 'http://0x/', 'http://0x.0x.0/', 'http://0xg/',
  'http://1.2.3.09/', 'http://a.1/', 'http://1.a/', 'http://foo.0x4/', 'http://foo.09', 'http://0..0x300/',
  'http://%30%78%37%66.1/', 'http://1.256/', 'http://1.65536/', 'http://1.2.65536/', 'http://1.16777216/',
  'http://999999999999999999999/', 'http://0/', 'http://00/', 'http://0x0/', 'http://1.2.3.4:8080/',
  'http://0300.0250.0.1/', 'http://0xC0.0xA8.0x0.0x1/', 'http://0Xc0a80001/', 'http://1.2.3.0x/',
  'http://1.0x2.03.4/', 'http://1.2.3.4.5.com/', 'http://1.2.3.4.com/', 'http://com.1.2.3.4/', 'http://.1/',
  'http://1..2/', 'http://1.2.3.4.0/', 'http://1.2.3.256/', 'http://1.2.256.4/', 'http://01.02.03.04/',
  'http://0x1.0x2.0x3.0x4/', 'http://1.2.3.4%2e/', 'http://%31.%32.%33.%34/', 'http://1.2.3.4%00/',
  'http://12345678901234567890.com/', 'http://123.com./', 'http://0x7f.0.0.1.', 'http://4.3.2.1.in-addr.arpa/',
  'ws://10.0.0.1:25565/', 'https://172.31.255.255/', 'ftp://0x0a.0.0.1/', 'file://0x7f.1/a', 'file://1.2.3.4/',
  'file://256.1/', 'sc://1.2.3.4/', 'sc://0x7f.1/', 'sc://256.256.256.256/',

  // IPv6.
  'http://[::1]/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[1:0:0:0:0:0:0:0]/', 'http://[1:0::0:1]',
  'http://[::]/', 'http://[1::]/', 'http://[1:2::3:4]', 'http://[1:0:0:2:0:0:0:3]/', 'http://[1:0:0:2:0:0:3:4]/',
  'http://[1:0:2:0:3:0:4:0]/', 'http://[::ffff:192.168.0.1]/', 'http://[::127.0.0.1]/', 'http://[::1.2.3.4.5]',
  'http://[::1.2.3]', 'http://[::01.2.3.4]', 'http://[::1.2.3.256]', 'http://[::0.0.0.0]', 'http://[1:2:3:4:5:6:7:8]/',
  'http://[1:2:3:4:5:6:7:8:9]/', 'http://[1:2:3:4:5:6:7]/', 'http://[1::2::3]/', 'http://[:1]/', 'http://[1:]/',
  'http://[12345::]/', 'http://[ABCD::EF]/', 'http://[::1]:8080/', 'http://[::1]:80/', 'http://[::1/',
  'http://::1]/', 'http://[::1]x/', 'http://[0:0:0:0:0:0:13.1.68.3]', 'http://[::ffff:1.2.3.4:5]',
  'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[::%31]/', 'http://[fe80::1%25eth0]/',
  'http://[]/', 'http://[/', 'http://[::1.]/', 'http://[::.1.2.3]/', 'http://[::1:2.3.4.5]/', 'http://[0:0::0:0:8]',
  'http://[::1:0:0:0]/', 'http://[0::0:1:0:0:0]/', 'http://[ffff::FFFF]/', 'http://[1:2:3:4:5:6:7::]/',
  'http://[::2:3:4:5:6:7:8]/', 'http://[1:2:3:4::5:6:7:8]/', 'http://[::1]]/', 'http://[[::1]]/',
  'http://u:p@[::1]:1/', 'http://[::1]:/', 'https://[2001:db8::1]:443/x', 'file://[::1]/a', 'file://[1:2]/',

  // Paths: percent-encoding and dot segments.
  'http://h/a b', 'http://h/a%20b', 'http://h/ä', 'http://h/%zz', 'http://h/a"b<c>d`e{f}g^h|i', 'http://h/%',
  'http://h/%2', 'http://h/%GG', 'http://h/%u0041', 'http://h/%2e/', 'http://h/%2E%2e/x', 'http://h/a/%2e%2E/b',
  'http://h/a/.%2e', 'http://h/a/%2e.', 'http://h/a/b/../c', 'http://h/a/./b', 'http://h/a/b/..', 'http://h/a/b/.',
  'http://h/../../a', 'http://h/a/..b/', 'http://h/a/.../', 'http://h/./', 'http://h/.', 'http://h/..',
  'http://h/a//b', 'http://h//', 'http://h/a/../../..', 'http://h/a/b/..?q', 'http://h/a/b/.#f',
  'http://h/a/%2e%2e%2f', 'http://h/;a=b', "http://h/'!$&()*+,;=:@", 'http://h/[]', 'http://h/\\a\\..\\b',
  'http://h/a\u0000b', 'http://h/\u00a0', 'http://h/\u{1F600}', 'http://h/\uFEFF', 'http://h/ü?ü#ü',
  'http:\\\\h\\a\\b', 'http:/\\h/a', 'https:\\/h', 'http://h\\a?b\\c#d\\e', 'sc:\\\\h\\a', 'sc://h\\a',
  'sc:/\\x', 'sc:\\x', 'sc://h/a\\b', 'sc://h/ü?ü#ü', 'sc://h/a/../b', 'sc://h/a/./b/..', 'sc:/a/b/.././c',
  'sc:/a/../b', 'sc:a/../b', 'sc://h/%2e%2E/x', 'sc://h/a b', 'sc://h/a^b', 'sc://h/.', 'sc://h/..',
  'sc://h', 'sc://h/', 'sc://h//', 'sc:/.//x', 'sc:/..//x', 'web+demo:/.//not-a-host/', 'sc://h/a/../../..//x',

  // Queries and fragments.
  "http://h/?a b'c\"d<e>f`", "sc://h/?a b'c\"d<e>f`", 'http://h/#a b"<>`{}', 'sc://h/#a b"<>`{}',
  'http://h/p?q#f#g', 'http://h/?a=b&c=d', 'http://h/?#', 'http://h/??', 'http://h/?{}|^`', 'http://h?%',
  'http://h/?%zz%41', 'http://h/#%zz', 'http://h/?\u0000\u001f', 'http://h/#\u0000\u0001', 'http://h/?ü',
  'http://h/#ü', 'http://h/?a#b?c', 'http://h/#?#', 'http://h/?\\', 'http://h/#\\', "http://h/?'",
  "sc://h/?'", 'http://h/ ?x', 'http://h/ #x', 'http://h/?x #', 'http://h/?x\u007f', 'http://h/#x\u007f',

  // Opaque paths.
  'sc:x', 'sc:x y', 'sc:x ?q', 'sc:x #f', 'sc: x', 'sc:x  ', 'sc:x  ?', 'sc:x ?y #z', 'sc:x\u0001y',
  'sc:x\u007fy', 'sc:ü', 'sc:%zz', 'sc:?q', 'sc:#f', 'sc:', 'sc:/', 'sc://', 'sc:///', 'sc:////x', 'sc://x//',
  'sc:a:b', 'sc:a/b', 'sc:a\\b', 'sc:a#b#c', 'sc:a?b?c', 'sc:"<>`{}^|', 'mailto:a b@c',
  'data:text/html,<p>a b</p>', 'javascript:void 0', 'tel:+1 (555) 0100',

  // White space and control characters.
  '  http://h/  ', '\thttp://h/\n', 'ht\ttp://h/', 'http://h\n/a', 'http://h/a\r\nb', '\u0000http://h/\u001f',
  'http://h/a b ', 'http://h/ #a b', '\u000bhttp://h/', 'http://\th/', 'http://h:8\n0/', 'http://h/a\tb?c\nd#e\rf',
  '\u0020\u0020sc:x\u0020\u0020', 'http://h/\u00a0x', ' \u0000 http://h/ \u0000 ', 'https://example.com/\u000c',

  // File URLs.
  'file:///C:/a', 'file:///C|/a', 'file://C:/a', 'file:/C|/a', 'file:C:/a', 'file://host/C|/x',
  'file://host/share/a', 'file:///a/../../b', 'file:///C:/../..', 'file:..', 'file://h:80/', 'file:///a?b#c',
  'file:\\\\server\\share', 'FILE:///x', 'file://%41/', 'file://localhost/a', 'file://LOCALHOST/a',
  'file://localhost./a', 'file:', 'file:/', 'file://', 'file:///', 'file:////x', 'file://///x', 'file:x',
  'file:/x', 'file:c:\\foo\\bar.html', 'file:///C:/a/../../b', 'file:///C:', 'file:///C:/', 'file://C|',
  'file:///C|\\', 'file:C|', 'file:/C:', 'file:///CC:/', 'file:///1:/', 'file:///C:%20/', 'file:///%43:/',
  'file://a b/', 'file://a%20b/', 'file://[::1]:80/', 'file://h/a b?c d#e f', 'file://h/..', 'file://h/.',
  'file:///C:/./..', 'file://ex%41mple/', 'file://xn-/a',

  // Origins.
  'blob:https://example.com/uuid', 'blob:http://h:8080/x', 'blob:sc://h/x', 'blob:file:///x', 'blob:',
  'blob:ftp://h/', 'blob:blob:https://h/', 'blob:https://u:p@h:443/x', 'blob:not a url', 'ws://h/', 'wss://h:8443/',
  'ftp://u@h/', 'file://h/', 'sc://h:1/', 'https://[::1]:8443/',
];

// The pathname setter, used to rebuild a base URL's path before joining onto it.
const pathnames = [
  ['https://h/api//', '/api/'], ['https://h/api?q#f', '/api/'], ['https://h/', ''], ['https://h/a', 'b'],
  ['https://h/a', '/x?y#z'], ['https://h/a', '/../..'], ['https://h/a', '\\b\\c'], ['https://h/a', '//x'],
  ['https://h/a', 'ü b'], ['https://h/a', '/%2e/x'], ['https://h/a', '\t/a\nb'], ['https://h/a', ' x '],
  ['sc://h/a', 'b'], ['sc://h/a', ''], ['sc://h/a', '\\x'], ['sc:/a', '//x'], ['sc:/a', ''], ['sc:opaque', '/x'],
  ['file:///C:/a', '/D|/b'], ['file:///C:/a', '..'], ['file://h/a', 'C|'], ['mailto:a@b', 'c'],
].map(([input, pathname]) => ({ input, pathname }));

module.exports = [...cases, ...rfc3986, ...httpsJoins, ...otherJoins, ...pathnames];
