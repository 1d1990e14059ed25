// ".nrv" bundles from strangers in the real app, handed over as a launch
// would hand them (tests/fixtures/make-nrv-fixtures.py): each ends soundly,
// with one notice when it is refused. A sound bundle's banner is answered
// with the real pointer, and its marks join the reader's own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { openBook, pointerClick, secondLaunch, startNorva } from './harness.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

let s;
before(async () => {
  s = await startNorva();
  await s.waitFor(() => typeof window.loadFile === 'function', { timeout: 30000 });
  await s.run(() => {
    window.__notices = [];
    const show = window.notify;
    window.notify = (m) => { window.__notices.push(m); show(m); };
  });
});
after(async () => { await s.close(); });

// Hands the file over as a second launch does, and answers the reader's
// state once the open has ended either way.
async function handOver(name) {
  await s.run(() => { window.__notices.length = 0; window.__seq = state._openSeq; });
  await secondLaunch(s.home, [path.join(FIXTURES, name)]);
  return s.waitFor(() => {
    const loading = document.getElementById('loading').classList.contains('active');
    const empty = !document.getElementById('drop-zone').classList.contains('hidden');
    const refused = window.__notices.some((n) => n.startsWith('.nrv error'));
    const opened = state.fileType === 'txt' && state.totalPages > 0;
    if (state._openSeq === window.__seq || loading || !(refused ? empty : opened)) return false;
    const box = state._nrvSandboxAnnotations;
    return {
      notices: window.__notices.filter((n) => n.startsWith('.nrv')),
      fileName: state.fileName,
      text: state.fullText.slice(0, 40),
      shared: box ? [box.highlights.length, box.bookmarks.length] : null,
    };
  }, { timeout: 30000 });
}

// file, the notice of a refusal or the name the book opens under with the
// sender's highlight and bookmark counts
const CASES = [
  ['nrv-no-manifest.nrv', '.nrv error: Not a valid .nrv file — missing manifest.json'],
  ['nrv-marker-false.nrv', '.nrv error: Not a valid .nrv file'],
  ['nrv-marker-string.nrv', '.nrv error: Not a valid .nrv file'],
  ['nrv-no-book.nrv', '.nrv error: Book file not found in .nrv bundle'],
  ['nrv-deep.nrv', '.nrv error: Book file not found in .nrv bundle'],
  ['nrv-zeros.nrv', /^\.nrv error: "book\.txt" would unpack to 286 MiB, more than the 200 MiB/],
  ['nrv-version-2.nrv', ['moby-dick-opening.txt', 2, 1]],
  ['nrv-bad-annotations.nrv', ['moby-dick-opening.txt', 0, 0]],
  ['nrv-named-nrv.nrv', ['a.txt', 0, 0]],
  ['nrv-traversal.nrv', ['evil.txt', 0, 0]],
];

for (const [file, want] of CASES) {
  test(`${file} handed over: ${Array.isArray(want) ? 'its text opens' : 'refused once'}`, async () => {
    const got = await handOver(file);
    if (Array.isArray(want)) {
      assert.deepEqual(got.notices, []);
      assert.equal(got.fileName, want[0]);
      assert.match(got.text, /^CHAPTER 1\. Loomings\./);
      assert.deepEqual(got.shared, [want[1], want[2]]);
      return;
    }
    assert.equal(got.notices.length, 1, JSON.stringify(got.notices));
    if (want instanceof RegExp) assert.match(got.notices[0], want);
    else assert.equal(got.notices[0], want);
    assert.equal(got.shared, null);
  });
}

const centre = (sel) => s.run((q) => {
  const el = [...document.querySelectorAll(q.css)].find((e) => !q.text || e.textContent === q.text);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, sel);

async function clickOn(css, text) {
  const at = await s.waitFor((q) => {
    const el = [...document.querySelectorAll(q.css)].find((e) => !q.text || e.textContent === q.text);
    return Boolean(el);
  }, { timeout: 10000 }, { css, text });
  assert.ok(at);
  const p = await centre({ css, text });
  pointerClick(p.x, p.y);
}

test('the banner of a sound bundle, answered by pointer, merges its marks into the reader\'s own', async () => {
  await s.run(() => { state.highlights = []; state.bookmarks = []; persist(); });
  const got = await handOver('nrv-shared.nrv');
  assert.deepEqual(got.shared, [2, 1]);
  const banner = await s.waitFor(() => {
    const b = document.getElementById('nrv-sandbox-banner');
    return b && b.textContent;
  }, { timeout: 10000 });
  assert.match(banner, /2 highlights · 1 bookmark · Shown in teal — not saved to your library/);
  await clickOn('#nrv-sandbox-banner button', 'Integrate into my library');
  await clickOn('.confirm-overlay button', 'Integrate');
  await clickOn('.confirm-overlay button', 'Keep mine');
  const after = await s.waitFor(() => {
    if (document.querySelector('.confirm-overlay') || document.getElementById('nrv-sandbox-banner')) return false;
    const stored = JSON.parse(localStorage.getItem('norva_highlights') || '[]');
    return {
      stored: stored.map((h) => h.text).sort(),
      bookmarks: JSON.parse(localStorage.getItem('norva_bookmarks') || '[]').map((b) => b.label),
      style: getHlStyle(),
      sandbox: state._nrvSandboxAnnotations,
      markup: document.querySelectorAll('#notes-list img').length,
      pwned: window.__pwned === 1,
    };
  }, { timeout: 10000 });
  assert.deepEqual(after.stored, ['<img src=x onerror="window.__pwned=1">whale', 'Call me Ishmael.']);
  assert.deepEqual(after.bookmarks, ['Start here']);
  assert.equal(after.style, 'fill');
  assert.equal(after.sandbox, null);
  assert.equal(after.markup, 0);
  assert.equal(after.pwned, false);
});

test('a library PDF whose bytes are only in the book store exports with its bytes unchanged', async () => {
  const pdf = readFileSync(path.join(FIXTURES, 'colours.pdf'));
  await openBook(s, 'colours.pdf', [...pdf]);
  const stored = await s.run(async () => {
    await saveToLibrary(state.currentFile, state.currentAB, 'local');
    const rec = (await libGetAll()).find((r) => r.name === 'colours.pdf');
    // As a book opened from the library before its bytes were read again.
    state._libId = rec.id;
    state.currentAB = null;
    window.__notices.length = 0;
    await exportNrvBundle();
    return { nativeFs: rec._nativeFs === true, inline: Boolean(rec.data && rec.data.byteLength) };
  });
  assert.deepEqual(stored, { nativeFs: true, inline: false });
  const saved = await s.waitFor(() => window.__notices.find((n) => n.startsWith('Saved to')), { timeout: 20000 });
  assert.equal(saved, 'Saved to ~/Downloads/colours.nrv');
  const file = path.join(s.home, 'Downloads', 'colours.nrv');
  assert.ok(execFileSync('unzip', ['-p', file, 'book.pdf']).equals(pdf));
  assert.deepEqual(execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).trim().split('\n'),
    ['book.pdf', 'annotations.json', 'analysis.json', 'subjects.json', 'manifest.json', 'README.md']);
});
