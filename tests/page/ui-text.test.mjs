// The shared text helpers: error messages safe to show, HTML and regular
// expression escaping, relative times and the trailing-edge debounce.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';

const h = usePage();
let view;
before(async () => {
  view = await h.openPage({ beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
});
after(async () => { await view?.close(); });

const call = (fn, ...args) => view.page.evaluate(({ fn, args }) => window[fn](...args), { fn, args });

const SANITIZE = [
  ['missing message', null, 'unknown error'],
  ['empty message', '', 'unknown error'],
  ['plain text stays', 'Network timeout', 'Network timeout'],
  ['macOS path up to a comma', 'cannot read /Users/ana/Books/a b.pdf, giving up', 'cannot read [path] b.pdf, giving up'],
  ['macOS path up to a parenthesis', 'failed (/Users/ana/x.epub) now', 'failed ([path]) now'],
  ['Windows path with a backslash', 'open C:\\Users\\ana\\book.pdf failed', 'open [path] failed'],
  ['drive letter with a slash', 'see d:/books/x.txt', 'see [path]'],
  ['Linux home', 'ENOENT: /home/ana/.local/share/norva/books/abc', 'ENOENT: [path]'],
  ['root, tmp and run', 'a /root/x b /tmp/y c /run/user/1000/z', 'a [path] b [path] c [path]'],
  ['media, mnt, var, usr and opt', '/media/u/d /mnt/e /var/lib/f /usr/share/g /opt/h', '[path] [path] [path] [path] [path]'],
  ['https address stays whole', 'fetch https://example.org/home/tmp/x.epub failed', 'fetch https://example.org/home/tmp/x.epub failed'],
  ['http address with a port stays', 'GET http://127.0.0.1:8080/var/a?b=1 404', 'GET http://127.0.0.1:8080/var/a?b=1 404'],
  ['file address loses its path', 'load file:///Users/ana/a.pdf', 'load file://[path]'],
  ['a word ending in a colon is no drive', 'Error:/x happened', 'Error:/x happened'],
  ['not a listed folder', 'in /srv/books/a', 'in /srv/books/a'],
];

for (const [name, input, expected] of SANITIZE) {
  test(`sanitizeErrMsg: ${name}`, async () => {
    assert.equal(await call('sanitizeErrMsg', input), expected);
  });
}

test('sanitizeErrMsg cuts to 120 characters, after masking', async () => {
  assert.equal(await call('sanitizeErrMsg', 'x'.repeat(300)), 'x'.repeat(120));
  const masked = await call('sanitizeErrMsg', `/Users/${'a'.repeat(200)} tail`);
  assert.equal(masked, '[path] tail');
  assert.equal((await call('sanitizeErrMsg', `${'y'.repeat(119)} /home/u/z`)).length, 120);
});

const ESC_HTML = [
  [0, ''], [null, ''], [undefined, ''], [false, ''], ['', ''],
  ['a & b', 'a &amp; b'],
  ['<img src="x">', '&lt;img src=&quot;x&quot;&gt;'],
  ['&lt;', '&amp;lt;'],
  ["it's", "it's"],
  [42, '42'],
];

test('escHtml escapes &, <, > and the double quote, and gives empty text for empty values', async () => {
  const got = await view.page.evaluate((cases) => cases.map(([v]) => escHtml(v === '__undef__' ? undefined : v)),
    ESC_HTML.map(([v, e]) => [v === undefined ? '__undef__' : v, e]));
  assert.deepEqual(got, ESC_HTML.map(([, e]) => e));
});

test('escRegex makes every special character match literally', async () => {
  const specials = '.*+?^${}()|[]\\-';
  const r = await view.page.evaluate((s) => {
    const escaped = escRegex(s);
    const re = new RegExp(escaped);
    return { escaped, whole: re.exec('x' + s + 'y')?.[0], inClass: new RegExp('[' + escRegex('a-z') + ']').test('b') };
  }, specials);
  assert.equal(r.escaped, specials.split('').map((c) => '\\' + c).join(''));
  assert.equal(r.whole, specials);
  assert.equal(r.inClass, false, 'an escaped dash is no range');
  assert.equal(await call('escRegex', 'plain/text 1'), 'plain/text 1');
});

const AGO = [
  ['a time in the future', -30, 'just now'],
  ['0 s', 0, 'just now'],
  ['59 s', 59, 'just now'],
  ['60 s', 60, '1m ago'],
  ['61 s', 61, '1m ago'],
  ['59 min 59 s', 3599, '59m ago'],
  ['1 h', 3600, '1h ago'],
  ['23 h 59 min', 86399, '23h ago'],
  ['25 h', 90000, '1d ago'],
  ['6 d 23 h', 604799, '6d ago'],
];

test('timeAgo answers relative times at the boundaries', async () => {
  const got = await view.page.evaluate((secs) => secs.map((s) => timeAgo(Date.now() - s * 1000)), AGO.map(([, s]) => s));
  assert.deepEqual(Object.fromEntries(AGO.map(([n], i) => [n, got[i]])), Object.fromEntries(AGO.map(([n, , e]) => [n, e])));
});

test('timeAgo answers a short English date from seven days on', async () => {
  const got = await view.page.evaluate(() => [
    timeAgo(new Date(2020, 0, 5, 12).getTime()),
    timeAgo(new Date(2021, 11, 31, 23, 59).getTime()),
    timeAgo(new Date(2019, 4, 1, 0, 0).getTime()),
  ]);
  assert.deepEqual(got, ['Jan 5', 'Dec 31', 'May 1']);
  const eightDays = await view.page.evaluate(() => {
    const t = Date.now() - 8 * 86400000;
    const d = new Date(t);
    return [timeAgo(t), ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'][d.getMonth()] + ' ' + d.getDate()];
  });
  assert.equal(eightDays[0], eightDays[1]);
});

test('debounce runs once, on the trailing edge, with the last call\'s arguments and receiver', async () => {
  const r = await view.page.evaluate(async () => {
    const runs = [];
    const fn = debounce(function (a, b) { runs.push([this && this.name, a, b, performance.now()]); }, 60);
    const first = { name: 'first', fn };
    const last = { name: 'last', fn };
    const t0 = performance.now();
    first.fn(1, 2);
    await new Promise((r) => setTimeout(r, 30));
    first.fn(3, 4);
    await new Promise((r) => setTimeout(r, 30));
    last.fn(5, 6);
    const before = runs.length;
    await new Promise((r) => setTimeout(r, 40));
    const midway = runs.length;
    await new Promise((r) => setTimeout(r, 80));
    const afterBurst = runs.map(([n, a, b]) => [n, a, b]);
    const lastCallAt = t0 + 60;
    fn.call(first, 7, 8);
    await new Promise((r) => setTimeout(r, 120));
    return { before, midway, afterBurst, waited: runs[0][3] - lastCallAt, again: runs.slice(1).map(([n, a, b]) => [n, a, b]) };
  });
  assert.equal(r.before, 0);
  assert.equal(r.midway, 0, 'a call 40 ms after the last one of the burst has not run yet');
  assert.deepEqual(r.afterBurst, [['last', 5, 6]]);
  assert.ok(r.waited >= 55, `ran ${r.waited} ms after the last call`);
  assert.deepEqual(r.again, [['first', 7, 8]], 'a later call runs again');
});
