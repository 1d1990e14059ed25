// Twelve library books of 1 MB each, their texts cached for cross-book
// search: the reader's own data still fits in local storage beside them, so
// a highlight made afterwards survives a restart, and a search typed into
// the dialog after the restart finds every one of the twelve books.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { dataDir, freshProfile, keys, keysEvery, openBook, selectInTextPage, startNorva } from './harness.mjs';

const BOOKS = 12;
const PHRASE = 'the harbour bell';

// About a million characters with curly quotes (two bytes in UTF-16, so
// they count double against the storage quota), each book with its own
// number in a sentence that holds the searched word.
function bookText(n) {
  const line = (i) => `“Line ${i} of book ${n},” she said, ‘and nothing’s changed since the tide went out.’`;
  const lines = [`Book ${n} of the shelf`, '', `On the first morning ${PHRASE} rang for lantern keeper ${n}.`, ''];
  for (let i = 0; lines.join('\n').length < 1_000_000; i += 50) {
    lines.push(Array.from({ length: 50 }, (_, k) => line(i + k)).join(' '));
  }
  return lines.join('\n');
}

const opened = (s, name) => s.waitFor((n) => state.fileName === n && state.totalPages > 0 &&
  !document.getElementById('loading').classList.contains('active'), { timeout: 30000 }, name);

test('twelve cached 1 MB books leave room for a highlight that survives a restart, and all are found', async () => {
  const home = freshProfile();
  let s = await startNorva({ home });
  try {
    const encoder = new TextEncoder();
    for (let n = 1; n <= BOOKS; n++) {
      const name = `shelf-${n}.txt`;
      await openBook(s, name, Array.from(encoder.encode(bookText(n))));
      const id = await s.run(async () => {
        await saveCurrentToLib();
        return state._libId;
      });
      assert.ok(id, name);
      // Opened again from the library: its text goes into the cache.
      await s.run((libId) => { openFromLibrary(libId); }, id);
      await opened(s, name);
      await s.waitFor((libId) => fullTextGet(libId).then((t) => t.length === 500000), { timeout: 20000 }, id);
    }
    const used = await s.run(() => Object.keys(localStorage).filter((k) => k.startsWith('norva_ft_')).length);
    assert.equal(used, 0, 'no book text is kept in local storage');

    // A highlight by real keys on the open book.
    await selectInTextPage(s, PHRASE);
    keys('ctrl+shift+h');
    await s.waitFor(() => !document.getElementById('tag-prompt').hidden, { timeout: 10000 });
    keys('Escape');
    await s.waitFor(() => state.highlights.length === 1, { timeout: 10000 });

    await s.close();
    s = await startNorva({ home });
    await s.waitFor(() => typeof openXSearch === 'function' && state.highlights.length === 1, { timeout: 30000 });
    assert.deepEqual(await s.run(() => state.highlights.map((h) => h.text)), [PHRASE]);

    // The search typed into the dialog, key by key.
    await s.run(() => openXSearch());
    await s.waitFor(() => document.activeElement === document.getElementById('xsearch-input'));
    keysEvery(40, 'l', 'a', 'n', 't', 'e', 'r', 'n', 'space', 'k', 'e', 'e', 'p', 'e', 'r');
    const found = await s.waitFor(() => {
      const status = document.getElementById('xs-status').textContent;
      return / in \d+ books?$/.test(status) && {
        status,
        titles: [...document.querySelectorAll('#xs-results .xs-book-title')].map((t) => t.textContent).sort(),
      };
    }, { timeout: 30000 });
    assert.equal(found.status, `${BOOKS} results in ${BOOKS} books`);
    assert.equal(found.titles.length, BOOKS);
  } finally {
    await s?.close();
  }
});


test('book texts an older version mirrored into the settings file move into the database on first start', async () => {
  const home = freshProfile();
  const file = path.join(dataDir(home), 'norva-settings.json');
  mkdirSync(dataDir(home), { recursive: true });
  const old = '“An old cached text,” it said. '.repeat(20);
  writeFileSync(file, JSON.stringify({ norva_theme: 'sepia', norva_ft_old_book_txt_5: old }));
  let s = await startNorva({ home });
  try {
    await s.waitFor(() => typeof fullTextGet === 'function', { timeout: 30000 });
    const text = await s.waitFor(() => fullTextGet('old_book_txt_5'), { timeout: 20000 });
    assert.equal(text, old);
    assert.deepEqual(await s.run(() => [localStorage.getItem('norva_theme'), localStorage.getItem('norva_ft_old_book_txt_5')]),
      ['sepia', null]);
    await s.close();
    s = null;
    const kept = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual([kept.norva_theme, kept.norva_ft_old_book_txt_5], ['sepia', undefined]);

    // And the next start finds the text in the database still.
    s = await startNorva({ home });
    await s.waitFor(() => typeof fullTextGet === 'function', { timeout: 30000 });
    assert.equal(await s.waitFor(() => fullTextGet('old_book_txt_5'), { timeout: 20000 }), old);
  } finally {
    await s?.close();
  }
});
