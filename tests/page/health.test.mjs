// The storage health check at start-up and the library diagnostic with its
// repair, in a plain browser and against a stand-in host whose book store
// answers what each test sets.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';

const h = usePage();
const views = [];
after(async () => { for (const v of views) await v.close(); });

// window.__watch() records every notice and console line from then on.
function installWatch() {
  window.__watch = () => {
    window.__notices = [];
    window.__logs = [];
    if (window.__watching) return;
    window.__watching = true;
    const show = window.notify;
    window.notify = (m) => { window.__notices.push(m); show(m); };
    const log = console.log;
    console.log = (...a) => { window.__logs.push(a.join(' ')); log(...a); };
  };
}

const open = async (beforeLoad) => {
  const v = await h.openPage({ beforeLoad: async (page) => { await page.addInitScript(installWatch); await beforeLoad(page); } });
  views.push(v);
  return v;
};

const STORED = { id: 'a_pdf_5', name: 'a.pdf', title: 'A stored book with a rather long title', size: 5, needsReopen: false };
const LOCATE = { id: 'b_txt_3', name: 'b.txt', size: 3, needsReopen: true };
const CORRUPT = { id: 'c_epub_9', name: 'c.epub', title: 'Claims bytes', size: 9, needsReopen: false, _nativeFs: false };

test('a library that vanished is warned about once per window; an empty one never seen is not', async () => {
  const v = await open((page) => page.addInitScript(() => {
    localStorage.setItem('norva_seen', '1');
    localStorage.setItem('norva_had_library', '1');
  }));
  const { page } = v;
  await page.waitForSelector('#storage-warning', { timeout: 5000 });
  const card = await page.evaluate(() => {
    const el = document.getElementById('storage-warning');
    return {
      title: el.querySelector('.storage-warning-title').textContent,
      msg: el.querySelector('.storage-warning-msg').textContent,
      buttons: [...el.querySelectorAll('button')].map((b) => [b.textContent, b.title]),
    };
  });
  assert.deepEqual(card, {
    title: 'Library not found at this location',
    msg: 'Your library is stored per-file-path. If you moved or renamed this file, your saved books are in the previous location. Import a .norva backup to restore your data here.',
    buttons: [['Import backup', ''], ['Learn more', ''], ['✕', 'Dismiss']],
  });
  await page.click('#storage-warning .storage-warning-primary');
  assert.equal(await page.evaluate(() => document.getElementById('norva-backup-modal').classList.contains('open')), true);
  await page.waitForFunction(() => !document.querySelector('.storage-warning'));

  await page.reload();
  await page.waitForFunction(() => typeof checkStorageHealth === 'function');
  await page.waitForTimeout(800);
  assert.equal(await page.$('.storage-warning'), null, 'not again after a reload in the same window');
  assert.deepEqual(v.problems, []);

  const fresh = await open((p) => p.addInitScript(() => localStorage.setItem('norva_seen', '1')));
  await fresh.page.waitForTimeout(800);
  assert.equal(await fresh.page.$('.storage-warning'), null);
});

test('a library with books writes the sentinel at start-up', async () => {
  const v = await open((page) => page.addInitScript(() => localStorage.setItem('norva_seen', '1')));
  const r = await v.page.evaluate(async (rec) => {
    await libPut(rec);
    localStorage.removeItem('norva_had_library');
    await checkStorageHealth();
    return localStorage.getItem('norva_had_library');
  }, { ...LOCATE });
  assert.equal(r, '1');
});

test('the diagnostic in the browser: the summary, the console lines and the repair of a corrupt book', async () => {
  const v = await open((page) => page.addInitScript(() => localStorage.setItem('norva_seen', '1')));
  const { page } = v;
  const clean = await page.evaluate(async ({ stored, locate }) => {
    window.__watch();
    await libPut({ ...stored, data: new Uint8Array(1572864).buffer });
    await libPut({ ...stored, id: 'a2_pdf_5', title: '', name: 'second.pdf', data: new Uint8Array(10).buffer });
    await libPut(locate);
    await diagLibrary();
    await new Promise((r) => setTimeout(r, 700));
    return { notices: window.__notices, logs: window.__logs, asked: Boolean(document.querySelector('.confirm-overlay')) };
  }, { stored: STORED, locate: LOCATE });
  assert.deepEqual(clean.notices, ['Library: 3 books — 2 stored in browser, 1 location-only']);
  assert.deepEqual(clean.logs.slice().sort(), [
    '=== NORVA LIBRARY DIAGNOSTIC ===',
    'Library: 3 books — 2 stored in browser, 1 location-only',
    '✅ STORED  A stored book with a rather lo (1.5MB)',
    '✅ STORED  second.pdf (0.0MB)',
    '📂 LOCATE  b.txt — needs file selection',
  ].sort());
  assert.equal(clean.asked, false);

  const fixed = await page.evaluate(async (corrupt) => {
    window.__watch();
    await libPut(corrupt);
    await diagLibrary();
    for (let i = 0; i < 200 && !document.querySelector('.confirm-overlay'); i++) await new Promise((r) => setTimeout(r, 10));
    const question = document.querySelector('.confirm-overlay .confirm-msg').textContent;
    const label = document.querySelector('.confirm-overlay .modal-btn-primary').textContent;
    document.querySelector('.confirm-overlay .modal-btn-primary').click();
    for (let i = 0; i < 200 && window.__notices.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
    const rec = await libGet(corrupt.id);
    return { notices: window.__notices, question, label, rec: [rec.needsReopen, rec.data], other: (await libGet('a_pdf_5')).needsReopen };
  }, CORRUPT);
  assert.deepEqual(fixed.notices, ['Library: 4 books — 2 stored in browser, 1 location-only, 1 corrupt', 'Fixed — books reset to location mode']);
  assert.equal(fixed.question, '1 book(s) are marked as "stored" but have no data. Reset them to location-mode?');
  assert.equal(fixed.label, 'Fix now');
  assert.deepEqual(fixed.rec, [true, null]);
  assert.equal(fixed.other, false);
  assert.deepEqual(v.problems, []);
});

test('inside the host: each stored book\'s file is asked about, and the summary names the book store', async () => {
  const v = await open((page) => page.addInitScript(installFakeShell, { localStorage: { norva_seen: '1' } }));
  const { page } = v;
  const r = await page.evaluate(async () => {
    window.__watch();
    const rows = new Map([
      ['kept_pdf_1', { id: 'kept_pdf_1', name: 'kept.pdf', needsReopen: false, _nativeFs: true }],
      ['gone_pdf_2', { id: 'gone_pdf_2', name: 'gone.pdf', title: 'Gone', needsReopen: false, _nativeFs: true }],
      ['asked_pdf_3', { id: 'asked_pdf_3', name: 'unsure.pdf', needsReopen: false, _nativeFs: true }],
    ]);
    window.libGetAll = async () => [...rows.values()].map((x) => ({ ...x }));
    window.libGet = async (id) => (rows.has(id) ? { ...rows.get(id) } : null);
    window.libPut = async (rec) => { rows.set(rec.id, { ...rec }); };
    const asked = [];
    window.NorvaNative.invoke = async (cmd, args) => {
      asked.push([cmd, args.id]);
      if (args.id === 'asked_pdf_3') throw 'store unreadable';
      return args.id === 'kept_pdf_1';
    };
    await diagLibrary();
    for (let i = 0; i < 200 && !document.querySelector('.confirm-overlay'); i++) await new Promise((res) => setTimeout(res, 10));
    document.querySelector('.confirm-overlay .modal-btn-primary').click();
    for (let i = 0; i < 200 && window.__notices.length < 2; i++) await new Promise((res) => setTimeout(res, 10));
    return { notices: window.__notices, logs: window.__logs, asked, rows: [...rows.values()].map((x) => [x.id, x.needsReopen, x._nativeFs]) };
  });
  assert.deepEqual(r.notices, ['Library: 3 books — 2 stored in the book store, 0 location-only, 1 corrupt', 'Fixed — books reset to location mode']);
  assert.ok(r.logs.includes('✅ STORED  kept.pdf (?MB)'), r.logs.join('\n'));
  assert.ok(r.logs.includes('⚠️ CORRUPT  Gone — marked stored but data missing'), r.logs.join('\n'));
  assert.ok(r.asked.every(([cmd]) => cmd === 'book_exists'));
  // A check that gets no answer leaves the book as it is.
  assert.deepEqual(r.rows, [['kept_pdf_1', false, true], ['gone_pdf_2', true, false], ['asked_pdf_3', false, true]]);
});

test('inside the host an empty library is normal: no warning', async () => {
  const v = await open((page) => page.addInitScript(installFakeShell, { localStorage: { norva_seen: '1', norva_had_library: '1' } }));
  const r = await v.page.evaluate(async () => {
    window.libGetAll = async () => [];
    await checkStorageHealth();
    return Boolean(document.getElementById('storage-warning'));
  });
  assert.equal(r, false);
});
