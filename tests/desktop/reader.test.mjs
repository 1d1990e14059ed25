// Books reach the reader from every road the host offers: a launch argument,
// a second launch and a drop on the window, and only the newest open wins.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { dataDir, freshProfile, secondLaunch, simulateDrop, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

test('a text book opens from the command line, a second launch and a drop', async () => {
  const home = freshProfile();
  const books = path.join(home, 'books to read');
  mkdirSync(books);
  for (const f of ['chapters-roman.txt', 'chapters-arabic.txt', 'no-chapters.txt']) {
    copyFileSync(path.join(FIXTURES, f), path.join(books, f));
  }
  const s = await startNorva({ home, args: [path.join(books, 'chapters-roman.txt')] });
  try {
    let view = await s.waitFor(() => {
      const v = { title: document.getElementById('book-title').textContent.trim(),
        page: document.getElementById('txt-viewer').textContent,
        toc: [...document.querySelectorAll('#toc-list .toc-item')].map((e) => e.textContent.trim()) };
      return v.page.includes('grey morning') && v;
    }, { timeout: 15000 });
    assert.equal(view.title, 'The Lighthouse Keeper');
    assert.equal(view.toc.length, 3);
    assert.match(view.toc[2], /^CHAPTER III/);

    await secondLaunch(home, ['chapters-arabic.txt'], { cwd: books });
    view = await s.waitFor(() => document.getElementById('txt-viewer').textContent.includes('boats went out') &&
      document.getElementById('book-title').textContent.trim(), { timeout: 15000 });
    assert.equal(view, 'Notes from the Harbour');

    simulateDrop([path.join(books, 'no-chapters.txt'), path.join(books, 'chapters-roman.txt')]);
    view = await s.waitFor(() => document.getElementById('txt-viewer').textContent.includes('walked until the road') &&
      [...document.querySelectorAll('#toc-list .toc-item')].map((e) => e.textContent.trim()), { timeout: 15000 });
    assert.match(view[0], /^Page 1/);
  } finally {
    await s.close();
  }
});

test('of two books opened back to back only the second shows', async () => {
  const s = await startNorva();
  try {
    await s.waitFor(() => typeof window.loadFile === 'function', { timeout: 30000 });
    await s.run(() => {
      const big = 'Alpha book\n\n' + 'word '.repeat(2_000_000);
      const a = new File([big], 'alpha.txt', { type: 'text/plain' });
      const b = new File(['Beta book\n\nA short second book.'], 'beta.txt', { type: 'text/plain' });
      window.loadFile(a);
      window.loadFile(b);
    });
    // The first book must not land after the second: wait for the second
    // (a loaded machine may take long), then give the first time to finish.
    await s.waitFor(() => /A short second book/.test(document.getElementById('txt-viewer').textContent),
      { timeout: 30000 });
    await new Promise((r) => setTimeout(r, 4000));
    const out = await s.run(() => ({ title: document.getElementById('book-title').textContent.trim(),
      page: document.getElementById('txt-viewer').textContent }));
    assert.equal(out.title, 'Beta book');
    assert.match(out.page, /A short second book/);
    assert.doesNotMatch(out.page, /word word/);
  } finally {
    await s.close();
  }
});

test('a file just over the size limit is refused from the command line and a second launch, unread', async () => {
  const home = freshProfile();
  const books = path.join(home, 'books');
  mkdirSync(books);
  // Sparse: 200 MiB and one byte on paper, next to nothing on disk.
  const big = path.join(books, 'big.txt');
  writeFileSync(big, '');
  truncateSync(big, 200 * 1024 * 1024 + 1);
  copyFileSync(path.join(FIXTURES, 'chapters-roman.txt'), path.join(books, 'chapters-roman.txt'));
  const TOO_LARGE = 'File too large (>200MB). Try a smaller file.';
  // The first-run tip would otherwise take the notice slot.
  mkdirSync(dataDir(home), { recursive: true });
  writeFileSync(path.join(dataDir(home), 'norva-settings.json'), JSON.stringify({ norva_seen: '1' }));
  const s = await startNorva({ home, args: [big] });
  try {
    const first = await s.waitFor(() => {
      const notice = document.getElementById('notif');
      return notice && notice.textContent && {
        notice: notice.textContent,
        title: document.getElementById('book-title').textContent.trim(),
        empty: !document.getElementById('drop-zone').classList.contains('hidden'),
        fileName: state.fileName,
        loading: document.getElementById('loading').classList.contains('active'),
      };
    }, { timeout: 15000 });
    assert.deepEqual(first, { notice: TOO_LARGE, title: 'Drop a book to begin', empty: true, fileName: '', loading: false });

    await secondLaunch(home, [path.join(books, 'chapters-roman.txt')]);
    await s.waitFor(() => document.getElementById('txt-viewer').textContent.includes('grey morning'), { timeout: 15000 });
    // From here on every read through the host is noted.
    await s.run(() => {
      window.__reads = [];
      const read = window.NorvaNative.readFile;
      window.NorvaNative.readFile = (p) => { window.__reads.push(p); return read(p); };
      document.getElementById('notif').textContent = '';
    });
    await secondLaunch(home, [big]);
    const second = await s.waitFor(() => document.getElementById('notif').textContent && {
      notice: document.getElementById('notif').textContent,
      title: document.getElementById('book-title').textContent.trim(),
      page: document.getElementById('txt-viewer').textContent.includes('grey morning'),
      reads: window.__reads,
    }, { timeout: 15000 });
    assert.deepEqual(second, { notice: TOO_LARGE, title: 'The Lighthouse Keeper', page: true, reads: [] });
  } finally {
    await s.close();
  }
});

test('a book that fails to open leaves the empty reader: its title, empty view and menu rows', async () => {
  const home = freshProfile();
  const books = path.join(home, 'books');
  mkdirSync(books);
  for (const f of ['chapters-roman.txt', 'damaged.pdf', 'encrypted.pdf', 'headings-lo.doc']) {
    copyFileSync(path.join(FIXTURES, f), path.join(books, f));
  }
  const s = await startNorva({ home });
  const emptyReader = () => ({
    title: document.getElementById('book-title').textContent.trim(),
    empty: !document.getElementById('drop-zone').classList.contains('hidden'),
    loading: document.getElementById('loading').classList.contains('active'),
    enabled: ['menu-print', 'menu-export', 'menu-download', 'menu-save-lib']
      .filter((id) => !document.getElementById(id).classList.contains('disabled')),
    fileName: state.fileName,
    drawn: document.querySelectorAll('#canvas-area .pdf-page-wrap, #txt-viewer .txt-page-body').length,
  });
  try {
    for (const [file, notice] of [['damaged.pdf', /^Error opening PDF: /], ['encrypted.pdf', /^Error opening PDF: /],
      ['headings-lo.doc', /^Legacy \.doc files are not supported/]]) {
      await secondLaunch(home, [path.join(books, 'chapters-roman.txt')]);
      await s.waitFor(() => document.getElementById('txt-viewer').textContent.includes('grey morning') &&
        !document.getElementById('loading').classList.contains('active'), { timeout: 30000 });
      await s.run(() => { document.getElementById('notif').textContent = ''; });
      await secondLaunch(home, [path.join(books, file)]);
      // The first-run tip may show meanwhile; it is not the open's answer.
      const shown = await s.waitFor(() => {
        const t = document.getElementById('notif').textContent;
        return /^Tip:/.test(t) ? '' : t;
      }, { timeout: 30000 });
      assert.match(shown, notice, file);
      assert.deepEqual(await s.run(emptyReader), { title: 'Drop a book to begin', empty: true, loading: false, enabled: [], fileName: '', drawn: 0 }, file);
    }
  } finally {
    await s.close();
  }
});

test('a binary file named .txt is refused and a text of one enormous word opens in pages', async () => {
  const home = freshProfile();
  const books = path.join(home, 'books');
  mkdirSync(books);
  const binary = path.join(books, 'picture.txt');
  copyFileSync(path.join(FIXTURES, 'picture.png'), binary);
  // 30 MB on one line with no blank: one "word".
  const oneLine = path.join(books, 'one-line.txt');
  writeFileSync(oneLine, 'Q'.repeat(30_000_000));
  // A fresh profile: the first-run tip is due while the refusal is on show.
  const s = await startNorva({ home, args: [binary] });
  try {
    const refused = await s.waitFor(() => {
      const notice = document.getElementById('notif');
      return notice && notice.textContent.startsWith('Error') && {
        notice: notice.textContent,
        empty: !document.getElementById('drop-zone').classList.contains('hidden'),
        loading: document.getElementById('loading').classList.contains('active'),
      };
    }, { timeout: 20000, interval: 50 });
    assert.deepEqual(refused, { notice: 'Error reading file: not a text file', empty: true, loading: false });

    await secondLaunch(home, [oneLine]);
    const opened = await s.waitFor(() => state.fileName === 'one-line.txt' && document.querySelector('#txt-viewer .txt-pg-nav') && {
      pages: state.totalPages,
      shown: document.querySelector('#txt-viewer .txt-page-body').textContent.length,
      loading: document.getElementById('loading').classList.contains('active'),
    }, { timeout: 60000 });
    assert.equal(opened.loading, false);
    assert.ok(opened.pages > 100, `${opened.pages} pages`);
    assert.ok(opened.shown > 0 && opened.shown <= 20_000, `page 1 shows ${opened.shown} characters`);
    // The window still answers: the next page turns.
    await s.run(() => nextPage());
    const turned = await s.waitFor(() => state.currentPage === 2 && document.getElementById('page-input').value, { timeout: 15000 });
    assert.equal(turned, '2');
  } finally {
    await s.close();
  }
});
