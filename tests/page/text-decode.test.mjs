// Plain-text books in the encodings they come in, binary files given a .txt
// name, and texts of enormous "words": what the reader is handed and shows.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from './harness.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const fixtureBytes = async (name) => Array.from(await fs.readFile(path.join(FIXTURES, name)));

const ACCENTS = 'Café au Lait\n\nZoë read the naïve letter in the café, “quoted” for €5.\n';

const h = usePage();
let view;
before(async () => {
  view = await h.openPage({ beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
});
after(async () => { await view?.close(); });

// The text loader is replaced by one that notes the text it is handed; every
// test starts from an empty reader.
beforeEach(async () => {
  await view.page.evaluate(() => {
    if (!window.__realLoadTXT) window.__realLoadTXT = window.loadTXT;
    window.__texts = [];
    window.loadTXT = (text) => { window.__texts.push(text); };
    resetReader();
    hideLoading();
    document.getElementById('drop-zone').classList.remove('hidden');
    const n = document.getElementById('notif');
    if (n) { n.textContent = ''; n.classList.remove('show'); }
  });
});

// Opens the bytes as a .txt file and answers what came of it once the bytes
// have been read: the texts the loader was handed and the notice.
const openTxt = (bytes, name = 'book.txt') => view.page.evaluate(async ({ bytes, name }) => {
  window.__texts = [];
  const notif = document.getElementById('notif');
  if (notif) notif.textContent = '';
  loadFile(new File([new Uint8Array(bytes)], name));
  for (let i = 0; i < 200 && !window.__texts.length && !document.getElementById('notif')?.textContent; i++) {
    await new Promise((r) => setTimeout(r, 10));
  }
  return {
    texts: window.__texts,
    notice: document.getElementById('notif')?.textContent ?? '',
    emptyShown: !document.getElementById('drop-zone').classList.contains('hidden'),
    loading: document.getElementById('loading').classList.contains('active'),
  };
}, { bytes, name });

const utf16be = (s) => {
  const le = Buffer.from(s, 'utf16le');
  for (let i = 0; i < le.length; i += 2) [le[i], le[i + 1]] = [le[i + 1], le[i]];
  return le;
};

test('text files are read in the encoding they were written in', async () => {
  // source, the text the reader gets
  const cases = [
    ['accents-utf8.txt', ACCENTS],
    ['accents-utf16le.txt', ACCENTS],
    ['accents-utf16be.txt', ACCENTS],
    ['accents-1252.txt', ACCENTS],
    [['UTF-8 with its mark', [0xef, 0xbb, 0xbf, ...Buffer.from('Über Straße 𝄞')]], 'Über Straße 𝄞'],
    [['UTF-16LE, a letter outside the BMP', [0xff, 0xfe, ...Buffer.from('Notes 𝄞 日本', 'utf16le')]], 'Notes 𝄞 日本'],
    [['UTF-16BE with its mark', [0xfe, 0xff, ...utf16be('Grüße')]], 'Grüße'],
    [['Latin-1 bytes', [...Buffer.from('déjà vu à la française', 'latin1')]], 'déjà vu à la française'],
    // Bytes 0x80-0x9F are the windows-1252 letters, not control characters.
    [['windows-1252 punctuation', [0x93, 0x48, 0x69, 0x94, 0x20, 0x96, 0x20, 0x80, 0x31]], '“Hi” – €1'],
    // A file whose mark says UTF-8 stays UTF-8; its broken byte is shown as such.
    [['UTF-8 mark, then a broken byte', [0xef, 0xbb, 0xbf, 0x48, 0x69, 0xff]], 'Hi\ufffd'],
    // Valid UTF-8 that is also valid windows-1252 is read as UTF-8.
    [['valid UTF-8 without a mark', [...Buffer.from('naïve café')]], 'naïve café'],
  ];
  for (const [src, want] of cases) {
    const [label, bytes] = typeof src === 'string' ? [src, await fixtureBytes(src)] : src;
    const got = await openTxt(bytes);
    assert.deepEqual(got.texts, [want], label);
    assert.equal(got.notice, '', label);
  }
});

test('a binary file named .txt is refused and the empty view comes back', async () => {
  const zeros = (n) => new Array(n).fill(0);
  // label, bytes, refused
  const cases = [
    ['a picture', await fixtureBytes('picture.png'), true],
    ['all NUL bytes', zeros(4096), true],
    ['one NUL among letters', [...Buffer.from('Once upon'), 0, ...Buffer.from(' a time')], true],
    ['UTF-16 with its mark holding a NUL character', [0xff, 0xfe, ...Buffer.from('ab\0cd', 'utf16le')], true],
    // Zero bytes are what UTF-16 is made of; only a zero character counts.
    ['UTF-16 text', await fixtureBytes('accents-utf16le.txt'), false],
    ['a NUL only after the first 64 KiB', [...Buffer.from('a '.repeat(32 * 1024)), 0], false],
  ];
  for (const [label, bytes, refused] of cases) {
    const got = await openTxt(bytes);
    if (refused) {
      assert.deepEqual(got, { texts: [], notice: 'Error reading file: not a text file', emptyShown: true, loading: false }, label);
    } else {
      assert.equal(got.texts.length, 1, label);
      assert.equal(got.notice, '', label);
    }
  }
});

test('a text of one enormous word opens with pages of bounded size', async () => {
  const got = await view.page.evaluate(async () => {
    window.loadTXT = window.__realLoadTXT;
    // 20 MB without a blank, a line break or any other whitespace.
    loadFile(new File(['x'.repeat(20_000_000)], 'one-line.txt'));
    for (let i = 0; i < 3000 && !document.querySelector('#txt-viewer .txt-pg-nav'); i++) {
      await new Promise((r) => setTimeout(r, 10));
    }
    const body = document.querySelector('#txt-viewer .txt-page-body');
    const col = document.querySelector('#txt-viewer .txt-page-col');
    const viewer = document.getElementById('txt-viewer');
    return {
      total: state.totalPages,
      joined: state.txtPages.map((p) => p.text).join('').length,
      longest: Math.max(...state.txtPages.map((p) => p.text.length)),
      shown: body ? body.textContent.length : -1,
      // The cut word wraps inside the column instead of running off it.
      fits: col ? col.scrollWidth <= col.clientWidth : false,
      scrollsSideways: viewer.scrollWidth > viewer.clientWidth,
      loading: document.getElementById('loading').classList.contains('active'),
    };
  });
  assert.equal(got.loading, false);
  assert.equal(got.joined, 20_000_000, 'the pages hold the whole text');
  assert.ok(got.total > 100, `${got.total} pages`);
  assert.ok(got.longest <= 20_000, `longest page ${got.longest} characters`);
  assert.ok(got.shown > 0 && got.shown <= 20_000, `page 1 shows ${got.shown} characters`);
  assert.equal(got.fits, true);
  assert.equal(got.scrollsSideways, false);
});

test('no page errors', () => {
  assert.deepEqual(view.problems, []);
});
