// Typography, open-book tabs, reading mode and the reading strip in the page.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage, openTxtBook, fakePdf, words } from '../reader-fixtures.mjs';

const h = usePage();

const FIVE_PAGES = words(3000);

test('size, line height and width re-render the text page in place and are stored; values out of range change nothing', async () => {
  await withPage(h, async (page) => {
    assert.equal(await openTxtBook(page, FIVE_PAGES, 'five.txt'), 5);
    await page.evaluate(() => renderTxtPage(3));
    const look = () => page.evaluate(() => {
      const col = document.querySelector('#txt-viewer .txt-page-col');
      return { size: col.style.fontSize, lh: col.style.lineHeight, width: col.style.maxWidth, pages: state.totalPages, page: state.currentPage,
        stored: ['norva_font_size', 'norva_line_height', 'norva_max_width'].map((k) => localStorage.getItem(k)) };
    });
    await page.evaluate(() => { setFontSize(22); setLineHeight(2.0000000001); setMaxWidth(800); });
    assert.deepEqual(await look(), { size: '22px', lh: '2', width: '800px', pages: 5, page: 3, stored: ['22', '2', '800'] });
    await page.evaluate(() => { setFontSize(40); setLineHeight('1;color:red'); setMaxWidth(-5); setFont('Comic; x', null); });
    assert.deepEqual(await look(), { size: '22px', lh: '2', width: '800px', pages: 5, page: 3, stored: ['22', '2', '800'] });
    // The keyboard's zoom runs to 28, and a restart reads that size back.
    for (let i = 0; i < 8; i++) await page.keyboard.press('Control+=');
    assert.equal((await look()).size, '28px');
    assert.equal(await page.evaluate(() => storedGet(STORED.fontSize)), '28');
  });
});

test('a font family with a PDF open only says why; a size is stored and shows on the next text book', async () => {
  await withPage(h, async (page) => {
    await fakePdf(page);
    await page.evaluate(() => { state.fileType = 'pdf'; setFont('Georgia', document.querySelector('.font-opt[data-family="Georgia"]')); setFontSize(20); });
    const got = await page.evaluate(() => [state.fontFamily, localStorage.getItem('norva_font_family'), document.getElementById('notif').textContent]);
    assert.equal(got[0], 'Lora');
    assert.equal(got[1], null);
    assert.match(got[2], /^Font family applies to EPUB \/ DOCX \/ TXT only/);
    await openTxtBook(page, FIVE_PAGES, 'five.txt');
    assert.equal(await page.evaluate(() => document.querySelector('#txt-viewer .txt-page-col').style.fontSize), '20px');
  });
});

test('the menu\'s theme item cycles light, sepia, dark, light', async () => {
  await withPage(h, async (page) => {
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await page.evaluate(() => cycleThemeFromMenu());
      seen.push(await page.evaluate(() => [document.documentElement.getAttribute('data-theme'), document.getElementById('menu-theme-label').textContent].join('|')));
    }
    assert.deepEqual(seen, ['sepia|Theme: Sepia', 'dark|Theme: Dark', '|Theme: Light', 'sepia|Theme: Sepia']);
  });
});

const tabs = (page) => page.evaluate(() => ({
  shown: !document.getElementById('tab-strip').classList.contains('hidden'),
  names: [...document.querySelectorAll('#tab-strip .nv-tab')].map((t) => (t.classList.contains('active') ? '*' : '') + t.querySelector('.nv-tab-name').textContent),
}));

test('tabs: a second book shows the strip; closing the active tab moves right, else left; the last one empties the reader', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, words(100), 'one.txt');
    assert.deepEqual(await tabs(page), { shown: false, names: [] });
    await openTxtBook(page, words(100), 'two.txt');
    assert.deepEqual(await tabs(page), { shown: true, names: ['One', '*Two'] });
    await openTxtBook(page, words(100), 'three.txt');
    await page.click('#tab-strip .nv-tab:nth-child(2)');
    await page.waitForFunction(() => state.fileName === 'two.txt' && _activeTabId === currentBookKey() && document.querySelector('#txt-viewer .txt-page-body'));
    assert.deepEqual((await tabs(page)).names, ['One', '*Two', 'Three']);

    await page.click('#tab-strip .nv-tab.active .nv-tab-close');
    await page.waitForFunction(() => state.fileName === 'three.txt' && _activeTabId === currentBookKey() && document.querySelector('#txt-viewer .txt-page-body'));
    assert.deepEqual(await tabs(page), { shown: true, names: ['One', '*Three'] }, 'the tab to its right');
    await page.click('#tab-strip .nv-tab.active .nv-tab-close');
    await page.waitForFunction(() => state.fileName === 'one.txt' && _activeTabId === currentBookKey() && document.querySelector('#txt-viewer .txt-page-body'));
    assert.deepEqual(await tabs(page), { shown: false, names: [] }, 'the one before it; one tab shows no strip');
    await page.evaluate(() => closeTab(currentBookKey()));
    assert.deepEqual(await page.evaluate(() => [state.fileName, document.getElementById('book-title').textContent,
      document.getElementById('drop-zone').classList.contains('hidden')]), ['', 'Drop a book to begin', false]);
  });
});

test('a library id found after the tab was made re-keys that tab; after a restart only library books\' tabs show, none active', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, words(100), 'loose.txt');
    await openTxtBook(page, words(100), 'first.txt');
    await page.evaluate(async () => {
      await libPut({ id: 'first-id', name: 'first.txt', title: 'First' });
      // Found by the look-up after the status update had made the tab.
      state._libId = 'first-id';
      updateMenuState();
    });
    await openTxtBook(page, words(100), 'second.txt');
    await page.evaluate(async () => {
      await libPut({ id: 'second-id', name: 'second.txt', title: 'Second' });
      state._libId = 'second-id';
      updateMenuState();
      registerOpenTab();
    });
    const ids = () => page.evaluate(() => JSON.parse(localStorage.getItem('norva_open_tabs')).map((t) => t.id));
    const before = await ids();
    assert.equal(before.length, 3, JSON.stringify(before));
    assert.deepEqual(before.slice(1), ['first-id', 'second-id']);

    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => typeof loadTabsFromStorage === 'function');
    await page.evaluate(() => loadTabsFromStorage());
    assert.deepEqual(await ids(), ['first-id', 'second-id']);
    assert.deepEqual(await tabs(page), { shown: true, names: ['First', 'Second'] });
  });
});

test('reading mode: the strip with 24 of 30 chapters and 8 other library books; a section tab goes to its share of the book', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, words(6000), 'ten.txt');
    await page.evaluate(async () => {
      for (let i = 0; i < 10; i++) await libPut({ id: 'b' + i, name: 'b' + i + '.epub', title: 'Library book number ' + i, lastOpened: i });
      state.chapterTexts = Array.from({ length: 30 }, (_, i) => ({ title: 'Chapter ' + (i + 1), text: 'x', pos: Math.round((i / 30) * state.fullText.length) }));
      toggleReadingMode();
      await __until(() => document.querySelectorAll('#reading-strip .rs-library').length > 0);
    });
    const strip = await page.evaluate(() => ({
      book: [...document.querySelectorAll('#reading-strip .rs-book')].map((t) => t.textContent),
      chapters: document.querySelectorAll('#reading-strip .rs-chapter').length,
      library: [...document.querySelectorAll('#reading-strip .rs-library')].map((t) => t.textContent),
      bar: !document.getElementById('reading-bar').classList.contains('hidden'),
    }));
    assert.equal(strip.chapters, 24);
    assert.equal(strip.library.length, 8);
    assert.ok(strip.library.every((t) => t.endsWith('Library book n…')), strip.library.join());
    assert.ok(strip.bar);

    await page.evaluate(() => {
      state.chapterTexts = Array.from({ length: 5 }, (_, i) => ({ title: 'Section ' + (i + 1), text: 'x', pos: Math.round((i / 5) * state.fullText.length) }));
      return buildReadingStrip();
    });
    await page.click('#reading-strip .rs-chapter[data-chidx="2"]');
    assert.equal(await page.evaluate(() => state.currentPage), 4, '40 % of 10 pages');
  });
});

test('reading mode gives the sidebar and panel back their own state; the strip follows its setting', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, words(600), 'one.txt');
    await page.evaluate(() => { toggleSidebar(); setReadingStrip(false); setReadingStrip(true); toggleReadingMode(); });
    const during = await page.evaluate(() => [document.getElementById('sidebar').classList.contains('collapsed'),
      document.getElementById('panel').classList.contains('collapsed'), !document.getElementById('reading-bar').classList.contains('hidden')]);
    assert.deepEqual(during, [true, true, true]);
    await page.keyboard.press('Escape');
    const after = await page.evaluate(() => [state.readingMode, document.getElementById('sidebar').classList.contains('collapsed'),
      document.getElementById('panel').classList.contains('collapsed'), document.getElementById('reading-strip').children.length]);
    assert.deepEqual(after, [false, true, false, 0]);
  });
});
