// The annotation export dialog: the open book's marks as CSV, Markdown and
// plain text, switched live by the format buttons.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { useBookPage, openBook as openFixture } from '../format-fixtures.mjs';

const h = usePage();
const book = useBookPage(h);

// A CSV reader that honours quoted fields: answers rows of fields.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; } else if (c === '"') quoted = false; else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; } else if (c === '\n') { row.push(field); rows.push(row); row = []; field = ''; } else field += c;
  }
  return rows;
}

async function openWithMarks(marks, { as = 'moby-dick-opening.txt', nlp = null } = {}) {
  await openFixture(book.page, 'moby-dick-opening.txt', { as });
  await book.page.evaluate(([m, n]) => {
    const key = getCurrentBookKey();
    state.highlights = m.highlights.map((x) => Object.assign({ bookKey: key, tags: [], note: '', ts: '2026-12-01T09:00:00.000Z' }, x));
    state.bookmarks = m.bookmarks.map((x) => Object.assign({ bookKey: key }, x));
    state.nlp = n;
  }, [marks, nlp]);
}

const text = () => book.page.evaluate(() => document.getElementById('export-text').value);

test('a highlight with a quote and a comma plus a bookmark is three CSV lines of seven fields, switched to live', async () => {
  await openWithMarks({
    highlights: [{ id: 1, text: 'He said "stop", then left', color: 'teal', page: 2, note: '=HYPERLINK("http://x")', tags: ['a', 'b'] }],
    bookmarks: [{ id: 2, label: '-1+1', page: 3 }],
  });
  await book.page.evaluate(() => openExport());
  assert.match(await text(), /^# Moby Dick Opening — Annotations\n/);
  await book.page.click('#export-fmt-csv');
  const csv = await text();
  const lines = csv.split('\n');
  assert.equal(lines.length, 4, 'three lines, each ending with a line feed');
  assert.equal(lines[3], '');
  const rows = parseCsv(csv);
  assert.deepEqual(rows.map((r) => r.length), [7, 7, 7]);
  assert.deepEqual(rows[0], ['Type', 'Category', 'Page', 'Text', 'Note', 'Tags', 'Date']);
  assert.equal(rows[1][3], 'He said "stop", then left');
  assert.ok(lines[1].includes('"He said ""stop"", then left"'));
  // A spreadsheet must not run what a note or label begins with.
  assert.equal(rows[1][4], '\'=HYPERLINK("http://x")');
  assert.equal(rows[2][3], '\'-1+1');
  assert.equal(rows[1][5], 'a; b');
  const chosen = await book.page.evaluate(() => ['md', 'txt', 'csv'].filter((f) => document.getElementById('export-fmt-' + f).classList.contains('chosen')));
  assert.deepEqual(chosen, ['csv']);
  // Opening again shows the format chosen last.
  await book.page.evaluate(() => { closeExport(); openExport(); });
  assert.equal(await text(), csv);
  await book.page.click('#export-fmt-md');
});

test('Markdown keeps a multi-line highlight and note inside the quote; the statistics table has its separator row', async () => {
  await openWithMarks({
    highlights: [{ id: 1, text: 'first line\nsecond line', color: 'yellow', page: 1, note: 'note one\nnote two' }],
    bookmarks: [],
  }, { as: 'A Title Of Exactly Forty Characters Long.txt', nlp: { totalTokens: 12345, uniqueWords: 678, ld: 0.4567, ttr: 0.21, fkGrade: 7.3 } });
  await book.page.evaluate(() => { setExportFormat('md'); openExport(); });
  const md = await text();
  assert.ok(md.includes('> first line\n> second line\n> \n> *p.1 · '), md);
  assert.ok(md.includes('> 📝 note one\n> note two\n'), md);
  assert.ok(md.includes('| Metric | Value |\n|---|---|\n| Words | 12,345 |'), md);
  assert.ok(md.includes('| Lexical density | 45.7% |'));
  const title = await book.page.evaluate(() => document.getElementById('export-modal-title').textContent);
  assert.equal(title, 'Export — ' + 'A Title Of Exactly Forty Characters Long'.slice(0, 33) + '…');
  await book.page.click('#export-fmt-txt');
  const txt = await text();
  const [head, rule] = txt.split('\n');
  assert.equal(rule, '='.repeat(head.length - ' — Annotations'.length + 15));
  assert.ok(txt.includes('READING STATISTICS\n  Words: 12,345  |  Unique: 678'));
  assert.ok(txt.includes('"first line\nsecond line"\n  p.1 · Key idea · '));
  await book.page.evaluate(() => closeExport());
});

test('without an analysis neither text format has statistics; no marks gives a notice and no dialog', async () => {
  await openWithMarks({ highlights: [], bookmarks: [{ id: 5, label: 'here', page: 1 }] });
  await book.page.evaluate(() => { setExportFormat('txt'); openExport(); });
  assert.ok(!(await text()).includes('STATISTICS'));
  assert.ok((await text()).includes('BOOKMARKS\n\n  p.1 — here'));
  await book.page.click('#export-fmt-md');
  assert.ok(!(await text()).includes('statistics'));
  assert.ok((await text()).includes('- **p.1** — here'));
  await book.page.evaluate(() => { closeExport(); state.bookmarks = []; document.getElementById('notif').textContent = ''; openExport(); });
  const after = await book.page.evaluate(() => ({
    notice: document.getElementById('notif').textContent,
    open: document.getElementById('export-modal').classList.contains('open'),
  }));
  assert.deepEqual(after, { notice: 'No annotations for this book yet', open: false });
});

test('the download is named from the title and holds the text', async () => {
  await openWithMarks({ highlights: [{ id: 1, text: 'a', color: 'blue', page: 1 }], bookmarks: [] }, { as: 'Книга и море.txt' });
  await book.page.evaluate(() => { openExport(); setExportFormat('csv'); });
  const [download] = await Promise.all([book.page.waitForEvent('download'), book.page.click('.export-box button:text("Download file")')]);
  assert.equal(download.suggestedFilename(), '-'.repeat(12) + '-annotations.csv');
  await book.page.evaluate(() => closeExport());
});

// the clipboard interface, the copy command, the notice
const COPIES = [
  ['writes', 'copies', 'Copied to clipboard!'],
  ['refuses', 'copies', 'Copied to clipboard!'],
  ['refuses', 'declines', 'Could not copy — please select and copy manually'],
  ['missing', 'throws', 'Could not copy — please select and copy manually'],
];
for (const [clip, command, notice] of COPIES) {
  test(`a copy where the clipboard ${clip} and the copy command ${command} says "${notice}"`, async () => {
    await openWithMarks({ highlights: [{ id: 1, text: 'Call me Ishmael.', color: 'yellow', page: 1 }], bookmarks: [] });
    const got = await book.page.evaluate(async ([c, k]) => {
      const realClip = Object.getOwnPropertyDescriptor(Navigator.prototype, 'clipboard');
      const realExec = document.execCommand;
      const fake = { writeText: () => (c === 'writes' ? Promise.resolve() : Promise.reject(new Error('denied'))) };
      Object.defineProperty(navigator, 'clipboard', { configurable: true, get: () => (c === 'missing' ? undefined : fake) });
      document.execCommand = () => { if (k === 'throws') throw new Error('no'); return k === 'copies'; };
      try {
        openExport();
        await copyExport();
      } finally {
        delete navigator.clipboard;
        if (realClip) Object.defineProperty(Navigator.prototype, 'clipboard', realClip);
        document.execCommand = realExec;
      }
      return { notice: document.getElementById('notif').textContent, areas: document.querySelectorAll('.copy-fallback-area').length };
    }, [clip, command]);
    assert.deepEqual(got, { notice, areas: 0 });
  });
}
