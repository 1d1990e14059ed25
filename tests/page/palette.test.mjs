// The command palette in the page: what a query lists (a table), how labels
// are drawn, its keys, and the commands that have no other way in.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { withPage, openTxtBook, words } from './reader-fixtures.mjs';

const h = usePage();

// What the results show: headings as "# name", items as their label, a
// marked part in brackets.
const shown = (page) => page.evaluate(() => [...document.querySelectorAll('#palette-results > *')].map((el) => {
  if (el.classList.contains('palette-group')) return '# ' + el.textContent;
  if (el.classList.contains('palette-empty')) return '(' + el.textContent + ')';
  const label = el.querySelector('.palette-label');
  const text = [...label.childNodes].map((n) => (n.nodeName === 'MARK' ? '[' + n.textContent + ']' : n.textContent)).join('');
  const sub = el.querySelector('.palette-sub');
  return sub && el.querySelector('.palette-label').textContent.startsWith('Go to page ') ? text + ' / ' + sub.textContent : text;
}));

async function query(page, q) {
  await page.evaluate(() => openPalette());
  await page.fill('#palette-input', q);
  return shown(page);
}

const HIGHLIGHT_GROUP = ['# Highlight', 'Key idea', 'Evidence', 'Question', 'Vocab', 'Add note', 'Add bookmark', 'Rename highlight colours'];

test('a table of queries without a book and with a text book open', async () => {
  const noBook = [
    {
      q: '',
      want: ['# View', 'Reading mode', 'Toggle sidebar', 'Toggle analysis', 'Library', '# Appearance', 'Theme: Light', 'Theme: Sepia',
        'Theme: Dark', 'Font: Lora', '# Highlight', 'Rename highlight colours', '# Share', 'Share Norva Reader (app)'],
    },
    { q: '12', want: ['Go to page [12]'] },
    { q: '0', want: ['(No matching commands)'] },
    { q: 'zzzz', want: ['(No matching commands)'] },
  ];
  const withBook = [
    {
      q: '',
      want: ['# Navigate', 'Previous page', 'Next page', 'Go to page…', 'Add bookmark', 'Search in book', 'Table of contents', '# View',
        'Reading mode', 'Toggle sidebar', ...HIGHLIGHT_GROUP, '# Share', 'Share reading progress', 'Share current page quote',
        'Share book stats', 'Share Norva Reader (app)', 'Open full share options'],
    },
    { q: '12', want: ['Go to page [12] / of 3'] },
    { q: '007', want: ['Go to page 7 / of 3'] },
    { q: '000', want: ['(No matching commands)'] },
    { q: 'theme', want: ['[Theme]: Light', '[Theme]: Sepia', '[Theme]: Dark', '[Theme]s'] },
    { q: '  SHARE ', want: ['# Share', '[Share] reading progress', '[Share] current page quote', '[Share] book stats', '[Share] Norva Reader (app)', 'Open full [share] options'] },
  ];
  await withPage(h, async (page) => {
    for (const c of noBook) assert.deepEqual(await query(page, c.q), c.want, JSON.stringify(c.q) + ' without a book');
    await openTxtBook(page, words(1500), 'three.txt');
    for (const c of withBook) assert.deepEqual(await query(page, c.q), c.want, JSON.stringify(c.q) + ' with a book');
    const a = await query(page, 'a');
    assert.ok(a.includes('Words & keywords'), 'found by its description, its label unmarked');
    assert.ok(a.includes('Toggle [a]nalysis'));
  });
});

test('labels from a backup are drawn as text, the marked part too', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(() => {
      localStorage.setItem('norva_hl_labels', JSON.stringify({ yellow: '<img src=x onerror="window.__hit=1">Idea', teal: 'Evidence', rose: 'Question', blue: 'Vocab' }));
      initHlLabels();
    });
    await openTxtBook(page, words(200), 'one.txt');
    assert.deepEqual((await query(page, 'img src')).slice(0, 1), ['<[img src]=x onerror="window.__hit=1">Idea']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#palette-results img').length + (window.__hit || 0)), 0);
  });
});

test('keys: arrows move the selection within the list, Enter runs it, Escape disarms first and then closes', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, words(1500), 'three.txt');
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'palette-input');
    const sel = () => page.evaluate(() => document.querySelector('.palette-item.selected .palette-label').textContent);
    assert.equal(await sel(), 'Previous page');
    await page.keyboard.press('ArrowUp');
    assert.equal(await sel(), 'Previous page', 'stops at the first');
    await page.keyboard.press('ArrowDown');
    assert.equal(await sel(), 'Next page');
    assert.equal(await page.evaluate(() => state.currentPage), 1, 'the arrow reaches only the palette');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => [state.currentPage, paletteIsOpen()].join()), '2,false');

    await page.evaluate(() => { window.getSelection().removeAllRanges(); highlight('yellow'); });
    await page.keyboard.press('Control+k');
    await page.keyboard.type('vo');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [_pendingHighlightColor, paletteIsOpen(), document.getElementById('palette-input').value]), [null, true, 'vo']);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => paletteIsOpen()), false);

    await page.keyboard.press('Control+k');
    await page.keyboard.type('zzzz');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => paletteIsOpen()), true, 'Enter with no results does nothing');
  });
});

test('"Go to page…" goes to the number an answer begins with, and nowhere for "abc" or "0"', async () => {
  const answers = [['abc', 1], ['0', 1], ['3 please', 3], ['2', 2]];
  await withPage(h, async (page) => {
    await openTxtBook(page, words(1500), 'three.txt');
    for (const [answer, want] of answers) {
      await page.evaluate(() => renderTxtPage(1));
      await query(page, 'specific');
      await page.click('.palette-item');
      await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('inline-input-field'));
      assert.equal(await page.evaluate(() => document.querySelector('.inline-input-prompt').textContent), 'Go to page (1–3):');
      await page.fill('.inline-input-field', answer);
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => state.currentPage), want, JSON.stringify(answer));
    }
  });
});

test('the commands without another way in run from the palette', async () => {
  const cases = [
    ['Rename highlight colours', 'openHlLabelEditor'],
    ['Save to library', 'saveCurrentToLib'],
    ['Backup & restore (.norva)', 'openNorvaBackup'],
    ['Help & format guide', 'openNorvaHelp'],
  ];
  await withPage(h, async (page) => {
    await openTxtBook(page, words(200), 'one.txt');
    for (const [label, fn] of cases) {
      await page.evaluate((f) => { __calls.length = 0; __stub(f); }, fn);
      await query(page, label);
      await page.click('.palette-item');
      assert.deepEqual(await page.evaluate(() => [__calls.map((c) => c[0]), paletteIsOpen()]), [[fn], false], label);
    }
  });
});
