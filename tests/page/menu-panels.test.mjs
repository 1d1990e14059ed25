// The header menu and its row states, the contents sidebar and analysis
// panel toggles on wide and narrow windows, and the panel's tabs.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { withPage } from './reader-fixtures.mjs';

const h = usePage();

const BOOK_ROWS = ['menu-export', 'menu-export-nrv', 'menu-download', 'menu-print', 'menu-share'];

const menuView = (page) => page.evaluate((rows) => {
  const on = (id, cls) => document.getElementById(id).classList.contains(cls);
  const shown = (id) => document.getElementById(id).getClientRects().length > 0;
  return {
    open: on('app-menu', 'open'),
    btnOpen: on('menu-btn', 'menu-open'),
    disabled: rows.filter((id) => on(id, 'disabled')),
    saveShown: shown('menu-save-lib'),
    saveDisabled: on('menu-save-lib', 'disabled'),
    saveTakesClicks: getComputedStyle(document.getElementById('menu-save-lib')).pointerEvents !== 'none',
    headerSave: shown('btn-add-lib'),
    theme: document.getElementById('menu-theme-label').textContent,
  };
}, BOOK_ROWS);

test('menu rows without a book, with an unsaved book and with a saved book', async () => {
  await withPage(h, async (page) => {
    await page.click('#menu-btn');
    assert.deepEqual(await menuView(page), {
      open: true, btnOpen: true, disabled: BOOK_ROWS, saveShown: true, saveDisabled: true, saveTakesClicks: false,
      headerSave: false, theme: 'Theme: Light',
    });

    await page.evaluate(() => { state.fileName = 'Moby Dick.txt'; updateMenuState(); });
    assert.deepEqual(await menuView(page), {
      open: true, btnOpen: true, disabled: [], saveShown: true, saveDisabled: false, saveTakesClicks: true,
      headerSave: true, theme: 'Theme: Light',
    });

    await page.evaluate(() => { state._libId = 'moby-1'; updateMenuState(); });
    const saved = await menuView(page);
    assert.equal(saved.saveShown, false, 'a saved book offers no save row');
    assert.equal(saved.headerSave, false);
    assert.deepEqual(saved.disabled, []);

    await page.evaluate(() => { state.fileName = ''; state._libId = null; updateMenuState(); });
    assert.deepEqual((await menuView(page)).disabled, BOOK_ROWS, 'closing the book disables them again');
  });
});

test('the theme row names the current theme', async () => {
  await withPage(h, async (page) => {
    for (const [attr, label] of [['', 'Theme: Light'], ['sepia', 'Theme: Sepia'], ['dark', 'Theme: Dark']]) {
      const text = await page.evaluate((a) => {
        document.documentElement.setAttribute('data-theme', a);
        updateMenuState();
        return document.getElementById('menu-theme-label').textContent;
      }, attr);
      assert.equal(text, label);
    }
  });
});

test('setting rows keep the menu open, action rows run and close it, and a click elsewhere closes it', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(async () => {
      // The start-up batch refreshes the storage rows once by itself.
      await __sleep(400);
      for (const n of ['setHlStyle', 'printBook', 'setDefaultStorage', 'openNorvaBackup', 'shareAppToClipboard', 'updateStorageUI']) __stub(n);
      state.fileName = 'a.txt';
      updateMenuState();
    });
    await page.click('#menu-btn');
    await page.click('#hl-style-fill');
    assert.equal((await menuView(page)).open, true, 'Fill leaves the menu open');
    await page.click('#def-store-locate');
    await page.click('#menu-print');
    assert.equal((await menuView(page)).open, false, 'Print closes the menu');

    await page.click('#menu-btn');
    await page.click('#app-menu .menu-share-btn[title="Copy link"]');
    assert.equal((await menuView(page)).open, false);

    await page.click('#menu-btn');
    await page.click('#app-menu .menu-section');
    assert.equal((await menuView(page)).open, true, 'a click inside the menu keeps it');
    await page.click('#canvas-area', { position: { x: 20, y: 300 } });
    assert.deepEqual(await menuView(page).then((v) => [v.open, v.btnOpen]), [false, false], 'a click outside closes it');

    await page.click('#menu-btn');
    await page.click('#menu-btn');
    assert.equal((await menuView(page)).open, false, 'the button toggles');

    const calls = await page.evaluate(() => __calls);
    assert.deepEqual(calls, [
      ['updateStorageUI'], ['setHlStyle', 'fill'], ['setDefaultStorage', 'locate'], ['printBook'],
      ['updateStorageUI'], ['shareAppToClipboard'], ['updateStorageUI'], ['updateStorageUI'],
    ], 'the storage rows are refreshed each time the menu opens');
  });
});

test('menu rows whose module is not there yet do nothing but close', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(() => { state.fileName = 'a.txt'; updateMenuState(); });
    await page.click('#menu-btn');
    await page.click('#menu-export');
    assert.equal((await menuView(page)).open, false);
  });
});

test('the sidebar toggle: the class, the state and the header button agree', async () => {
  await withPage(h, async (page) => {
    const seen = [];
    for (let i = 0; i < 2; i++) {
      await page.click('#hamburger-btn');
      seen.push(await page.evaluate(() => {
        const btn = document.getElementById('hamburger-btn');
        return [state.sidebarOpen, document.getElementById('sidebar').classList.contains('collapsed'),
          btn.getAttribute('aria-pressed'), btn.classList.contains('active'),
          document.getElementById('sidebar').getBoundingClientRect().width];
      }));
    }
    assert.deepEqual(seen, [[false, true, 'false', false, 0], [true, false, 'true', true, 240]]);
  });
});

const panelView = (page) => page.evaluate(() => {
  const panel = document.getElementById('panel');
  return { open: state.panelOpen, collapsed: panel.classList.contains('collapsed'),
    overlay: panel.classList.contains('panel-mobile-open'), width: Math.round(panel.getBoundingClientRect().width) };
});

test('the panel toggle on a wide window, and the chart redrawn once the panel is back', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(() => __stub('renderChapterChart'));
    await page.click('#panel-btn');
    assert.deepEqual(await panelView(page), { open: false, collapsed: true, overlay: false, width: 0 });
    await page.click('#panel-btn');
    assert.deepEqual(await panelView(page), { open: true, collapsed: false, overlay: false, width: 300 });
    await page.click('#panel .panel-close-btn');
    assert.deepEqual(await panelView(page), { open: false, collapsed: true, overlay: false, width: 0 });
    await page.evaluate(() => togglePanel());
    assert.deepEqual(await page.evaluate(async () => { await __sleep(150); return __calls; }), [], 'no chart without an analysis');

    const out = await page.evaluate(async () => {
      state.nlp = { words: 1 };
      togglePanel();
      togglePanel();
      const soon = __calls.length;
      await __sleep(150);
      return [soon, __calls.length];
    });
    assert.deepEqual(out, [0, 1], 'redrawn 100 ms after the panel opened');
  });
});

test('a narrow window toggles the overlay; widening shows the panel as the state says', async () => {
  for (const startOpen of [true, false]) {
    await withPage(h, async (page) => {
      if (!startOpen) await page.evaluate(() => togglePanel());
      await page.setViewportSize({ width: 800, height: 700 });
      assert.equal((await panelView(page)).width, 0, 'hidden at first on a narrow window');
      await page.evaluate(() => togglePanel());
      const narrow = await panelView(page);
      assert.equal(narrow.overlay, true);
      assert.equal(narrow.open, startOpen, 'the state stays as it was');
      assert.equal(narrow.width, 320);
      await page.setViewportSize({ width: 1280, height: 700 });
      assert.equal((await panelView(page)).width, startOpen ? 300 : 0, `panel ${startOpen ? 'open' : 'closed'} before`);
    });
  }
});

test('switchPTab shows one body, marks its tab and asks the owners to draw', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(() => { for (const n of ['renderChapterChart', 'renderThemesPanel', 'renderNotesPanel']) __stub(n); });
    const view = () => page.evaluate(() => ({
      bodies: ['overview', 'themes', 'words', 'entities', 'notes'].filter((n) => document.getElementById('ptab-' + n).getClientRects().length > 0),
      active: [...document.querySelectorAll('.ptab.active')].map((t) => t.textContent),
    }));
    assert.deepEqual(await view(), { bodies: ['overview'], active: ['Overview'] }, 'Overview at start');

    const cases = [['Themes', 'themes'], ['Words', 'words'], ['Entities', 'entities'], ['Notes', 'notes'], ['Overview', 'overview']];
    for (const [label, name] of cases) {
      await page.click(`.ptab:text-is("${label}")`);
      assert.deepEqual(await view(), { bodies: [name], active: [label] }, label);
    }
    assert.deepEqual(await page.evaluate(async () => { await __sleep(80); return __calls; }), [['renderNotesPanel']],
      'without an analysis only the notes are drawn');

    const withNlp = await page.evaluate(async () => {
      state.nlp = { words: 1 };
      __calls.length = 0;
      switchPTab('themes');
      switchPTab('overview');
      const now = __calls.map((c) => c[0]);
      await __sleep(80);
      return [now, __calls.map((c) => c[0])];
    });
    assert.deepEqual(withNlp, [['renderThemesPanel'], ['renderThemesPanel', 'renderChapterChart']]);
    assert.deepEqual(await view(), { bodies: ['overview'], active: ['Overview'] }, 'called without its tab, the tab is marked');

    await page.evaluate(() => switchPTab('nope'));
    assert.deepEqual(await view(), { bodies: [], active: [] }, 'an unknown name shows no body');
    await page.evaluate(() => switchPTab('words', document.querySelectorAll('.ptab')[2]));
    assert.deepEqual(await view(), { bodies: ['words'], active: ['Words'] });
    assert.equal(await page.evaluate(() => state.panelOpen), true, 'switching tabs leaves the panel as it is');
  });
});

test('the open menu covers the search box, and the search box covers the toolbar', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(async () => {
      openSearch();
      const box = document.getElementById('search-box').getBoundingClientRect();
      const at = (x, y) => document.elementFromPoint(x, y);
      const overToolbar = document.getElementById('search-box').contains(at(box.left + 20, box.top + box.height / 2));
      toggleMenu();
      const menu = document.getElementById('app-menu').getBoundingClientRect();
      const x = Math.max(box.left, menu.left) + 10;
      const y = Math.max(box.top, menu.top) + 10;
      return { overlap: x < box.right && x < menu.right && y < box.bottom && y < menu.bottom,
        menuOnTop: document.getElementById('app-menu').contains(at(x, y)), overToolbar };
    });
    assert.deepEqual(out, { overlap: true, menuOnTop: true, overToolbar: true });
  });
});

// The catalogue tabs' pills ask the book and paper catalogues; here they are
// local ones with nothing in them, so no request leaves the machine.
const EMPTY_ATOM = '<?xml version="1.0" encoding="UTF-8"?><feed xmlns="http://www.w3.org/2005/Atom"></feed>';
const EMPTY_CATALOGUE = {
  beforeLoad: async (p) => {
    await p.addInitScript(() => {
      localStorage.setItem('norva_gutendex_base', location.origin + '/test-catalogue/books/');
      localStorage.setItem('norva_arxiv_base', location.origin + '/test-catalogue/arxiv');
      localStorage.setItem('norva_openalex_base', location.origin + '/test-catalogue/works');
    });
    await p.route((url) => url.pathname.startsWith('/test-catalogue/'), (route) => {
      if (new URL(route.request().url()).pathname === '/test-catalogue/arxiv') {
        return route.fulfill({ contentType: 'application/atom+xml', body: EMPTY_ATOM });
      }
      return route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ count: 0, next: null, previous: null, results: [], meta: { count: 0 } }),
      });
    });
  },
};

// Every control of the frame calls into a module that may not be part of the
// page yet; none may throw, with or without a book open.
test('every button and menu row of the frame can be clicked without a page error', async () => {
  await withPage(h, async (page, view) => {
    const clickAll = () => page.evaluate(async () => {
      // The share buttons hand an outside address to the system browser,
      // which a plain browser would open as a page of its own.
      window.__opened = [];
      window.openExternalUrl = (url) => window.__opened.push(url);
      const picked = [];
      // File pickers would wait for a person; they are left out.
      const skip = (el) => /openFile(FromButton|OfType)/.test(el.getAttribute('onclick') || '');
      for (const el of document.querySelectorAll('[onclick]')) {
        if (skip(el)) continue;
        picked.push(el.id || el.getAttribute('onclick'));
        el.click();
        await new Promise((r) => setTimeout(r, 0));
      }
      await new Promise((r) => setTimeout(r, 300));
      return picked.length;
    });
    assert.ok(await clickAll() > 40);
    await page.evaluate(async () => {
      loadFile(new File(['A Title\n\n' + 'word '.repeat(1500)], 'book.txt'));
      await window.__until(() => document.querySelector('#txt-viewer .txt-page-body') !== null);
    });
    await clickAll();
    const pageErrors = view.problems.filter((p) => !/^console/.test(p));
    assert.deepEqual(pageErrors, []);
  }, EMPTY_CATALOGUE);
});
