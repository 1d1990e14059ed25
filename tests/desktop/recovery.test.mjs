// The real norva when something under it breaks: the web process behind the
// page dies (while a book is open: it opens again at its page), the library
// database or the settings file on disk is damaged.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { configDir, dataDir, freshProfile, reattachNorva, secondLaunch, startNorva, webProcesses } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Asks the page until `fn` answers something truthy; failed calls only mean
// "not yet".
async function until(s, fn, timeout = 30000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await s.run(fn);
      if (last) return last;
    } catch (err) {
      last = err.message;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${fn.toString().slice(0, 80)} (last: ${JSON.stringify(last)})`);
}

// SIGKILL for every web process of the norva `s` started; answers once new
// ones serve the page.
async function killWebProcesses(s) {
  const first = webProcesses(s);
  assert.ok(first.length > 0, 'norva runs a web process');
  for (const pid of first) process.kill(pid, 'SIGKILL');
  let now = [];
  for (let i = 0; i < 150 && !(now.length > 0 && now.every((pid) => !first.includes(pid))); i++) {
    await sleep(200);
    now = webProcesses(s);
  }
  assert.ok(now.length > 0 && now.every((pid) => !first.includes(pid)), `${first} → ${now}`);
}

// The driver ends its session when the page's process dies, so the page
// that comes back is seen from outside: norva lives on, its window stays,
// and a new web process serves the start page again.
test('a web process that dies is replaced by a new one serving the page again', async () => {
  const s = await startNorva();
  try {
    await killWebProcesses(s);
    process.kill(s.driver.children()[0], 0);  // still running
    assert.match(execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }), /"Norva": \(/);
  } finally {
    await s.close();
  }
});

// Once the book named `name` has finished opening (its first page drawn, the
// overlay gone).
function opened(s, name) {
  return s.waitFor((n) => state.fileName === n && state.txtPages.length > 0 &&
    !document.getElementById('loading').classList.contains('active') &&
    document.querySelector('#txt-viewer .txt-page-body') !== null, { timeout: 30000 }, name);
}

// Where the reader is, once the book named `name` shows page `page` again.
function shownAgain(s, name, page) {
  return s.waitFor((n, p) => state.fileName === n && state.currentPage === p && state.txtPages.length > 0 &&
    !document.getElementById('loading').classList.contains('active') && {
    notice: document.getElementById('notif').textContent,
    shown: document.querySelector('#txt-viewer .txt-page-body')?.textContent.trim().split(/\s+/)[0],
    libId: state._libId,
  }, { timeout: 30000 }, name, page);
}

const WORDS = (from, n) => Array.from({ length: n }, (_, i) => `w${from + i}`).join(' ');

test('a web process that dies under an open book: the book opens again at its page, once', async () => {
  let s = await startNorva();
  try {
    // A book handed over by its path: read again from there.
    const dir = mkdtempSync(path.join(os.tmpdir(), 'norva-reopen-'));
    const diary = path.join(dir, 'Long Diary.txt');
    writeFileSync(diary, WORDS(1, 6000));
    await secondLaunch(s.home, [diary]);
    await opened(s, 'Long Diary.txt');
    await s.run(() => goToPage(7));
    await s.waitFor(() => state.currentPage === 7);
    await killWebProcesses(s);
    s = await reattachNorva(s);
    assert.deepEqual(await shownAgain(s, 'Long Diary.txt', 7),
      { notice: 'The reader stopped and was restarted', shown: 'w3601', libId: null });

    // A library book whose bytes are in the book store: read from there.
    const id = await s.run(async (text) => {
      const file = new File([text], 'Stored Novel.txt', { type: 'text/plain' });
      await saveToLibrary(file, await file.arrayBuffer(), 'local');
      return bookId(file.name, file.size);
    }, WORDS(10001, 4800));
    await s.run((i) => openFromLibrary(i), id);
    await opened(s, 'Stored Novel.txt');
    await s.run(() => goToPage(5));
    await s.waitFor(() => state.currentPage === 5);
    await killWebProcesses(s);
    s = await reattachNorva(s);
    assert.deepEqual(await shownAgain(s, 'Stored Novel.txt', 5),
      { notice: 'The reader stopped and was restarted', shown: 'w12401', libId: id });

    // Dying again under the book it reopened, the reader does not try a
    // third time: a book that brings it down must not do so in a loop.
    await killWebProcesses(s);
    s = await reattachNorva(s);
    await sleep(2000);
    assert.deepEqual(await s.run(() => [document.getElementById('notif').textContent, state.fileName,
      document.getElementById('drop-zone').classList.contains('hidden')]),
    ['The reader stopped and was restarted', '', false]);
  } finally {
    await s.close();
  }
});

test('a damaged library database is reported at start and never written to', async () => {
  const home = freshProfile();
  mkdirSync(configDir(home), { recursive: true });
  const file = path.join(configDir(home), 'norva.db');
  const damaged = Buffer.from('My reading notes, saved over the library by mistake.\n'.repeat(40));
  writeFileSync(file, damaged);
  const s = await startNorva({ home });
  try {
    const notice = await until(s, () => document.getElementById('notif').textContent);
    assert.equal(notice,
      'The library database cannot be read: norva.db is damaged (file is not a database); it was left untouched');
    // Saving a record fails the same way and leaves the file alone.
    const saved = await s.run(() => libPut({ id: 'b1', name: 'x.txt' }).then(() => 'saved', (e) => String(e)));
    assert.equal(saved, 'norva.db is damaged (file is not a database); it was left untouched');
  } finally {
    await s.close();
  }
  assert.ok(readFileSync(file).equals(damaged), 'the file is byte for byte what it was');
  assert.deepEqual(readdirSync(configDir(home)), ['norva.db']);
});

test('a damaged settings file is kept beside and mirroring carries on in a fresh one', async () => {
  const home = freshProfile();
  mkdirSync(dataDir(home), { recursive: true });
  const file = path.join(dataDir(home), 'norva-settings.json');
  writeFileSync(file, '{"norva_theme": "dark", "norva_font_si');
  const s = await startNorva({ home });
  try {
    await s.run(() => localStorage.setItem('norva_font_size', '21'));
    const written = async () => {
      try { return JSON.parse(readFileSync(file, 'utf8')); } catch { return null; }
    };
    let got = null;
    for (let i = 0; i < 100 && !(got && got.norva_font_size); i++) {
      got = await written();
      await sleep(100);
    }
    assert.equal(got && got.norva_font_size, '21');
  } finally {
    await s.close();
  }
  assert.equal(readFileSync(`${file}.damaged`, 'utf8'), '{"norva_theme": "dark", "norva_font_si');
});
