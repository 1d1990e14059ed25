// The further formats in the real web view, handed over as the host hands
// any document: each opens and shows its text or its first picture, and a
// zip bomb leaves a working window with its notice.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { answerSavePrompt, pointerClick, secondLaunch, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

// file, what the reader shows once it is open
const BOOKS = [
  ['ferry.mobi', 'FØRSTE AKT. The ferry left'],
  ['ferry.azw3', 'FØRSTE AKT. The ferry left'],
  ['ferry-ru-1251.fb2', 'Паром уходил от северной пристани'],
  ['ferry-latin1.html', 'FØRSTE AKT. The ferry left'],
  ['ferry-pandoc.md', 'FØRSTE AKT. The ferry left'],
  ['palmdoc-position.mobi', 'Its reader had got to position 70,000.'],
];

const shown = () => ({
  text: document.getElementById('txt-viewer').innerText,
  image: document.querySelector('#txt-viewer img.cbz-page')?.naturalWidth ?? 0,
  notice: document.getElementById('notif')?.textContent ?? '',
  empty: !document.getElementById('drop-zone').classList.contains('hidden'),
  loading: document.getElementById('loading').classList.contains('active'),
});

test('MOBI, AZW3, FB2, HTML, Markdown and comic books open in the desktop window, a contents link jumps, words count in every script; a DOCX zip bomb is refused and the window goes on', async () => {
  const s = await startNorva({ args: [path.join(FIXTURES, BOOKS[0][0])] });
  try {
    for (const [i, [file, text]] of BOOKS.entries()) {
      if (i > 0) await secondLaunch(s.home, [path.join(FIXTURES, file)]);
      const view = await s.waitFor((want) => {
        const t = document.getElementById('txt-viewer').innerText;
        return t.includes(want) && !document.getElementById('loading').classList.contains('active') && t;
      }, { timeout: 20000 }, text);
      assert.doesNotMatch(view, /Ã|\uFFFD/, file);
    }

    // A Markdown book's own contents list: a real click on a link scrolls
    // the reading area to its heading.
    await secondLaunch(s.home, [path.join(FIXTURES, 'ferry-toc.md')]);
    await s.waitFor(() => !document.getElementById('loading').classList.contains('active') &&
      Array.from(document.querySelectorAll('#txt-viewer a')).some((a) => a.textContent === 'CHAPTER III'), { timeout: 20000 });
    await answerSavePrompt(s);
    const link = await s.run(() => {
      document.getElementById('canvas-area').scrollTop = 0;
      const r = Array.from(document.querySelectorAll('#txt-viewer a')).find((a) => a.textContent === 'CHAPTER III').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    pointerClick(link.x, link.y);
    const jumped = await s.waitFor(() => {
      const h = Array.from(document.querySelectorAll('#txt-viewer h2')).find((el) => el.textContent === 'CHAPTER III');
      const off = h.getBoundingClientRect().top - document.getElementById('canvas-area').getBoundingClientRect().top;
      return off >= 0 && off <= 48 && { id: h.id, pageId: document.getElementById('chapter-iii') !== null };
    }, { timeout: 5000 });
    assert.match(jumped.id, /^book\d+-chapter-iii$/);
    assert.equal(jumped.pageId, false);

    // Words count in every script, in WebKit's segmenter too.
    await secondLaunch(s.home, [path.join(FIXTURES, 'ferry-ru.md')]);
    const words = await s.waitFor(() => {
      const w = document.getElementById('stat-words').textContent;
      return state.fileName === 'ferry-ru.md' && w !== '—' && w;
    }, { timeout: 20000 });
    assert.equal(words, '66 words');

    await secondLaunch(s.home, [path.join(FIXTURES, 'comic-mac.cbz')]);
    const comic = await s.waitFor(() => {
      const img = document.querySelector('#txt-viewer img.cbz-page');
      return img && img.naturalWidth > 0 && state._cbzCoverDataUrl && { width: img.naturalWidth, pages: state.totalPages };
    }, { timeout: 20000 });
    assert.deepEqual(comic, { width: 51, pages: 3 });

    await s.run(() => { document.getElementById('notif').textContent = ''; });
    await secondLaunch(s.home, [path.join(FIXTURES, 'bomb-undeclared.docx')]);
    const refused = await s.waitFor(() => {
      const n = document.getElementById('notif')?.textContent ?? '';
      return n.startsWith('DOCX error') && n;
    }, { timeout: 20000 });
    assert.match(refused, /unpacks to more than 1,024 bytes/);
    const after = await s.run(shown);
    assert.equal(after.empty, true);
    assert.equal(after.loading, false);

    await secondLaunch(s.home, [path.join(FIXTURES, 'ferry.fb2')]);
    await s.waitFor(() => document.getElementById('txt-viewer').innerText.includes('FØRSTE AKT.'), { timeout: 20000 });
  } finally {
    await s.close();
  }
});
