// The Gutenberg tab in the real window against the fake catalogue on
// 127.0.0.2, so every request (pages, downloads with their redirects,
// covers) goes through the host's HTTP client: a search, an EPUB that fails
// to download and the plain text that opens instead, the book stored in the
// library with its catalogue data and cover; a failed download followed by a
// book opened from disk, which gets none of that data; and hostile answers:
// thousands of books at once, more than a page can be, a web page.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeGutendex } from '../fakes/gutendex.mjs';
import { keys, secondLaunch, startNorva } from './harness.mjs';

let fake;
let s;
before(async () => {
  fake = await startFakeGutendex({ pageSize: 2 });
  s = await startNorva();
  await s.waitFor(() => typeof gutenbergSearch === 'function', { timeout: 30000 });
  await s.run((base) => {
    localStorage.setItem('norva_gutendex_base', base);
    window.__notices = [];
    const show = window.notify;
    window.notify = (m) => { window.__notices.push(m); show(m); };
    // Until the save prompt is part of the page, its first step stands in:
    // a marked download is saved at once and its catalogue data applied,
    // any other book is offered (and counted here).
    if (typeof window.showSavePrompt !== 'function') {
      window.__prompts = 0;
      window.showSavePrompt = () => {
        const atOnce = state._autoSaveLocal;
        state._autoSaveLocal = false;
        if (state._libId) return;
        if (!atOnce) { window.__prompts++; return; }
        const { file, ab } = state._pendingLibrarySave;
        state._libId = bookId(file.name, file.size);
        saveToLibrary(file, ab, 'local').then(() => applyGutenbergMeta(), () => {
          state._libId = null;
          state._pendingGbMeta = null;
        });
      };
    }
  }, fake.base);
});
after(async () => {
  await s?.close();
  await fake?.close();
});

const promptShown = () => s.run(promptShownInPage);

async function search(text) {
  await s.run(async (t) => {
    if (!document.getElementById('library-modal').classList.contains('open')) toggleLibrary();
    switchLibTab('gutenberg');
    const input = document.getElementById('gb-search');
    input.value = t;
    input.focus();
  }, text);
  keys('Return');
  await s.waitFor((t) => document.getElementById('gb-status').style.display === 'none' &&
    Array.from(document.querySelectorAll('#gb-results .gb-title')).some((el) => el.textContent.toLowerCase().includes(t)),
  { timeout: 30000 }, text);
}

function press(title, caption) {
  return s.run((t, c) => {
    const card = Array.from(document.querySelectorAll('#gb-results .gb-card')).find((el) => el.querySelector('.gb-title').textContent === t);
    Array.from(card.querySelectorAll('button')).find((b) => b.textContent === c).click();
  }, title, caption);
}

// Run in the page: whether the save prompt has offered the open book.
function promptShownInPage() {
  return (window.__prompts ?? 0) > 0 || Boolean(document.getElementById('save-prompt')?.classList.contains('visible'));
}

const LIGHTHOUSE = 'The Lighthouse Keeper: A Tale of the Northern Coast';

test('an EPUB that fails to download opens as text and lands in the library with its catalogue data and cover', async () => {
  await search('lighthouse keeper');
  fake.requests.length = 0;
  await press(LIGHTHOUSE, 'Open EPUB');
  await s.waitFor(() => state.fileName.endsWith('_gutenberg.txt') && state.txtPages.length > 0, { timeout: 30000 });
  const rec = await s.waitFor(async () => {
    const all = await libGetAll();
    const r = all.find((b) => b.gutId === 9001 && typeof b.cover === 'string' && b.cover.startsWith('data:'));
    return r && { title: r.title, author: r.author, gutId: r.gutId, subjects: r.subjects, cover: r.cover.slice(0, 23), name: r.name, type: r.fileType };
  }, { timeout: 30000 });
  assert.deepEqual(rec, {
    title: LIGHTHOUSE, author: 'Elizabeth Harlow', gutId: 9001, subjects: ['Lighthouse keepers'],
    cover: 'data:image/jpeg;base64,', name: 'The_Lighthouse_Keeper__A_Tale_of_the_Nor_gutenberg.txt', type: 'txt',
  });
  const notices = await s.run(() => window.__notices);
  assert.ok(notices.includes('EPUB blocked by browser CORS — trying plain text version…'), JSON.stringify(notices));
  assert.equal(await promptShown(), false, 'a download is saved without asking');
  // The file host's redirects were followed by the host's client.
  for (const p of ['/ebooks/9001.epub3.images', '/cache/epub/9001/pg9001-images-3.epub', '/ebooks/9001.txt.utf-8', '/cache/epub/9001/pg9001.txt']) {
    assert.ok(fake.requests.includes(p), `${p} in ${JSON.stringify(fake.requests)}`);
  }
  // The library card shows the stored cover.
  const cardCover = await s.run(async () => {
    switchLibTab('local');
    await renderLibrary();
    const img = document.querySelector('#lib-content .lib-card-cover img');
    return img ? img.src.slice(0, 11) : null;
  });
  assert.equal(cardCover, 'data:image/');
});

test('a failed download followed by a book opened from disk: that book is offered, not saved, and gets no catalogue data', async () => {
  const catalogueBook = await s.run(async () => JSON.stringify((await libGetAll()).find((b) => b.gutId === 9001)));
  assert.ok(catalogueBook);
  await s.run(() => { window.__notices = []; });
  await search('empty volume');
  await press('An Empty Volume', 'Open TXT');
  await s.waitFor(() => window.__notices.includes('File appears to be empty.'), { timeout: 30000 });

  const dir = mkdtempSync(path.join(os.tmpdir(), 'norva-gb-'));
  const own = path.join(dir, 'Harbour Diary.txt');
  writeFileSync(own, 'Harbour Diary\n\nThe boats went out at dawn and came back before the storm.\n');
  await s.run(() => { if (document.getElementById('library-modal').classList.contains('open')) toggleLibrary(); });
  await secondLaunch(s.home, [own]);
  await s.waitFor(() => state.fileName === 'Harbour Diary.txt' && state.txtPages.length > 0, { timeout: 30000 });
  await s.waitFor(promptShownInPage, { timeout: 10000 });
  // Time for a silent save or a late write to land, were there one.
  await new Promise((r) => setTimeout(r, 1500));
  const got = await s.run(async () => {
    const all = await libGetAll();
    return {
      diary: all.filter((b) => b.name === 'Harbour Diary.txt').length,
      catalogueBook: JSON.stringify(all.find((b) => b.gutId === 9001)),
      pending: state._pendingGbMeta,
      mark: state._autoSaveLocal,
      title: state.bookTitle,
    };
  });
  assert.deepEqual(got, { diary: 0, catalogueBook, pending: null, mark: false, title: 'Harbour Diary' });
});


// What the panel shows once it has settled on an answer.
function panelShown() {
  const status = document.getElementById('gb-status');
  const loading = status.style.display !== 'none' && status.textContent === 'Searching Gutenberg…';
  return !loading && {
    cards: document.querySelectorAll('#gb-results .gb-card').length,
    count: document.querySelector('#gb-pagination .gb-count')?.textContent ?? null,
    status: status.style.display === 'none' ? null : status.textContent,
  };
}

async function loadHostile(kind) {
  await s.run((base) => {
    window.__notices = [];
    localStorage.setItem('norva_gutendex_base', base);
    if (!document.getElementById('library-modal').classList.contains('open')) toggleLibrary();
    switchLibTab('gutenberg');
    gutenbergPopular(document.getElementById('gb-pill-popular'));
  }, fake.hostileBase(kind));
  return s.waitFor(panelShown, { timeout: 30000 });
}

test('a catalogue answering thousands of books at once: one page is drawn and the window goes on answering; more, a web page or a redirect loop is refused and said so', async () => {
  assert.deepEqual(await loadHostile('huge/5000'), { cards: 32, count: '5,000 books', status: null });
  // Real keys into the search field reach the page at once.
  await s.run(() => {
    const input = document.getElementById('gb-search');
    input.value = '';
    input.focus();
  });
  keys('w', 'h', 'a', 'l', 'e');
  assert.equal(await s.waitFor(() => document.getElementById('gb-search').value === 'whale' && 'whale', { timeout: 5000 }), 'whale');

  const tooLarge = "The catalogue's answer is too large to show";
  assert.deepEqual(await loadHostile('huge/100000'), { cards: 0, count: null, status: tooLarge });
  // The first-run shortcut tip may land in the same moments.
  assert.deepEqual((await s.run(() => window.__notices)).filter((n) => !n.startsWith('Tip:')), [tooLarge]);
  assert.deepEqual(await loadHostile('not-json'), { cards: 0, count: null, status: "The catalogue's answer is not a book list" });
  // Through the host, a redirect loop is told from a server that cannot be reached.
  assert.deepEqual(await loadHostile('loop'), { cards: 0, count: null, status: 'The catalogue keeps redirecting' });
  await s.run((base) => localStorage.setItem('norva_gutendex_base', base), fake.base);
});
