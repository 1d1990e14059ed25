// The library dialog and the annotations inside the real norva: saved books
// shown as cards with covers, grid and list, a removal with its question;
// highlights, a note and a bookmark in a text book and a PDF that are still
// listed after a restart; records whose title is markup and whose ids hold
// quotes.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { answerSavePrompt, dataDir, freshProfile, keys, openBook, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const bytesOf = (name) => [...readFileSync(path.join(FIXTURES, name))];
const TXT = 'The keeper climbed the stairs at dusk and lit the lamp before the storm came in from the sea.\n\n' +
  'Ships passed in the night while the keeper wrote in his log.';

// Answers the next inline input or confirmation once it shows.
const answerInput = (s, text) => s.run(async (t) => {
  for (let i = 0; i < 300 && !document.querySelector('.inline-input-overlay input'); i++) await new Promise((r) => setTimeout(r, 20));
  document.querySelector('.inline-input-overlay input').value = t;
  Array.from(document.querySelectorAll('.inline-input-overlay button')).find((b) => /save/i.test(b.textContent)).click();
}, text);

const confirmYes = (s) => s.run(async () => {
  for (let i = 0; i < 300 && !document.querySelector('.confirm-overlay .modal-btn-primary'); i++) await new Promise((r) => setTimeout(r, 20));
  document.querySelector('.confirm-overlay .modal-btn-primary').click();
});

// Selects the first words of an element's text and lets the page see the
// mouse-up, as a drag of the pointer would end.
// The page is drawn a moment after the open ends on a loaded machine.
const selectIn = async (s, selector, n) => (await s.waitFor((sel) => !!document.querySelector(sel),
  { timeout: 20000 }, selector)) && s.run((sel, len) => {
  const el = document.querySelector(sel);
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let node = walker.nextNode();
  while (node && !node.textContent.trim()) node = walker.nextNode();
  const range = document.createRange();
  range.setStart(node, 0);
  range.setEnd(node, Math.min(len, node.textContent.length));
  window.getSelection().removeAllRanges();
  window.getSelection().addRange(range);
  el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  return window.getSelection().toString().trim();
}, selector, n);

test('three saved books as cards with covers, grid and list, one removed after its question', async () => {
  const s = await startNorva();
  try {
    await openBook(s, 'Keeper.txt', [...Buffer.from(TXT)]);
    await s.run(() => saveToLibrary(state.currentFile, state.currentAB, 'local'));
    await openBook(s, 'River Book.pdf', bytesOf('outline-lo.pdf'));
    await s.run(() => saveToLibrary(state.currentFile, state.currentAB, 'local'));
    // No EPUB view is needed to take an EPUB's cover at its save.
    await s.run((b) => {
      const f = new File([new Uint8Array(b)], 'Lighthouse.epub');
      return f.arrayBuffer().then((ab) => saveToLibrary(f, ab, 'local'));
    }, bytesOf('cover-pandoc.epub'));

    const cards = await s.run(async () => {
      setCoverMode('real');
      toggleLibrary();
      await renderLibrary();
      return Array.from(document.querySelectorAll('#lib-content .lib-card')).map((c) => ({
        type: c.querySelector('.lib-badge').textContent,
        cover: (c.querySelector('.lib-cover-img') || {}).src || '',
        store: c.querySelector('.lib-store-badge').textContent,
      }));
    });
    assert.equal(cards.length, 3);
    assert.deepEqual(cards.map((c) => c.type).sort(), ['EPUB', 'PDF', 'TXT']);
    for (const c of cards) {
      assert.match(c.cover, /^data:image\/jpeg;base64,/, c.type);
      assert.equal(c.store, '💾 SAVED');
    }
    // The EPUB's stored cover is its own red picture, not a generated tile.
    const red = await s.run(async () => {
      const rec = (await libGetAll()).find((r) => r.fileType === 'epub');
      const img = new Image();
      await new Promise((res) => { img.onload = res; img.src = rec.cover; });
      const c = document.createElement('canvas');
      c.width = 200; c.height = 280;
      c.getContext('2d').drawImage(img, 0, 0);
      return Array.from(c.getContext('2d').getImageData(100, 140, 1, 1).data.slice(0, 3));
    });
    assert.ok(red[0] > 150 && red[1] < 90 && red[2] < 90, `EPUB cover colour ${red}`);

    const rows = await s.run(async () => {
      setLibView('list');
      await renderLibrary();
      return document.querySelectorAll('#lib-content .lib-list-item').length;
    });
    assert.equal(rows, 3);

    const pdfId = await s.run(async () => (await libGetAll()).find((r) => r.fileType === 'pdf').id);
    assert.ok(existsSync(path.join(dataDir(s.home), 'books', pdfId)));
    await s.run((id) => {
      setLibView('grid');
      return renderLibrary().then(() => {
        const card = Array.from(document.querySelectorAll('#lib-content .lib-card')).find((c) => c.dataset.bookId === id);
        card.querySelector('.lib-card-del').click();
      });
    }, pdfId);
    const question = await s.waitFor(() => (document.querySelector('.confirm-overlay .confirm-msg') || {}).textContent);
    assert.equal(question, 'Remove this book from your library?');
    await confirmYes(s);
    await s.waitFor(() => document.querySelectorAll('#lib-content .lib-card').length === 2, { timeout: 10000 });
    const left = await s.run(async () => (await libGetAll()).map((r) => r.fileType).sort());
    assert.deepEqual(left, ['epub', 'txt']);
    assert.equal(existsSync(path.join(dataDir(s.home), 'books', pdfId)), false);
  } finally {
    await s.close();
  }
});

test('highlights, a note and a bookmark in a text book and a PDF are listed after a restart', async () => {
  const home = freshProfile();
  let s = await startNorva({ home });
  let made;
  try {
    await openBook(s, 'Keeper.txt', [...Buffer.from(TXT)]);
    await answerSavePrompt(s);
    const txtText = await selectIn(s, '#txt-viewer .txt-page-body', 18);
    await s.run(() => highlight('teal'));
    await selectIn(s, '#txt-viewer .txt-page-body', 10);
    await s.run(() => addNote());
    await answerInput(s, 'the keeper at work');
    // The bookmark through the keyboard, as a reader would, once the tag
    // prompt that follows a new highlight is closed (keys typed into its
    // field are not the page's shortcuts).
    // A key that reached no focused window, or a field that took the focus
    // back meanwhile, asks for nothing; it is pressed again, from the page
    // itself each time (no bookmark exists before its name is answered).
    for (let i = 0; i < 5; i++) {
      await s.run(() => { dismissTagPrompt(); document.activeElement?.blur(); });
      keys('ctrl+b');
      const asked = await s.run(async () => {
        for (let j = 0; j < 100 && !document.querySelector('.inline-input-overlay input'); j++) await new Promise((r) => setTimeout(r, 30));
        return !!document.querySelector('.inline-input-overlay input');
      });
      if (asked) break;
    }
    await answerInput(s, 'Dusk');

    await openBook(s, 'River Book.pdf', bytesOf('outline-lo.pdf'));
    await s.waitFor(() => document.querySelector('.pdf-page-wrap .textLayer span'), { timeout: 15000 });
    const pdfText = await selectIn(s, '.pdf-page-wrap .textLayer', 200);
    await s.run(() => highlight('rose'));
    made = { txtText, pdfText };
    const stored = await s.run(() => [JSON.parse(localStorage.getItem('norva_highlights')).length, JSON.parse(localStorage.getItem('norva_bookmarks')).length]);
    assert.deepEqual(stored, [3, 1]);
  } finally {
    await s.close();
  }

  s = await startNorva({ home });
  try {
    await openBook(s, 'Keeper.txt', [...Buffer.from(TXT)]);
    // The overlay goes once the first page shows; the open's marks are
    // listed at its end, which a loaded machine can bring well after.
    await s.waitFor(() => document.querySelector('#bm-list .bm-label') !== null, { timeout: 10000 }).catch(() => {});
    const txt = await s.run(() => {
      switchPTab('notes');
      return {
        items: Array.from(document.querySelectorAll('#notes-list .hl-note-item')).map((e) => [e.querySelector('.hl-text').textContent, e.querySelector('.hl-meta').textContent]),
        marks: Array.from(document.querySelectorAll('#bm-list .bm-label')).map((e) => e.textContent),
      };
    });
    assert.equal(txt.items.length, 2);
    assert.match(txt.items[0][1], / · the keeper at work$/);
    assert.equal(txt.items[1][0], '“' + made.txtText + '”');
    assert.deepEqual(txt.marks, ['Dusk']);

    await openBook(s, 'River Book.pdf', bytesOf('outline-lo.pdf'));
    // A PDF is shown before its open has finished; its marks are listed when
    // it has. Until then the list may still be the text book's.
    await s.waitFor((text) => {
      const shown = Array.from(document.querySelectorAll('#notes-list .hl-note-item .hl-text'), (e) => e.textContent);
      return shown.length > 0 && !shown.includes(text);
    }, { timeout: 10000 }, '“' + made.txtText + '”').catch(() => {});
    const pdf = await s.run(() => ({
      items: Array.from(document.querySelectorAll('#notes-list .hl-note-item .hl-text')).map((e) => e.textContent),
      marks: document.querySelectorAll('#bm-list .bm-item').length,
    }));
    assert.deepEqual(pdf.items, ['“' + made.pdfText + '”']);
    assert.equal(pdf.marks, 0);
  } finally {
    await s.close();
  }
});

test('records whose title is markup and whose ids differ only in their quotes', async () => {
  const s = await startNorva();
  try {
    const ids = ['odd"one', "odd'one"];
    const bytes = [...Buffer.from(TXT)];
    await s.run(async (list, b) => {
      for (const [i, id] of list.entries()) {
        await window.NorvaNative.invoke('book_save', { id, bytes: new Uint8Array(b) });
        await libPut({ id, name: 'odd' + i + '.txt', title: '<img src=x onerror="window.__pwned=1">' + i, fileType: 'txt',
          size: b.length, addedAt: 1, lastOpened: 10 - i, lastPage: 1, totalPages: 1, needsReopen: false, _nativeFs: true });
      }
      toggleLibrary();
      await renderLibrary();
    }, ids, bytes);
    const shown = await s.run(() => ({
      titles: Array.from(document.querySelectorAll('#lib-content .lib-card-title')).map((e) => e.textContent),
      imgs: document.querySelectorAll('#lib-content .lib-card-info img').length,
      pwned: window.__pwned === 1,
    }));
    assert.deepEqual(shown.titles.sort(), ['<img src=x onerror="window.__pwned=1">0', '<img src=x onerror="window.__pwned=1">1']);
    assert.equal(shown.imgs, 0);
    assert.equal(shown.pwned, false);

    // The second card's ✕ removes that record and no other.
    await s.run((id) => {
      Array.from(document.querySelectorAll('#lib-content .lib-card')).find((c) => c.dataset.bookId === id).querySelector('.lib-card-del').click();
    }, ids[1]);
    await confirmYes(s);
    await s.waitFor(() => document.querySelectorAll('#lib-content .lib-card').length === 1, { timeout: 10000 });
    assert.deepEqual(await s.run(async () => (await libGetAll()).map((r) => r.id)), [ids[0]]);

    // Its card opens the first book from the store.
    await s.run(() => document.querySelector('#lib-content .lib-card').click());
    await s.waitFor((id) => state._libId === id && state.fileName === 'odd0.txt' && state.totalPages > 0, { timeout: 15000 }, ids[0]);
  } finally {
    await s.close();
  }
});
