// What an EPUB's archive and markup may do to the reader: entries inflated
// only on demand and within their size (the bombs are made by
// tests/fixtures/make-zip-bomb.py), names kept inside the container, entity
// declarations defused, self-repeating spines and deep contents, thousands
// of sections; and the rules the view applies to every section (address
// matching, attribute values read the way an engine reads a scheme).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import JSZip from 'jszip';
import { usePage } from '../harness.mjs';
import { useBookPage } from '../format-fixtures.mjs';
import { fixtureBytes, openEpub } from './epub-open.mjs';

const h = usePage();
const book = useBookPage(h);
const open = async (name) => openEpub(book.page, await fixtureBytes(name), { name });

// Builds an EPUB with JSZip from {path: text} (mimetype first, stored) and
// answers its bytes.
async function makeEpub(files) {
  const zip = new JSZip();
  zip.file('mimetype', 'application/epub+zip', { compression: 'STORE' });
  for (const [name, text] of Object.entries(files)) zip.file(name, text, { createFolders: false });
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

const CONTAINER = '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">' +
  '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>';
const section = (title, text) => '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>' +
  title + '</title></head><body><h1>' + title + '</h1><p>' + text + '</p></body></html>';
const PROSE = 'The ferry left the north quay at six, when the lamps along the harbour wall were still burning and the water was slate.';

function packageOf(items, spine, nav = '') {
  return '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">' +
    '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">x</dc:identifier><dc:title>Made Here</dc:title></metadata>' +
    '<manifest>' + (nav ? '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' : '') +
    items.map(([id, href]) => `<item id="${id}" href="${href}" media-type="application/xhtml+xml"/>`).join('') +
    '</manifest><spine>' + spine.map((id) => `<itemref idref="${id}"/>`).join('') + '</spine></package>';
}

// file, notice
const BOMBS = [
  ['bomb-section.epub', /^EPUB error: "EPUB\/text\/title_page\.xhtml" would unpack to 257 MiB, more than the 256 MiB/],
  // Claims 1 KiB: stopped where its inflation passes that.
  ['bomb-section-undeclared.epub', /^EPUB error: "EPUB\/text\/title_page\.xhtml" unpacks to more than 1,024 bytes/],
];

for (const [file, notice] of BOMBS) {
  test(`${file}: a first section that would unpack to hundreds of MiB is refused with an EPUB error, and the next one shows`, async () => {
    const got = await open(file);
    assert.match(got.notice, notice);
    assert.equal(got.empty, false);
    assert.equal(got.type, 'epub');
    assert.equal(got.current, 2);
    assert.match(got.shown, /CHAPTER I/);
    assert.match(got.fullText, /^CHAPTER I/);
  });
}

test('an entry nothing in the book names is never inflated, and the book opens', async () => {
  await book.page.evaluate(async () => {
    const calls = [];
    const real = [inflateZipEntry, inflateZipEntryAt, zipEntryTextAt];
    inflateZipEntry = (entry, ...rest) => { calls.push(entry.name); return real[0](entry, ...rest); };
    inflateZipEntryAt = (bytes, entry, ...rest) => { calls.push(entry.name); return real[1](bytes, entry, ...rest); };
    zipEntryTextAt = (bytes, entry, ...rest) => { calls.push(entry.name); return real[2](bytes, entry, ...rest); };
    window.__restoreInflate = () => { [inflateZipEntry, inflateZipEntryAt, zipEntryTextAt] = real; return calls; };
  });
  const opened = await open('bomb-unreferenced.epub');
  const calls = await book.page.evaluate(() => window.__restoreInflate());
  assert.equal(opened.notice, '');
  assert.equal(opened.pages, 4);
  assert.equal(opened.chapters.length, 3);
  assert.ok(calls.length > 0);
  assert.ok(!calls.includes('EPUB/unused.bin'), calls.join(', '));
});

test('entry names with ".." or a leading "/" resolve inside the container', async () => {
  const bytes = await makeEpub({
    'META-INF/container.xml': CONTAINER,
    'OEBPS/content.opf': packageOf([['a', '../OEBPS/a.xhtml'], ['b', 'b.xhtml']], ['a', 'b']),
    // Stored under names that climb out and that start at the root.
    '/OEBPS/a.xhtml': section('Alpha', PROSE),
    '../../OEBPS/b.xhtml': section('Beta', PROSE + ' Beta.'),
  });
  const got = await openEpub(book.page, bytes);
  assert.equal(got.notice, '');
  assert.equal(got.pages, 2);
  assert.match(got.shown, /Alpha/);
  assert.deepEqual(got.chapters.map(([t]) => t), ['A', 'B']);
});

test('a spine listing one section fifty times and contents nested 200 deep open without hanging', async () => {
  let nav = '<li><a href="s.xhtml">Deepest</a></li>';
  for (let i = 199; i >= 1; i--) nav = `<li><a href="s.xhtml#d${i}">Level ${i}</a><ol>${nav}</ol></li>`;
  const bytes = await makeEpub({
    'META-INF/container.xml': CONTAINER,
    'OEBPS/content.opf': packageOf([['s', 's.xhtml']], Array(50).fill('s'), 'nav'),
    'OEBPS/nav.xhtml': '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">' +
      `<head><title>c</title></head><body><nav epub:type="toc"><ol>${nav}</ol></nav></body></html>`,
    'OEBPS/s.xhtml': section('Again', PROSE),
  });
  const got = await openEpub(book.page, bytes);
  assert.equal(got.notice, '');
  assert.equal(got.pages, 50);
  assert.equal(got.toc.length, 200);
  assert.equal(got.toc[199][1].replace(' active', ''), 'toc-item lvl3');
  assert.equal(got.toc[0][1].replace(' active', ''), 'toc-item');
  // The repeated section is read once.
  assert.equal(got.chapters.length, 1);
});

test('a book of 5,000 sections shows its first section and reads them all', async () => {
  const files = { 'META-INF/container.xml': CONTAINER };
  const items = [];
  for (let i = 1; i <= 5000; i++) {
    items.push([`s${i}`, `s${i}.xhtml`]);
    files[`OEBPS/s${i}.xhtml`] = section(`Section ${i}`, `${PROSE} Number ${i}.`);
  }
  files['OEBPS/content.opf'] = packageOf(items, items.map(([id]) => id));
  const got = await openEpub(book.page, await makeEpub(files), { ms: 120000 });
  assert.equal(got.notice, '');
  assert.equal(got.pages, 5000);
  assert.match(got.shown, /Number 1\./);
  assert.equal(got.chapters.length, 5000);
  assert.equal(got.chapters[4999][0], 'S5000');
});

// Three sections, the middle one past what a text entry may unpack to:
// refused, never read.
async function openHugeMiddle() {
  const files = { 'META-INF/container.xml': CONTAINER };
  files['OEBPS/one.xhtml'] = section('One', PROSE);
  files['OEBPS/huge.xhtml'] = section('Huge', ' '.repeat(33 * 1024 * 1024));
  files['OEBPS/three.xhtml'] = section('Three', PROSE);
  files['OEBPS/content.opf'] = packageOf([['a', 'one.xhtml'], ['b', 'huge.xhtml'], ['c', 'three.xhtml']], ['a', 'b', 'c']);
  return openEpub(book.page, await makeEpub(files));
}

test('a section refused for its size in the middle of a book is skipped by the page turns, with an EPUB error', async () => {
  const got = await openHugeMiddle();
  assert.equal(got.notice, '');
  assert.match(got.shown, /One/);
  const turns = await book.page.evaluate(async () => {
    const shown = () => document.querySelector('#epub-container iframe').contentDocument.body.innerText;
    const notice = () => document.getElementById('notif').textContent;
    const out = [];
    nextPage();
    await __until(() => state.currentPage === 3 && /Three/.test(shown()));
    out.push({ page: state.currentPage, notice: notice() });
    document.getElementById('notif').textContent = '';
    prevPage();
    await __until(() => state.currentPage === 1 && /One/.test(shown()));
    out.push({ page: state.currentPage, notice: notice() });
    return out;
  });
  for (const t of turns) assert.match(t.notice, /^EPUB error: .*huge\.xhtml/);
  assert.deepEqual(turns.map((t) => t.page), [3, 1]);
  assert.match(got.fullText, /One[\s\S]*Three/);
});

// A turn made while the display before it is still settling (a jump, then
// at once a turn back): the earlier display ending must not keep the turn
// from hearing that its section was refused, or it waits out its time
// limit instead of reading on.
test('a turn onto a refused section made while a jump is still showing reads on past it at once', async () => {
  const got = await openHugeMiddle();
  assert.match(got.shown, /One/);
  const turn = await book.page.evaluate(async () => {
    const shown = () => {
      const f = document.querySelector('#epub-container iframe');
      return (f && f.contentDocument && f.contentDocument.body && f.contentDocument.body.innerText) || '';
    };
    document.getElementById('notif').textContent = '';
    showEpubSection(2);
    prevPage();
    // Well inside the display's 20 s limit, past which it would give up
    // and go back to the jump's section.
    const notice = () => document.getElementById('notif').textContent;
    await __until(() => state.currentPage === 1 && /One/.test(shown()) && notice(), 15000);
    return { page: state.currentPage, notice: notice() };
  });
  assert.match(turn.notice, /^EPUB error: .*huge\.xhtml/);
});

// The bytes of an archive with the named entries' data damaged: the first
// byte of a deflated stream set to the one block type there is none of.
function damageEntries(bytes, names) {
  const out = Buffer.from(bytes);
  const local = Buffer.from('504b0304', 'hex');
  for (const name of names) {
    let at = out.indexOf(local);
    for (; at >= 0; at = out.indexOf(local, at + 4)) {
      const nameLength = out.readUInt16LE(at + 26);
      if (out.toString('utf8', at + 30, at + 30 + nameLength) === name) break;
    }
    assert.ok(at >= 0, `${name} is in the archive`);
    out[at + 30 + out.readUInt16LE(at + 26) + out.readUInt16LE(at + 28)] = 0x07;
  }
  return out;
}

// what, the book's bytes, the contents it lists
const UNREADABLE_CONTENTS = [
  ['pandoc\'s book with its navigation document damaged reads its older contents file instead',
    async () => damageEntries(await fixtureBytes('ferry-pandoc.epub'), ['EPUB/nav.xhtml']),
    ['The Lantern Ferry', 'CHAPTER I', 'CHAPTER II', 'CHAPTER III']],
  ['pandoc\'s book with both its contents files damaged',
    async () => damageEntries(await fixtureBytes('ferry-pandoc.epub'), ['EPUB/nav.xhtml', 'EPUB/toc.ncx']), []],
  ['a book whose navigation document is missing from the archive',
    () => makeEpub({
      'META-INF/container.xml': CONTAINER,
      'OEBPS/content.opf': packageOf([['a', 'one.xhtml'], ['b', 'two.xhtml'], ['c', 'three.xhtml'], ['d', 'four.xhtml']], ['a', 'b', 'c', 'd'], 'nav'),
      ...Object.fromEntries(['one', 'two', 'three', 'four'].map((n) => [`OEBPS/${n}.xhtml`, section(n, PROSE)])),
    }), []],
];
for (const [what, bytesOf, labels] of UNREADABLE_CONTENTS) {
  test(`${what}: it opens with every section counted, and turns`, async () => {
    const before = book.problems.length;
    const got = await openEpub(book.page, await bytesOf());
    assert.equal(got.notice, '');
    assert.deepEqual([got.pages, got.pageTotal], [4, '/ 4']);
    assert.deepEqual(got.toc.map(([label]) => label.trim()), labels);
    if (!labels.length) assert.equal(got.tocText.trim(), 'No table of contents available');
    const turned = await book.page.evaluate(async () => {
      nextPage();
      await __until(() => state.currentPage === 2);
      return document.getElementById('page-total').textContent;
    });
    assert.equal(turned, '/ 4');
    assert.deepEqual(book.problems.slice(before).filter((p) => p.startsWith('page error')), []);
  });
}

// a, b, how they match
const HREFS = [
  ['text/ch001.xhtml', 'text/ch001.xhtml', 'exact'],
  ['text/ch001.xhtml#part', '/text/ch001.xhtml', 'exact'],
  ['EPUB/text/ch001.xhtml', 'text/ch001.xhtml', 'suffix'],
  ['ch001.xhtml', 'EPUB/text/ch001.xhtml', 'suffix'],
  ['11.xhtml', '1.xhtml', null],
  ['text/11.xhtml', 'text/1.xhtml', null],
  ['a1.xhtml', 'text/1.xhtml', null],
  ['text/my%20ch.xhtml', 'text/my ch.xhtml', 'exact'],
  ['', 'ch.xhtml', null],
  ['#frag', 'ch.xhtml', null],
];

test('section addresses match exactly, or by suffix only at a "/"', async () => {
  const got = await book.page.evaluate((cases) => ({
    table: cases.map(([a, b]) => epubHrefMatch(a, b)),
    // An exact match wins over an earlier suffix match.
    first: findEpubHref([{ href: 'x/text/1.xhtml' }, { href: 'text/11.xhtml' }, { href: 'text/1.xhtml' }], 'text/1.xhtml'),
    suffix: findEpubHref([{ href: 'text/11.xhtml' }, { href: 'EPUB/text/1.xhtml' }], 'text/1.xhtml'),
    none: findEpubHref([{ href: 'text/11.xhtml' }], '1.xhtml'),
  }), HREFS);
  assert.deepEqual(got.table, HREFS.map(([, , m]) => m));
  assert.equal(got.first, 2);
  assert.equal(got.suffix, 1);
  assert.equal(got.none, -1);
});

// attribute value, whether it is a script address
const VALUES = [
  ['javascript:alert(1)', true],
  ['  JavaScript:alert(1)', true],
  ['java\tscript:alert(1)', true],
  ['java\u0000script:x', true],
  ['jav&#x61;script:x', true],
  ['javascript&colon;x', true],
  ['java&Tab;script:x', true],
  ['\u200bjavascript:x', true],
  ['vbscript:msgbox', true],
  ['data:text/html,<script>1</script>', true],
  ['ch002.xhtml#javascript:', false],
  ['https://example.org/', false],
  ['images/plate.png', false],
  ['data:image/png;base64,AAAA', false],
];

test('attribute values are read as an engine reads their scheme', async () => {
  const got = await book.page.evaluate((cases) => cases.map(([v]) => isScriptSchemeValue(v)), VALUES);
  assert.deepEqual(got, VALUES.map(([, bad]) => bad));
});

test('entity declarations are defused and the XHTML names still read', async () => {
  const got = await book.page.evaluate(() => {
    const read = (xml) => {
      const doc = new DOMParser().parseFromString(xmlWithoutEntities(xml, { keepDoctype: true }), 'application/xhtml+xml');
      return doc.getElementsByTagName('parsererror').length ? 'parse error' : doc.documentElement.textContent;
    };
    const html = (doctype, body) => `<?xml version="1.0"?>${doctype}<html xmlns="http://www.w3.org/1999/xhtml"><body>${body}</body></html>`;
    let lol = '<!ENTITY a "lol">';
    for (let i = 1; i <= 9; i++) lol += `<!ENTITY ${String.fromCharCode(97 + i)} "${`&${String.fromCharCode(96 + i)};`.repeat(10)}">`;
    return [
      read(html('<!DOCTYPE html [' + lol + ']>', 'x&j;y')),
      read(html('<!DOCTYPE html [<!ENTITY out SYSTEM "file:///etc/hostname">]>', 'x&out;y')),
      read(html('<!DOCTYPE html [<!ENTITY name "Ingrid">]>', 'x&name;y')),
      read(html('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">', 'a&nbsp;b')),
      read(html('<!DOCTYPE html>', 'a&amp;b')),
    ];
  });
  assert.deepEqual(got, ['xy', 'xy', 'xIngridy', 'a\u00a0b', 'a&b']);
});

// A contents list longer than one slice of rows is made over several turns:
// it is listed whole and in order, and a newer open that begins between two
// slices gets a list of its own, with no row of the book it replaced.
test('contents of 650 entries are listed whole and in order; a newer open between slices keeps none of them', async () => {
  const entries = Array.from({ length: 650 }, (_, i) => `<li><a href="s.xhtml#e${i + 1}">Entry ${i + 1}</a></li>`);
  const bytes = await makeEpub({
    'META-INF/container.xml': CONTAINER,
    'OEBPS/content.opf': packageOf([['s', 's.xhtml']], ['s'], 'nav'),
    'OEBPS/nav.xhtml': '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">' +
      `<head><title>c</title></head><body><nav epub:type="toc"><ol>${entries.join('')}</ol></nav></body></html>`,
    'OEBPS/s.xhtml': section('Again', PROSE),
  });
  const got = await openEpub(book.page, bytes);
  assert.equal(got.notice, '');
  assert.deepEqual(got.toc.map(([label]) => label), Array.from({ length: 650 }, (_, i) => `Entry ${i + 1}`));
  assert.ok(got.toc.every(([, , href], i) => href.endsWith(`s.xhtml#e${i + 1}`)), 'each row leads to its own target');

  const r = await book.page.evaluate(async (b) => {
    const note = 'A short note about the river.\n\nIt flows on past the quay.\n';
    // The first turn asked for is the one after the first slice of rows.
    const slices = __openAtSlice(1, () => loadFile(new File([note], 'note.txt')));
    try {
      loadFile(new File([new Uint8Array(b)], 'contents.epub'));
      await __until(() => state.fileName === 'note.txt' && state.totalPages > 0 &&
        !document.getElementById('loading').classList.contains('active'));
      await __sleep(300);
      return {
        type: state.fileType,
        rows: Array.from(document.querySelectorAll('#toc-list .toc-item')).map((el) => el.textContent),
      };
    } finally {
      slices.restore();
    }
  }, Array.from(bytes));
  assert.equal(r.type, 'txt');
  assert.ok(!r.rows.some((row) => row.startsWith('Entry')), `no row of the replaced book: ${r.rows.slice(0, 3)}`);
});
