// The two PDF reports, written in a plain browser from a library the test
// sets, and read back with pdftotext and pdfinfo.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { usePage } from '../harness.mjs';
import { useBookPage } from '../format-fixtures.mjs';

const h = usePage();
const book = useBookPage(h);
const tmp = mkdtempSync(path.join(os.tmpdir(), 'norva-reports-'));

// Runs a report over `recs` (and cached texts), answers its text, its page
// count and the notices, or the notices alone when no file was saved.
async function report(fn, { recs = [], texts = {}, marks = null, themes = null } = {}) {
  const page = book.page;
  await page.evaluate(([r, t, m, th]) => {
    window.__notices = [];
    window.__notifyReal = window.__notifyReal || window.notify;
    window.notify = (msg) => { window.__notices.push(msg); window.__notifyReal(msg); };
    window.libGetAll = async () => r;
    window.fullTextGet = async (id) => t[id] || '';
    window.__extractThemesReal = window.__extractThemesReal || window.extractThemes;
    window.extractThemes = th ? () => th : window.__extractThemesReal;
    if (m) {
      localStorage.setItem('norva_highlights', JSON.stringify(m.highlights));
      localStorage.setItem('norva_bookmarks', JSON.stringify(m.bookmarks));
    }
  }, [recs, texts, marks, themes]);
  const downloads = [];
  const onDownload = (d) => downloads.push(d);
  page.on('download', onDownload);
  const savedNames = await page.evaluate(async (name) => {
    const real = window.__saveDownloadReal || (window.__saveDownloadReal = window.saveDownload);
    const names = [];
    window.saveDownload = (data, fileName, mime) => { names.push(fileName); return real(data, fileName, mime); };
    await window[name]();
    return names;
  }, fn);
  const notices = await page.evaluate(() => window.__notices);
  if (!savedNames.length) {
    page.off('download', onDownload);
    return { notices };
  }
  const download = downloads[0] || await page.waitForEvent('download');
  page.off('download', onDownload);
  const file = path.join(tmp, `${Date.now()}-${download.suggestedFilename()}`);
  await download.saveAs(file);
  const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  return { notices, name: download.suggestedFilename(), text, pages: Number(/Pages:\s+(\d+)/.exec(info)[1]) };
}

const rec = (id, over) => Object.assign({ id, name: id + '.txt', size: 10, title: id, fileType: 'txt', wordCount: 0, lastPage: 1, totalPages: 10, lastOpened: 0 }, over);

test('an empty library gives a notice and no file', async () => {
  const out = await report('generateReadingReport');
  assert.deepEqual(out.notices, ['Generating reading report…', 'No books in library yet']);
});

for (const [words, shown] of [[14800, '59m'], [14900, '1h']]) {
  test(`a library of ${words} words shows the reading time ${shown}`, async () => {
    const out = await report('generateReadingReport', { recs: [rec('a', { wordCount: words - 800 }), rec('b', { wordCount: 800 })] });
    assert.equal(out.name, 'norva-reading-report.pdf');
    const summary = out.text.split('\n').find((l) => /\b\d+(m|h)\s*$/.test(l.trim()) || /\d+%/.test(l));
    assert.ok(summary, out.text);
    assert.match(out.text, new RegExp(`\\b${shown}\\b`));
    assert.match(out.text, /No book text stored yet — open books and read to build your theme profile\./);
    assert.deepEqual(out.notices, ['Generating reading report…', 'Reading report downloaded ✓']);
  });
}

test('progress: no page count is not read, a page past the end is 100 % at most, a Russian title prints', async () => {
  const out = await report('generateReadingReport', {
    recs: [
      rec('Война и мир', { totalPages: 0, lastPage: 5, lastOpened: 3 }),
      rec('past', { title: 'Past The End', totalPages: 10, lastPage: 40, lastOpened: 2 }),
    ],
  });
  assert.ok(out.text.includes('Война и мир'), out.text);
  const pct = [...out.text.matchAll(/(\d+)%/g)].map((m) => Number(m[1]));
  assert.ok(pct.every((p) => p <= 100), 'no percentage past 100: ' + pct);
  const lines = out.text.split('\n');
  const war = lines.findIndex((l) => l.includes('Война и мир'));
  const warPct = lines.slice(war, war + 4).join(' ').match(/(\d+)%/);
  assert.equal(warPct[1], '0');
  assert.match(out.text, /50%\s+AVG PROGRESS|50%/);
});

test('fifteen themes fill eight rows of two columns', async () => {
  const themes = Array.from({ length: 15 }, (_, i) => ({ theme: 'Theme ' + String.fromCharCode(65 + i), score: 100 - i, strength: 1, words: [{ word: 'w' + i, count: 3 }] }));
  const out = await report('generateReadingReport', {
    recs: [rec('a', { lastPage: 5 })], texts: { a: 'x'.repeat(300) }, themes,
  });
  const rows = out.text.split('\n').filter((l) => /^\s*\d\d\s+Theme [A-O]/.test(l));
  assert.equal(rows.length, 8, out.text);
  assert.equal(rows.filter((l) => (l.match(/Theme [A-O]/g) || []).length === 2).length, 7);
  assert.match(out.text, /Based on 1 book with stored text/);
});

test('the depth report: 30 most used tag chips, the fullest book is the deep dive, unmatched keys stay out', async () => {
  const tags = Array.from({ length: 35 }, (_, i) => 't' + String(i).padStart(2, '0'));
  const highlights = [];
  let id = 1;
  // Book "many": eight plain highlights. Book "notes": four with notes (2×4 + 3×4 = 20 against 2×8 = 16: ranked first).
  for (let i = 0; i < 8; i++) highlights.push({ id: id++, bookKey: 'many', text: 'many ' + i, color: 'yellow', page: 1, note: '', tags: [], ts: '' });
  for (let i = 0; i < 4; i++) highlights.push({ id: id++, bookKey: 'notes', text: 'noted ' + i, color: 'teal', page: 1, note: 'a note ' + i, tags: [], ts: '' });
  // Tags: t00 used 35 times … t34 once, on marks of no library book.
  tags.forEach((t, i) => { for (let n = 0; n < 35 - i; n++) highlights.push({ id: id++, bookKey: 'nowhere', text: 'x', color: 'blue', page: 1, note: '', tags: [t], ts: '' }); });
  const out = await report('generateAnnotationReport', {
    recs: [rec('many', { title: 'Many Marks' }), rec('notes', { title: 'Μύθοι και σημειώσεις' })],
    marks: { highlights, bookmarks: [] },
  });
  assert.equal(out.name, 'norva-annotation-report.pdf');
  const flat = out.text.replace(/\s+/g, ' ');
  const chips = [...flat.matchAll(/#(t\d\d) ×(\d+)/g)].map((m) => m[1]);
  assert.equal(chips.length, 30);
  assert.deepEqual(chips, tags.slice(0, 30));
  assert.ok(flat.indexOf('Μύθοι και σημειώσεις') < flat.indexOf('Many Marks'), 'ranked by engagement');
  assert.match(flat, /Many Marks Deep dive/);
  assert.match(flat, /Μύθοι και σημειώσεις Engaged/);
  assert.ok(!flat.includes('nowhere'));
  assert.match(flat, /\b642\b/);
});

test('no marks at all gives a notice and no file', async () => {
  const out = await report('generateAnnotationReport', { recs: [rec('a')], marks: { highlights: [], bookmarks: [] } });
  assert.deepEqual(out.notices, ['Generating annotation report…', 'No highlights or bookmarks yet — start annotating to generate this report']);
});
