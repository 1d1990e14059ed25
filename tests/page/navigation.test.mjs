// Moving through a book in the page: stepping and jumps for every kind of
// page, zoom and fit, the spread, the progress line, the saved position and
// the status routine after a load.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { withPage, openTxtBook, fakePdf, words } from './reader-fixtures.mjs';

const h = usePage();

// Five pages of 600 words; each page starts with its own first word.
const FIVE_PAGES = words(3000);

const shownPage = (page) => page.evaluate(() => ({
  current: state.currentPage,
  field: document.getElementById('page-input').value,
  first: document.querySelector('#txt-viewer .txt-page-body').textContent.trim().split(/\s+/)[0],
}));

test('a text book steps with the toolbar buttons and its page footer, stopping at both ends', async () => {
  await withPage(h, async (page) => {
    assert.equal(await openTxtBook(page, FIVE_PAGES), 5);
    await page.evaluate(() => __stub('recordPageTurn'));
    const prevBtn = '#toolbar [aria-label="Previous page"]';
    const nextBtn = '#toolbar [aria-label="Next page"]';

    await page.click(prevBtn);
    assert.deepEqual(await shownPage(page), { current: 1, field: '1', first: 'w1' }, 'back on page 1 does nothing');

    await page.click(nextBtn);
    assert.deepEqual(await shownPage(page), { current: 2, field: '2', first: 'w601' });
    await page.click('#txt-viewer .txt-pg-btn:last-child');
    assert.equal((await shownPage(page)).current, 3, 'the footer steps too');
    await page.click('#txt-viewer .txt-pg-btn:first-child');
    assert.equal((await shownPage(page)).current, 2);

    await page.evaluate(() => { renderTxtPage(5); __calls.length = 0; });
    await page.click(nextBtn);
    assert.equal((await shownPage(page)).current, 5, 'forward on the last page does nothing');
    assert.deepEqual(await page.evaluate(() => __calls), [], 'no turn is recorded for a step that does not happen');

    await page.click(prevBtn);
    assert.equal((await shownPage(page)).current, 4);
    assert.deepEqual(await page.evaluate(() => __calls), [['recordPageTurn']], 'a step records the page it leaves');
  });
});

test('MOBI and FB2 books step like text; HTML and Markdown books do not step', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, FIVE_PAGES);
    for (const type of ['mobi', 'fb2', 'docx']) {
      const current = await page.evaluate((t) => {
        state.fileType = t;
        renderTxtPage(2);
        nextPage();
        nextPage();
        prevPage();
        return state.currentPage;
      }, type);
      assert.equal(current, 3, type);
    }
    for (const type of ['html', 'md']) {
      const current = await page.evaluate((t) => {
        state.fileType = t;
        renderTxtPage(2);
        nextPage();
        prevPage();
        goToPage(4);
        return state.currentPage;
      }, type);
      assert.equal(current, 2, type);
    }
  });
});

test('the page field: empty or a letter leaves the page, 0 goes to the first page and 9999 to the last', async () => {
  const cases = [['3', 3], ['', 3], ['x', 3], ['0', 1], ['9999', 5], ['-4', 1], ['2.5', 2]];
  await withPage(h, async (page) => {
    await openTxtBook(page, FIVE_PAGES);
    for (const [typed, expected] of cases) {
      const current = await page.evaluate((v) => {
        const input = document.getElementById('page-input');
        // A number field holds "" for anything that is not a number.
        input.value = v;
        input.dispatchEvent(new Event('change', { bubbles: true }));
        return state.currentPage;
      }, typed);
      assert.equal(current, expected, `typed ${JSON.stringify(typed)}`);
    }
  });
});

test('PDF jumps clamp to the document and render through the PDF view', async () => {
  await withPage(h, async (page) => {
    await fakePdf(page, { pages: 12, current: 4 });
    const cases = [[NaN, 4], [0, 1], [9999, 12], [7, 7], ['nope', 7], [2.5, 7]];
    for (const [n, expected] of cases) {
      const current = await page.evaluate((v) => { goToPage(v === null ? NaN : v); return state.currentPage; }, Number.isNaN(n) ? null : n);
      assert.equal(current, expected, `goToPage(${n})`);
    }
    const rendered = await page.evaluate(() => __calls.filter((c) => c[0] === 'renderPDFPage').map((c) => c[1]));
    assert.deepEqual(rendered, [1, 12, 7]);
  });
});

test('PDF steps, single pages and spread, at the edges of the document', async () => {
  // [pages, spread, from, action, expected page, rendered?]
  const cases = [
    [5, false, 1, 'prevPage', 1, false],
    [5, false, 2, 'prevPage', 1, true],
    [5, false, 4, 'nextPage', 5, true],
    [5, false, 5, 'nextPage', 5, false],
    [5, true, 2, 'prevPage', 1, true],
    [5, true, 1, 'prevPage', 1, false],
    [5, true, 3, 'prevPage', 1, true],
    [5, true, 4, 'nextPage', 4, false],
    [5, true, 3, 'nextPage', 5, true],
    [6, true, 4, 'nextPage', 6, true],
  ];
  await withPage(h, async (page) => {
    for (const [pages, spread, from, action, expected, rendered] of cases) {
      await fakePdf(page, { pages, current: from });
      const out = await page.evaluate(([s, a]) => {
        state.spreadMode = s;
        __calls.length = 0;
        window[a]();
        return { current: state.currentPage, calls: __calls.map((c) => c[0]) };
      }, [spread, action]);
      const label = `${action} from ${from} of ${pages}${spread ? ' in spread' : ''}`;
      assert.equal(out.current, expected, label);
      assert.deepEqual(out.calls, rendered ? ['recordPageTurn', 'renderPDFPage'] : [], label);
    }
  });
});

test('comic pages step image by image and ignore jumps outside the archive', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(() => {
      state.fileName = 'comic.cbz';
      state.fileType = 'cbz';
      state.totalPages = 3;
      state.currentPage = 1;
      __stub('renderCBZPage', (n) => { state.currentPage = n; });
      __stub('recordPageTurn');
      const seen = [];
      prevPage(); seen.push(state.currentPage);
      nextPage(); nextPage(); nextPage(); seen.push(state.currentPage);
      goToPage(0); seen.push(state.currentPage);
      goToPage(4); seen.push(state.currentPage);
      goToPage(2); seen.push(state.currentPage);
      return { seen, turns: __calls.filter((c) => c[0] === 'recordPageTurn').length };
    });
    assert.deepEqual(out.seen, [1, 3, 3, 3, 2]);
    assert.equal(out.turns, 3, 'two steps and one jump happened');
  });
});

test('EPUB steps and jumps go through the renderer, clamped to the spine', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(async () => {
      const shown = [];
      state.fileName = 'novel.epub';
      state.fileType = 'epub';
      state.currentPage = 1;
      const items = [{ href: 'a.xhtml' }, { href: 'b.xhtml' }, { href: null }];
      state.epubBook = { spine: { spineItems: items, get: (i) => items[i] }, archive: {} };
      state.epubRendition = {
        display: (t) => { shown.push(t); return t === 'b.xhtml' ? Promise.reject(new Error('gone')) : Promise.resolve(); },
        destroy: () => {},
      };
      __stub('recordPageTurn');
      // Before the first section: nothing to show.
      prevPage();
      // The next spine item; the renderer refuses it, so the one after.
      nextPage();
      goToPage(1);
      goToPage(-3);
      goToPage(3);
      goToPage(99);
      goToPage(2);
      await __sleep(20);
      return { shown, turns: __calls.length, notice: document.getElementById('notif').textContent };
    });
    // Of the jumps, the one to the refused item goes on past it, away from
    // where the jump before it was going (the third item): back to the first.
    assert.deepEqual(out.shown, ['b.xhtml', 'a.xhtml', 'a.xhtml', 3, 3, 'b.xhtml', 3, 'a.xhtml'],
      'a spine item without an address is shown by number');
    assert.equal(out.turns, 7);
    assert.equal(out.notice, 'EPUB error: gone');
  });
});

test('jumping to a highlight in a text book shows its page and scrolls its mark into view', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, FIVE_PAGES);
    const out = await page.evaluate(async () => {
      jumpToHighlight({ id: 1700, page: 3, epubHref: null });
      const current = state.currentPage;
      // The painter of marks is another module; stand in for its mark.
      const body = document.querySelector('#txt-viewer .txt-page-body');
      const mark = document.createElement('mark');
      mark.setAttribute('data-norva-hl', '1700');
      mark.textContent = 'marked';
      body.appendChild(mark);
      let scrolled = null;
      mark.scrollIntoView = (opts) => { scrolled = opts; };
      await __sleep(200);
      return { current, scrolled };
    });
    assert.equal(out.current, 3);
    assert.deepEqual(out.scrolled, { behavior: 'smooth', block: 'center' });
  });
});

test('a PDF highlight jump is a page jump', async () => {
  await withPage(h, async (page) => {
    await fakePdf(page, { pages: 9, current: 1 });
    const current = await page.evaluate(() => { jumpToHighlight({ id: 5, page: 6 }); return state.currentPage; });
    assert.equal(current, 6);
  });
});

test('PDF zoom steps by 0.15 between 0.4 and 3.0 and re-renders the page', async () => {
  const cases = [
    [1.0, 'zoomIn', 1.15, '115%'],
    [2.95, 'zoomIn', 3.0, '300%'],
    [3.0, 'zoomIn', 3.0, '300%'],
    [1.0, 'zoomOut', 0.85, '85%'],
    [0.45, 'zoomOut', 0.4, '40%'],
    [0.4, 'zoomOut', 0.4, '40%'],
  ];
  await withPage(h, async (page) => {
    await fakePdf(page, { pages: 3, current: 2 });
    for (const [from, action, zoom, shown] of cases) {
      const out = await page.evaluate(([z, a]) => {
        state.zoom = z;
        __calls.length = 0;
        window[a]();
        return { zoom: state.zoom, shown: document.getElementById('zoom-val').textContent, calls: __calls };
      }, [from, action]);
      assert.ok(Math.abs(out.zoom - zoom) < 1e-9, `${action} from ${from}: ${out.zoom}`);
      assert.equal(out.shown, shown);
      assert.deepEqual(out.calls, [['renderPDFPage', 2]], 'the current page is drawn again');
    }
  });
});

test('zoom on text books changes the font size between 11 and 28 and the drawer follows', async () => {
  const cases = [[17, 'zoomIn', 18], [28, 'zoomIn', 28], [17, 'zoomOut', 16], [11, 'zoomOut', 11], [26, 'zoomIn', 27]];
  await withPage(h, async (page) => {
    for (const type of ['txt', 'epub']) {
      for (const [from, action, size] of cases) {
        const out = await page.evaluate(([t, f, a]) => {
          state.fileType = t;
          state.fontSize = f;
          state.zoom = 1;
          // The typography drawer is another module's; stand in for it.
          document.getElementById('type-drawer').innerHTML =
            '<input type="range" id="fs-slider" min="11" max="28" value="17"><span id="fs-val">17px</span>';
          __stub('setFontSize', (v) => { state.fontSize = v; });
          window[a]();
          return {
            size: state.fontSize,
            slider: document.getElementById('fs-slider').value,
            val: document.getElementById('fs-val').textContent,
            zoom: state.zoom,
          };
        }, [type, from, action]);
        assert.deepEqual(out, { size, slider: String(size), val: size + 'px', zoom: 1 }, `${type} ${action} from ${from}`);
      }
    }
  });
});

test('fit to width: (area width − 48) ÷ page width, clamped to 0.4..2.5, and every page object is destroyed', async () => {
  const cases = [[612, (900 - 48) / 612, '139%'], [100, 2.5, '250%'], [5000, 0.4, '40%']];
  await withPage(h, async (page) => {
    for (const [width, zoom, shown] of cases) {
      await fakePdf(page, { pages: 3, width, current: 2 });
      const out = await page.evaluate(async () => {
        const area = document.getElementById('canvas-area');
        area.style.flex = '0 0 900px';
        area.style.width = '900px';
        area.style.padding = '0';
        area.style.border = '0';
        await fitWidth();
        return { area: area.clientWidth, zoom: state.zoom, shown: document.getElementById('zoom-val').textContent,
          destroyed: __pdfPagesDestroyed };
      });
      assert.equal(out.area, 900);
      assert.ok(Math.abs(out.zoom - zoom) < 1e-9, `page ${width}: ${out.zoom}`);
      assert.equal(out.shown, shown);
      assert.equal(out.destroyed, 1);
    }
  });
});

test('fit to width keeps the zoom when the page cannot be measured, and still destroys the page', async () => {
  await withPage(h, async (page) => {
    await fakePdf(page, { pages: 3 });
    const out = await page.evaluate(async () => {
      state.zoom = 1.2;
      let destroyed = 0;
      state.pdfDoc.loadPage = () => ({ getBounds: () => { throw new Error('no bounds'); }, destroy: () => { destroyed++; } });
      await fitWidth();
      const afterBounds = state.zoom;
      state.pdfDoc.loadPage = () => { throw new Error('no page'); };
      await fitWidth();
      return { afterBounds, afterPage: state.zoom, destroyed };
    });
    assert.deepEqual(out, { afterBounds: 1.2, afterPage: 1.2, destroyed: 1 });
  });
});

test('fit to width on a text book points to the typography drawer', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(async () => {
      state.fileType = 'txt';
      await fitWidth();
      return { notice: document.getElementById('notif').textContent,
        open: document.getElementById('type-drawer').classList.contains('open') };
    });
    assert.deepEqual(out, { notice: 'Use the Aa panel to adjust text size and width', open: true });
  });
});

test('the spread toggle: PDF only, mirrored on its button, and the page is drawn again', async () => {
  await withPage(h, async (page) => {
    await fakePdf(page, { pages: 4, current: 3 });
    const pdf = await page.evaluate(() => {
      const seen = [];
      for (let i = 0; i < 2; i++) {
        toggleSpread();
        seen.push([state.spreadMode, document.getElementById('spread-btn').classList.contains('active')]);
      }
      return { seen, calls: __calls };
    });
    assert.deepEqual(pdf.seen, [[true, true], [false, false]]);
    assert.deepEqual(pdf.calls, [['renderPDFPage', 3], ['renderPDFPage', 3]]);

    const epub = await page.evaluate(() => {
      state.fileType = 'epub';
      toggleSpread();
      return { spread: state.spreadMode, notice: document.getElementById('notif').textContent };
    });
    assert.deepEqual(epub, { spread: false, notice: 'Spread mode is for PDF only' });
  });
});

test('the progress line and the page log follow every render', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, words(4800));
    const out = await page.evaluate(() => {
      // A running session, as the session module keeps it: its page log
      // takes the page of every progress update.
      const pageLog = [];
      window.logSessionPage = () => pageLog.push({ page: state.currentPage, ts: Date.now() });
      renderTxtPage(2);
      delete window.logSessionPage;
      return { bar: document.getElementById('progress-bar').style.width,
        pct: document.getElementById('stat-pct').textContent, log: pageLog.map((e) => e.page) };
    });
    assert.deepEqual(out, { bar: '25%', pct: '25%', log: [2] });
  });
});

test('the saved position: one save after 3 s of quiet, and none for a book outside the library', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, FIVE_PAGES);
    const out = await page.evaluate(async () => {
      __stub('updateLibraryProgress', () => Promise.resolve());
      state._libId = null;
      renderTxtPage(2);
      const timerWithoutId = _navProgressTimer;
      await __sleep(3300);
      const callsWithoutId = __calls.length;

      state._libId = 'book-1';
      renderTxtPage(3);
      await __sleep(1500);
      renderTxtPage(4);
      await __sleep(2000);
      const beforeQuiet = __calls.length;
      await __sleep(1300);
      return { timerWithoutId, callsWithoutId, beforeQuiet, after: __calls.length };
    });
    assert.deepEqual(out, { timerWithoutId: null, callsWithoutId: 0, beforeQuiet: 0, after: 1 });
  });
});

test('a pending position save is written for the old book when another book opens, never for the new one', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, FIVE_PAGES, 'first.txt');
    const out = await page.evaluate(async () => {
      const saves = [];
      window.updateLibraryProgress = () => { saves.push({ id: state._libId, page: state.currentPage, file: state.fileName }); return Promise.resolve(); };
      state._libId = 'first-id';
      renderTxtPage(3);
      // The second book opens well inside the 3 s of the first one's save.
      loadFile(new File(['The second book\n\nshort text here'], 'second.txt'));
      const atReset = saves.slice();
      await __until(() => state.fileName === 'second.txt' && state.txtPages.length > 0);
      await __sleep(3500);
      return { atReset, saves };
    });
    assert.deepEqual(out.atReset, [{ id: 'first-id', page: 3, file: 'first.txt' }], 'written at once, for the old book');
    assert.deepEqual(out.saves, out.atReset, 'nothing lands later, in the new book or again in the old one');
  });
});

test('a library book opened next saves only its own position', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, FIVE_PAGES, 'first.txt');
    const out = await page.evaluate(async () => {
      const saves = [];
      window.updateLibraryProgress = () => { saves.push([state._libId, state.currentPage]); return Promise.resolve(); };
      state._libId = 'first-id';
      renderTxtPage(4);
      state._pendingLibraryId = 'second-id';
      loadFile(new File(['The second book\n\nshort text here'], 'second.txt'));
      await __until(() => state.fileName === 'second.txt' && state.txtPages.length > 0);
      await __sleep(3500);
      return saves;
    });
    assert.deepEqual(out, [['first-id', 4], ['second-id', 1]]);
  });
});

test('the status routine runs its steps in order and writes the word count', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(async () => {
      for (const name of ['startSession', 'applyGutenbergMeta', 'registerOpenTab', 'showNrvSandboxBanner']) __stub(name);
      state.fileName = 'x.txt';
      state.fileType = 'txt';
      state.totalPages = 4;
      state.currentPage = 1;
      state._cachedWordCount = 1234567;
      state._nrvSandboxAnnotations = [{ id: 1 }];
      state._nrvSandboxIntegrated = false;
      updateStatus();
      const order = __calls.map((c) => c[0]);
      const wordsShown = document.getElementById('stat-words').textContent;
      const pct = document.getElementById('stat-pct').textContent;
      await __sleep(600);
      const later = __calls.map((c) => c[0]).slice(order.length);

      state._cachedWordCount = 0;
      state._nrvSandboxIntegrated = true;
      __calls.length = 0;
      updateStatus();
      await __sleep(600);
      return { order, wordsShown, pct, later, none: document.getElementById('stat-words').textContent,
        banner: __calls.some((c) => c[0] === 'showNrvSandboxBanner') };
    });
    assert.deepEqual(out.order, ['startSession', 'applyGutenbergMeta', 'startSession', 'registerOpenTab']);
    assert.equal(out.wordsShown, '1,234,567 words');
    assert.equal(out.pct, '25%');
    assert.deepEqual(out.later, ['showNrvSandboxBanner'], 'the bundle banner comes 500 ms later');
    assert.equal(out.none, '—');
    assert.equal(out.banner, false, 'no banner once the bundle is integrated');
  });
});

test('a failing step of the status routine does not stop the rest', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(() => {
      __stub('startSession', () => { throw new Error('broken sessions'); });
      __stub('registerOpenTab');
      state.totalPages = 2;
      state.currentPage = 2;
      updateStatus();
      return { pct: document.getElementById('stat-pct').textContent, tab: __calls.some((c) => c[0] === 'registerOpenTab') };
    });
    assert.deepEqual(out, { pct: '100%', tab: true });
  });
});
