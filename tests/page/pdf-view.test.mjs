// The PDF view in the page: real PDF files opened through loadFile, their
// pages drawn with a word layer, their text, chapters and contents, page
// turns that overtake each other, broken files, and every MuPDF object let go.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from './harness.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const fixtureBytes = async (name) => Array.from(await fs.readFile(path.join(FIXTURES, name)));

const h = usePage();

// Each test gets a fresh page. MuPDF's wrappers register every object they
// make with their class's finalizer and unregister it when it is destroyed;
// the test puts a counter in the finalizer's place, so `live` holds exactly
// the objects made and not yet destroyed.
async function withPage(fn, { width = 1280 } = {}) {
  const view = await h.openPage({ width, beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
  try {
    await view.page.evaluate(async () => {
      // The engine arrives after the page has started.
      await window.pdfEngineReady;
      const live = new Map();
      const made = {};
      window.__mupdfLive = live;
      window.__mupdfMade = made;
      for (const [name, cls] of Object.entries(window.mupdf)) {
        if (typeof cls !== 'function' || typeof cls._drop !== 'function') continue;
        Object.defineProperty(cls, '_finalizer', {
          configurable: true,
          writable: true,
          value: {
            register(obj) { live.set(obj, name); made[name] = (made[name] || 0) + 1; },
            unregister(obj) { live.delete(obj); },
          },
        });
      }
      window.__liveKinds = () => Array.from(live.values()).sort();

      window.__goTo = [];
      window.goToPage = (n) => { window.__goTo.push(n); };
      // The save prompt is a modal layer of its own (its tests are in
      // library/); here the pointer must reach the page beneath it.
      window.showSavePrompt = () => {};

      // The dispatcher looks the loader up on the window; the test keeps the
      // promise of each load so it can wait for the load to finish.
      const realLoad = window.loadPDF;
      window.loadPDF = (...args) => (window.__pdfLoad = realLoad(...args));
      window.__open = async (name, bytes) => {
        window.__pdfLoad = null;
        loadFile(new File([new Uint8Array(bytes)], name));
        for (let i = 0; i < 500 && !window.__pdfLoad; i++) await new Promise((r) => setTimeout(r, 5));
        await window.__pdfLoad;
        return window.__shown();
      };
      window.__shown = () => {
        const wraps = Array.from(document.querySelectorAll('#canvas-area .pdf-page-wrap'));
        return {
          wraps: wraps.map((w) => Number(w.dataset.page)),
          canvases: wraps.map((w) => {
            const c = w.querySelector('canvas');
            return c ? [c.width, c.height] : null;
          }),
          badge: wraps[0]?.querySelector('.page-num-badge')?.textContent ?? null,
          pageTotal: document.getElementById('page-total').textContent,
          pageMax: document.getElementById('page-input').max,
          pageValue: document.getElementById('page-input').value,
          zoomVal: document.getElementById('zoom-val').textContent,
          loading: document.getElementById('loading').classList.contains('active'),
          emptyShown: !document.getElementById('drop-zone').classList.contains('hidden'),
          notice: document.getElementById('notif')?.textContent ?? '',
          title: state.bookTitle,
          currentPage: state.currentPage,
          totalPages: state.totalPages,
          zoom: state.zoom,
          hasDoc: state.pdfDoc != null,
          areaWidth: document.getElementById('canvas-area').clientWidth,
        };
      };
    });
    await fn(view.page, view);
  } finally {
    await view.close();
  }
}

const openFixture = async (page, name) => page.evaluate(([n, b]) => __open(n, b), [name, await fixtureBytes(name)]);

test('a PDF opens through loadFile with its page count and its first page drawn at fit width', async () => {
  await withPage(async (page) => {
    const s = await openFixture(page, 'pages-64.pdf');
    assert.equal(s.totalPages, 64);
    assert.equal(s.pageTotal, '/ 64');
    assert.equal(s.pageMax, '64');
    assert.equal(s.pageValue, '1');
    assert.equal(s.currentPage, 1);
    assert.equal(s.loading, false);
    assert.equal(s.emptyShown, false);
    assert.deepEqual(s.wraps, [1]);
    assert.equal(s.badge, '1');
    // The first page is 612 points wide.
    const zoom = Math.min(2.5, Math.max(0.4, (s.areaWidth - 64) / 612));
    assert.ok(Math.abs(s.zoom - zoom) < 1e-9, `zoom ${s.zoom} for an area of ${s.areaWidth}px`);
    assert.equal(s.zoomVal, Math.round(zoom * 100) + '%');
    const [w, hgt] = s.canvases[0];
    assert.ok(Math.abs(w - 612 * zoom) <= 1 && Math.abs(hgt - 792 * zoom) <= 1, `canvas ${w}x${hgt}`);

    // The image holds the drawn page: dark text pixels on white.
    const ink = await page.evaluate(() => {
      const c = document.querySelector('.pdf-page-wrap canvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 100 && d[i + 1] < 100 && d[i + 2] < 100) dark++;
      return { dark, corner: Array.from(d.slice(0, 3)) };
    });
    assert.ok(ink.dark > 100, `${ink.dark} dark pixels`);
    assert.deepEqual(ink.corner, [255, 255, 255]);
  });
});

test('a PDF opened before the engine has arrived waits for it and opens', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const view = await h.openPage({ beforeLoad: async (p) => {
    await p.addInitScript(() => localStorage.setItem('norva_seen', '1'));
    await p.route('**/mupdf-wasm.wasm', async (route) => {
      await held;
      await route.continue();
    });
  } });
  try {
    const bytes = await fixtureBytes('pages-9.pdf');
    const early = await view.page.evaluate((b) => {
      window.showSavePrompt = () => {};
      window.__early = { engine: 'mupdf' in window };
      loadFile(new File([new Uint8Array(b)], 'pages-9.pdf'));
      return window.__early;
    }, bytes);
    release();
    const shown = await view.page.evaluate(async () => {
      for (let i = 0; i < 500 && !document.querySelector('#canvas-area .pdf-page-wrap canvas'); i++) {
        await new Promise((r) => setTimeout(r, 20));
      }
      return { pages: state.totalPages, drawn: document.querySelectorAll('#canvas-area .pdf-page-wrap canvas').length,
        notice: document.getElementById('notif')?.textContent ?? '' };
    });
    assert.equal(early.engine, false, 'the book was opened before the engine was there');
    assert.equal(shown.pages, 9);
    assert.ok(shown.drawn >= 1);
    assert.doesNotMatch(shown.notice, /error/i);
  } finally {
    await view.close();
  }
});

test('the status bar shows the word count once the text of a PDF has been read after its first page', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'pages-9.pdf');
    await page.waitForFunction(() => state.nlp && !state._pdfTextPending, null, { timeout: 20000 });
    const shown = await page.evaluate(() => ({
      words: document.getElementById('stat-words').textContent, count: getCachedWordCount(),
    }));
    assert.ok(shown.count > 0);
    assert.equal(shown.words, shown.count.toLocaleString('en-US') + ' words');
  });
});

test('the first page sets the zoom within its limits', async () => {
  await withPage(async (page) => {
    // [fixture, expected zoom or null for the computed fit]
    for (const [name, want] of [['wide-page.pdf', 0.4], ['narrow-page.pdf', 2.5]]) {
      const s = await openFixture(page, name);
      assert.equal(s.zoom, want, name);
      assert.equal(s.zoomVal, Math.round(want * 100) + '%', name);
    }
  });
  await withPage(async (page) => {
    const s = await openFixture(page, 'pages-9.pdf');
    assert.equal(s.areaWidth > 0, true);
    assert.equal(s.zoom, (s.areaWidth - 64) / 612);
  }, { width: 1100 });
});

test('the word layer holds one placed span per word of the page, with blanks between lines', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'pages-64.pdf');
    const layer = await page.evaluate(() => {
      const el = document.querySelector('.pdf-page-wrap .textLayer.pdf-text-layer');
      const canvas = document.querySelector('.pdf-page-wrap canvas');
      return {
        page: el.dataset.page,
        size: [el.style.width, el.style.height],
        canvas: [canvas.width + 'px', canvas.height + 'px'],
        text: el.textContent,
        nodes: Array.from(el.childNodes, (n) => (n.nodeType === 3 ? ['#text', n.data] : [n.tagName, n.textContent])),
        spans: Array.from(el.querySelectorAll('span'), (sp) => ({
          text: sp.textContent,
          left: parseFloat(sp.style.left),
          top: parseFloat(sp.style.top),
          width: sp.getBoundingClientRect().width,
          height: parseFloat(sp.style.height),
          fontSize: parseFloat(sp.style.fontSize),
          color: getComputedStyle(sp).color,
          whiteSpace: getComputedStyle(sp).whiteSpace,
          // What the glyphs of the word (not its trailing blank) cover.
          glyphs: (() => {
            const r = document.createRange();
            r.setStart(sp.firstChild, 0);
            r.setEnd(sp.firstChild, sp.textContent.trimEnd().length);
            const b = r.getBoundingClientRect();
            const l = el.getBoundingClientRect();
            return { left: b.left - l.left, width: b.width };
          })(),
        })),
        layerZ: getComputedStyle(el).zIndex,
        select: getComputedStyle(el).userSelect || getComputedStyle(el).webkitUserSelect,
        zoom: state.zoom,
      };
    });
    assert.equal(layer.page, '1');
    assert.deepEqual(layer.size, layer.canvas);
    assert.equal(layer.layerZ, '2');
    assert.equal(layer.select, 'text');
    assert.deepEqual(layer.nodes, [
      ['SPAN', 'Page '], ['SPAN', '1 '], ['SPAN', 'heading '],
      ['SPAN', 'alpha1 '], ['SPAN', 'bravo1 '], ['SPAN', 'charlie1 '],
    ]);
    assert.equal(layer.text, 'Page 1 heading alpha1 bravo1 charlie1 ');
    const z = layer.zoom;
    for (const sp of layer.spans) {
      assert.ok(sp.width > 0 && sp.height > 0, `${sp.text} has a box`);
      assert.equal(sp.fontSize, sp.height);
      assert.equal(sp.color, 'rgba(0, 0, 0, 0)');
      assert.equal(sp.whiteSpace, 'pre');
      // The transparent glyphs run over the printed word, no wider, no narrower.
      assert.ok(Math.abs(sp.glyphs.left - sp.left) < 0.5, `${sp.text} glyphs start at ${sp.glyphs.left}, box at ${sp.left}`);
      assert.ok(Math.abs(sp.glyphs.width - sp.width) < 1, `${sp.text} glyphs ${sp.glyphs.width}px wide, box ${sp.width}px`);
    }
    // Both lines start 40 points in; the heading (18 pt, baseline 60 pt from
    // the top) sits above the body line (11 pt, baseline 90 pt from the top).
    const [head, , , body] = layer.spans;
    assert.ok(Math.abs(head.left - 40 * z) < 2 * z, `heading left ${head.left}`);
    assert.ok(Math.abs(body.left - 40 * z) < 2 * z, `body left ${body.left}`);
    assert.ok(head.top > 38 * z && head.top + head.height < 66 * z, `heading box ${head.top}+${head.height}`);
    assert.ok(body.top > 76 * z && body.top + body.height < 94 * z, `body box ${body.top}+${body.height}`);
    assert.ok(head.height > body.height * 1.4, 'the larger type has the taller box');
    // Words of a line follow each other without overlapping.
    const [a, b, c] = layer.spans.slice(3);
    assert.ok(a.left + a.width <= b.left && b.left + b.width <= c.left);
  });
});

test('selecting words of the layer gives the words of the page', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'pages-64.pdf');
    const box = await page.evaluate(() => {
      const spans = document.querySelectorAll('.pdf-page-wrap .pdf-text-layer span');
      const r1 = spans[3].getBoundingClientRect();
      const r2 = spans[5].getBoundingClientRect();
      return { x1: r1.left + 1, y: r1.top + r1.height / 2, x2: r2.right - 1 };
    });
    await page.mouse.move(box.x1, box.y);
    await page.mouse.down();
    await page.mouse.move(box.x2, box.y, { steps: 8 });
    await page.mouse.up();
    const sel = await page.evaluate(() => window.getSelection().toString().trim());
    assert.equal(sel, 'alpha1 bravo1 charlie1');
  });
});

test('the text of every page goes into fullText at its offset, and chapters hold their own pages', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'pages-64.pdf');
    const t = await page.evaluate(() => ({
      fullText: state.fullText,
      offsets: state.pdfPageOffsets,
      chapters: state.chapterTexts.map((c) => [c.title, c.text]),
    }));
    assert.equal(t.offsets.length, 64);
    for (let i = 1; i <= 64; i++) {
      assert.equal(t.fullText.indexOf(`Page ${i} heading`), t.offsets[i - 1], `page ${i} starts at its offset`);
      const end = i < 64 ? t.offsets[i] : t.fullText.length;
      assert.equal(t.fullText[end - 1], '\n', `page ${i} ends with a line break`);
      assert.match(t.fullText.slice(t.offsets[i - 1], end), new RegExp(`^Page ${i} heading\\s+alpha${i} bravo${i} charlie${i}\\s*$`));
    }
    // 64 pages: 6 pages per chapter, the last chapter holds what is left.
    const titles = t.chapters.map(([title]) => title);
    assert.deepEqual(titles, ['Pages 1–6', 'Pages 7–12', 'Pages 13–18', 'Pages 19–24', 'Pages 25–30',
      'Pages 31–36', 'Pages 37–42', 'Pages 43–48', 'Pages 49–54', 'Pages 55–60', 'Pages 61–64']);
    for (const [title, text] of t.chapters) {
      const [first, last] = title.slice(6).split('–').map(Number);
      assert.equal(text, t.fullText.slice(t.offsets[first - 1], last < 64 ? t.offsets[last] : undefined), title);
      assert.ok(!text.includes(`alpha${first - 1} `) && !text.includes(`alpha${last + 1} `), `${title} holds only its own pages`);
    }
    assert.equal(t.chapters.map(([, text]) => text).join(''), t.fullText);
  });
});

test('chapters are synthesised from the page count', async () => {
  await withPage(async (page) => {
    // fixture, chapter titles
    const cases = [
      ['pages-25.pdf', [...Array.from({ length: 12 }, (_, k) => `Pages ${2 * k + 1}–${2 * k + 2}`), 'Pages 25–25']],
      ['pages-9.pdf', Array.from({ length: 9 }, (_, k) => `Pages ${k + 1}–${k + 1}`)],
    ];
    for (const [name, titles] of cases) {
      await openFixture(page, name);
      const got = await page.evaluate(() => state.chapterTexts.map((c) => c.title));
      assert.deepEqual(got, titles, name);
    }
  });
});

test('a page whose text cannot be read adds nothing and its offset repeats', async () => {
  await withPage(async (page) => {
    const warnings = [];
    page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
    await page.evaluate(() => {
      // Page 4 cannot be read while the text is extracted (structured text
      // without options); drawing it still works.
      const proto = window.mupdf.Page.prototype;
      const real = proto.toStructuredText;
      let calls = 0;
      proto.toStructuredText = function (opts) {
        if (opts === undefined && ++calls === 4) throw new Error('broken content stream');
        return real.call(this, opts);
      };
    });
    const s = await openFixture(page, 'pages-9.pdf');
    assert.deepEqual(s.wraps, [1]);
    const t = await page.evaluate(() => ({ offsets: state.pdfPageOffsets, fullText: state.fullText,
      ch4: state.chapterTexts[3], ch5: state.chapterTexts[4], live: __liveKinds() }));
    assert.equal(t.offsets.length, 9);
    assert.equal(t.offsets[3], t.offsets[4]);
    assert.equal(t.fullText.indexOf('Page 5 heading'), t.offsets[4]);
    assert.ok(!t.fullText.includes('alpha4'));
    assert.deepEqual(t.ch4, { title: 'Pages 4–4', text: '' });
    assert.match(t.ch5.text, /^Page 5 heading/);
    assert.ok(warnings.some((w) => w.startsWith('PDF text extract failed page 4: broken content stream')), warnings.join('\n'));
    assert.deepEqual(t.live, ['PDFDocument']);
  });
});

test('the contents list follows the outline, with levels, plain-text titles and page jumps', async () => {
  await withPage(async (page) => {
    const s = await openFixture(page, 'outline-lo.pdf');
    assert.equal(s.title, 'The River Book');
    assert.equal(s.totalPages, 3);
    const toc = await page.evaluate(() => Array.from(document.querySelectorAll('#toc-list > *'), (el) => ({
      cls: el.className, text: el.textContent, elements: el.children.length,
    })));
    assert.deepEqual(toc, [
      { cls: 'toc-item', text: 'Part One', elements: 0 },
      { cls: 'toc-item lvl2', text: 'A Walk', elements: 0 },
      { cls: 'toc-item lvl3', text: 'The Bridge', elements: 0 },
      { cls: 'toc-item', text: 'Part Two <b> & Co', elements: 0 },
      { cls: 'toc-item lvl2', text: 'Night', elements: 0 },
      { cls: 'toc-item', text: 'Part Three', elements: 0 },
    ]);
    const jumps = await page.evaluate(() => {
      const items = document.querySelectorAll('#toc-list .toc-item');
      for (const i of [5, 3, 1]) items[i].click();
      return window.__goTo;
    });
    assert.deepEqual(jumps, [3, 2, 1]);
    // The outline is synthesised into nothing else: chapters stay page runs.
    const chapters = await page.evaluate(() => state.chapterTexts.map((c) => c.title));
    assert.deepEqual(chapters, ['Pages 1–1', 'Pages 2–2', 'Pages 3–3']);
  });
});

test('an outline entry without a page is listed but leads nowhere', async () => {
  await withPage(async (page) => {
    const got = await page.evaluate(() => {
      const list = document.createElement('div');
      renderOutline([{ title: 'Has page', page: 4, down: [{ title: '', page: 0 }] }, { title: 'No page' }], list, 1);
      const items = Array.from(list.children);
      items.forEach((el) => el.click());
      return { texts: items.map((el) => [el.className, el.textContent]), jumps: window.__goTo };
    });
    assert.deepEqual(got.texts, [['toc-item', 'Has page'], ['toc-item lvl2', '—'], ['toc-item', 'No page']]);
    assert.deepEqual(got.jumps, [5, 1]);
  });
});

test('without an outline the contents list every few pages', async () => {
  await withPage(async (page) => {
    // fixture, pages listed
    const cases = [
      ['pages-64.pdf', [1, 6, 11, 16, 21, 26, 31, 36, 41, 46, 51, 56, 61]],
      ['pages-25.pdf', [1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25]],
      ['pages-9.pdf', [1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ];
    for (const [name, pages] of cases) {
      await openFixture(page, name);
      const toc = await page.evaluate(() => Array.from(document.querySelectorAll('#toc-list .toc-item'), (el) => [
        el.querySelector('.toc-title').textContent, el.querySelector('.toc-pg').textContent,
      ]));
      assert.deepEqual(toc, pages.map((n) => [`Page ${n}`, String(n)]), name);
    }
    const jumps = await page.evaluate(() => {
      document.querySelectorAll('#toc-list .toc-item')[6].click();
      return window.__goTo;
    });
    assert.deepEqual(jumps, [7]);
  });
});

test('rapid page turns leave exactly the last page, one or two in spread mode', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'pages-64.pdf');
    const got = await page.evaluate(async () => {
      // Earlier renders decode more slowly, so their images arrive after the
      // newer ones: the order a busy machine can produce.
      const real = window.createImageBitmap;
      let k = 0;
      window.createImageBitmap = async (...a) => {
        const delay = Math.max(0, 200 - 10 * k++);
        const bmp = await real(...a);
        await new Promise((r) => setTimeout(r, delay));
        return bmp;
      };
      const out = {};
      const turns = [];
      for (let n = 2; n <= 21; n++) turns.push(renderPDFPage(n));
      await Promise.all(turns);
      out.single = __shown();
      state.spreadMode = true;
      const spread = [];
      for (let n = 30; n <= 40; n++) spread.push(renderPDFPage(n));
      await Promise.all(spread);
      out.spread = __shown();
      await renderPDFPage(64);
      out.last = __shown();
      out.rendering = renderingPages.size;
      window.createImageBitmap = real;
      out.live = __liveKinds();
      return out;
    });
    assert.deepEqual(got.single.wraps, [21]);
    assert.equal(got.single.currentPage, 21);
    assert.equal(got.single.pageValue, '21');
    assert.deepEqual(got.spread.wraps, [40, 41]);
    assert.equal(got.spread.currentPage, 40);
    assert.deepEqual(got.last.wraps, [64]);
    assert.equal(got.rendering, 0);
    assert.deepEqual(got.live, ['PDFDocument']);
  });
});

test('a render of the previous book never lands in the next one', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'pages-64.pdf');
    const bytes = await fixtureBytes('pages-9.pdf');
    const got = await page.evaluate(async (b) => {
      const real = window.createImageBitmap;
      window.createImageBitmap = async (...a) => {
        const bmp = await real(...a);
        await new Promise((r) => setTimeout(r, 150));
        return bmp;
      };
      const stale = renderPDFPage(50);
      const opened = __open('pages-9.pdf', b);
      await stale;
      const s = await opened;
      window.createImageBitmap = real;
      return { s, badges: Array.from(document.querySelectorAll('.page-num-badge'), (e) => e.textContent), live: __liveKinds() };
    }, bytes);
    assert.equal(got.s.totalPages, 9);
    assert.deepEqual(got.s.wraps, [1]);
    assert.deepEqual(got.badges, ['1']);
    assert.deepEqual(got.live, ['PDFDocument']);
  });
});

test('a password-protected or damaged PDF ends in the empty view with a notice naming the cause', async () => {
  await withPage(async (page) => {
    // fixture or bytes, notice
    const cases = [
      ['encrypted.pdf', /^Error opening PDF: the document is password-protected$/],
      ['damaged.pdf', /^Error opening PDF: the file is damaged or incomplete \(.+\)$/],
      [[...Buffer.from('This is not a PDF at all, only some words in a file.')], /^Error opening PDF: the file is damaged/],
    ];
    for (const [src, notice] of cases) {
      const bytes = typeof src === 'string' ? await fixtureBytes(src) : src;
      const s = await page.evaluate((b) => __open('broken.pdf', b), bytes);
      assert.match(s.notice, notice, String(src).slice(0, 20));
      assert.equal(s.loading, false);
      assert.equal(s.emptyShown, true);
      assert.deepEqual(s.wraps, []);
      assert.equal(s.hasDoc, false);
      assert.deepEqual(await page.evaluate(() => __liveKinds()), []);
    }
  });
});

test('a cut-off PDF opens with its pages and says once that it is damaged', async () => {
  const DAMAGED = 'This PDF appears damaged: some pages could not be read.';
  const clearNotice = (page) => page.evaluate(() => { document.getElementById('notif').textContent = ''; });
  await withPage(async (page) => {
    const good = await openFixture(page, 'pages-25.pdf');
    assert.equal(good.notice, '', 'a whole file says nothing');

    const s = await openFixture(page, 'truncated-25.pdf');
    assert.equal(s.notice, DAMAGED);
    assert.equal(s.totalPages, 25);
    assert.deepEqual(s.wraps, [1]);
    assert.equal(s.emptyShown, false);

    // Turning through the lost pages does not say it again.
    await clearNotice(page);
    const later = await page.evaluate(async () => {
      for (const n of [20, 25, 2]) await renderPDFPage(n);
      return { notice: document.getElementById('notif').textContent, shown: __shown().wraps };
    });
    assert.deepEqual(later, { notice: '', shown: [2] });
  });

  await withPage(async (page) => {
    // A file that looks whole but whose pages fail to load once it is open.
    await openFixture(page, 'pages-9.pdf');
    const got = await page.evaluate(async () => {
      const doc = state.pdfDoc;
      const load = doc.loadPage.bind(doc);
      doc.loadPage = (i) => { if (i >= 4) throw new Error('object out of range'); return load(i); };
      const notices = [];
      for (const n of [3, 5, 6, 5]) {
        document.getElementById('notif').textContent = '';
        await renderPDFPage(n);
        notices.push(document.getElementById('notif').textContent);
      }
      return notices;
    });
    assert.deepEqual(got, ['', DAMAGED, '', '']);
  });
});

test('a first page that cannot be drawn fails the open instead of leaving an empty reading area', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => {
      window.mupdf.PDFPage.prototype.toPixmap = () => { throw new Error('out of memory'); };
    });
    const s = await openFixture(page, 'pages-9.pdf');
    assert.equal(s.notice, 'Error opening PDF: the first page could not be drawn');
    assert.equal(s.emptyShown, true);
    assert.equal(s.loading, false);
    assert.equal(s.hasDoc, false);
    assert.deepEqual(s.wraps, []);
    assert.equal(await page.evaluate(() => document.querySelector('#toc-list').textContent), 'Open a book to see the table of contents');
    assert.deepEqual(await page.evaluate(() => __liveKinds()), []);
  });
});

test('every MuPDF object made while reading is destroyed; the document goes with the next open', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'outline-lo.pdf');
    const got = await page.evaluate(async () => {
      const out = { afterOpen: __liveKinds() };
      await renderPDFPage(2);
      await renderPDFPage(3);
      state.spreadMode = true;
      await renderPDFPage(1);
      out.afterTurns = __liveKinds();
      out.made = { ...__mupdfMade };
      // The next book's open resets the reader, which closes the document.
      loadFile(new File(['A short text book for the next open.'], 'next.txt'));
      await new Promise((r) => setTimeout(r, 50));
      out.afterNext = __liveKinds();
      return out;
    });
    assert.deepEqual(got.afterOpen, ['PDFDocument']);
    assert.deepEqual(got.afterTurns, ['PDFDocument']);
    assert.deepEqual(got.afterNext, []);
    // What was counted: pages, pixmaps, structured text, the outline
    // iterator, the fonts the text walk hands out and the bytes' buffer.
    for (const kind of ['PDFPage', 'Pixmap', 'StructuredText', 'OutlineIterator', 'Font', 'Buffer']) {
      assert.ok(got.made[kind] > 0, `${kind} objects were made (${JSON.stringify(got.made)})`);
    }
  });
});

test('a PDF with a resume page shows page 1 first and the resume page 100 ms later', async () => {
  await withPage(async (page) => {
    const bytes = await fixtureBytes('pages-64.pdf');
    const got = await page.evaluate(async (b) => {
      state._resumePage = 57;
      // Timed from the first page drawn: the text is read after it.
      loadFile(new File([new Uint8Array(b)], 'resume.pdf'));
      for (let i = 0; i < 1000 && !document.querySelector('#canvas-area .pdf-page-wrap canvas'); i++) await new Promise((r) => setTimeout(r, 5));
      const s = __shown();
      const before = window.__goTo.slice();
      await new Promise((r) => setTimeout(r, 160));
      return { wraps: s.wraps, before, after: window.__goTo };
    }, bytes);
    assert.deepEqual(got.wraps, [1]);
    assert.deepEqual(got.before, []);
    assert.deepEqual(got.after, [57]);
  });
});

test('each drawn page gets its highlights and the active search painted into its word layer', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'pages-9.pdf');
    const got = await page.evaluate(async () => {
      const calls = [];
      window.applyTxtHighlights = (layer, n) => calls.push(['hl', n, layer.className, layer.querySelectorAll('span').length > 0]);
      window.paintPDFSearchHighlights = (q) => calls.push(['search', q]);
      state._lastSearch = 'bravo';
      state.spreadMode = true;
      await renderPDFPage(3);
      const sync = calls.slice();
      await new Promise((r) => setTimeout(r, 20));
      state._lastSearch = null;
      await renderPDFPage(5);
      await new Promise((r) => setTimeout(r, 20));
      return { sync, all: calls };
    });
    // Highlights as soon as a page's layer is filled, the search once per
    // page on a later turn, and no search after it has been closed.
    assert.deepEqual(got.sync.filter(([k]) => k === 'hl'), [['hl', 3, 'textLayer pdf-text-layer', true], ['hl', 4, 'textLayer pdf-text-layer', true]]);
    assert.deepEqual(got.all.slice(0, 4).filter(([k]) => k === 'search'), [['search', 'bravo'], ['search', 'bravo']]);
    assert.deepEqual(got.all.slice(4), [
      ['hl', 5, 'textLayer pdf-text-layer', true], ['hl', 6, 'textLayer pdf-text-layer', true]]);
  });
});

test('renderPDFPage does nothing without a PDF and keeps page numbers inside the book', async () => {
  await withPage(async (page) => {
    const none = await page.evaluate(async () => {
      await renderPDFPage(1);
      return { wraps: document.querySelectorAll('.pdf-page-wrap').length, currentPage: state.currentPage };
    });
    assert.deepEqual(none, { wraps: 0, currentPage: 1 });
    await openFixture(page, 'pages-9.pdf');
    // asked for, drawn and current
    for (const [asked, shown] of [[0, 1], [-3, 1], [12, 9], [4.7, 4], ['6', 6]]) {
      const s = await page.evaluate(async (n) => { await renderPDFPage(n); return __shown(); }, asked);
      assert.deepEqual([s.wraps, s.currentPage, s.pageValue], [[shown], shown, String(shown)], `page ${asked}`);
    }
  });
});

// The canvas is filled from the pixmap's samples directly; the page encoded
// as PNG by MuPDF and decoded by the browser must give the same pixels, at
// odd pixel widths (rows not a multiple of four bytes) and in colour.
test('the drawn canvas holds the pixels of the rendered page, channel for channel', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'colours.pdf');
    const got = await page.evaluate(async () => {
      const out = [];
      for (const zoom of [1, 1.37, 0.5]) {
        state.zoom = zoom;
        await renderPDFPage(1);
        const canvas = document.querySelector('#canvas-area .pdf-page-wrap canvas');
        const drawn = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;

        const p = state.pdfDoc.loadPage(0);
        const pix = p.toPixmap(mupdf.Matrix.scale(zoom, zoom), mupdf.ColorSpace.DeviceRGB, false, true);
        const png = pix.asPNG();
        pix.destroy();
        p.destroy();
        const bmp = await createImageBitmap(new Blob([png], { type: 'image/png' }));
        const ref = document.createElement('canvas');
        ref.width = bmp.width;
        ref.height = bmp.height;
        ref.getContext('2d').drawImage(bmp, 0, 0);
        bmp.close();
        const want = ref.getContext('2d').getImageData(0, 0, ref.width, ref.height).data;

        let differing = 0;
        for (let i = 0; i < want.length; i++) if (want[i] !== drawn[i]) differing++;
        const at = (x, y) => Array.from(drawn.slice((y * canvas.width + x) * 4, (y * canvas.width + x) * 4 + 4));
        const y = Math.floor(canvas.height * 0.9);
        out.push({
          zoom,
          size: [canvas.width, canvas.height],
          refSize: [ref.width, ref.height],
          differing,
          bands: [at(Math.floor(canvas.width / 6), y), at(Math.floor(canvas.width / 2), y), at(Math.floor(canvas.width * 5 / 6), y)],
        });
      }
      return { out, live: __liveKinds() };
    });
    for (const r of got.out) {
      assert.deepEqual(r.size, r.refSize, `zoom ${r.zoom}`);
      assert.equal(r.differing, 0, `zoom ${r.zoom}: bytes differing from the PNG route`);
      // The fill colours 1 0 0, 0 0.6 0 and 0.1 0.2 0.9, give or take rounding.
      const want = [[255, 0, 0, 255], [0, 153, 0, 255], [25.5, 51, 229.5, 255]];
      r.bands.forEach((px, i) => px.forEach((v, c) => assert.ok(Math.abs(v - want[i][c]) <= 1, `zoom ${r.zoom} band ${i}: ${px}`)));
    }
    assert.ok(got.out.some((r) => r.size[0] % 4 !== 0), JSON.stringify(got.out.map((r) => r.size)));
    assert.deepEqual(got.live, ['PDFDocument']);
  });
});

// Page turns reuse the pixel buffer and the canvases of the pages left: each
// canvas still holds its own page, alone or side by side in a spread.
test('every turn shows its own page, in single pages and spreads, whatever was drawn before', async () => {
  await withPage(async (page) => {
    await openFixture(page, 'pages-64.pdf');
    const got = await page.evaluate(async () => {
      const digest = async (canvas) => {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const d = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
        return Array.from(d.slice(0, 8), (b) => b.toString(16).padStart(2, '0')).join('');
      };
      const shownDigests = async () => Promise.all(
        Array.from(document.querySelectorAll('#canvas-area .pdf-page-wrap canvas'), digest));
      const single = {};
      for (const n of [2, 3, 2, 4, 3]) {
        await renderPDFPage(n);
        const [d] = await shownDigests();
        (single[n] = single[n] || []).push(d);
      }
      state.spreadMode = true;
      await renderPDFPage(2);
      const spread23 = await shownDigests();
      await renderPDFPage(3);
      const spread34 = await shownDigests();
      return { single, spread23, spread34 };
    });
    assert.equal(new Set(got.single[2]).size, 1, 'page 2 drawn the same each time');
    assert.equal(new Set(got.single[3]).size, 1, 'page 3 drawn the same each time');
    assert.equal(new Set([got.single[2][0], got.single[3][0], got.single[4][0]]).size, 3, 'pages differ');
    assert.deepEqual(got.spread23, [got.single[2][0], got.single[3][0]]);
    assert.deepEqual(got.spread34, [got.single[3][0], got.single[4][0]]);
  });
});

// The first page does not wait for the book's text: a search typed before
// the text is read says so, and runs by itself once the text is there.
test('the first page is drawn before the text is read; a search meanwhile waits for the text', async () => {
  await withPage(async (page) => {
    const bytes = await fixtureBytes('pages-64.pdf');
    const got = await page.evaluate(async (b) => {
      const realExtract = window.extractPDFText;
      let release;
      const gate = new Promise((r) => { release = r; });
      window.extractPDFText = async (doc) => { await gate; return realExtract(doc); };
      loadFile(new File([new Uint8Array(b)], 'long.pdf'));
      for (let i = 0; i < 1000 && !document.querySelector('#canvas-area .pdf-page-wrap canvas'); i++) await new Promise((r) => setTimeout(r, 5));
      const early = { wraps: __shown().wraps, pending: state._pdfTextPending, text: state.fullText };
      doSearch('bravo57');
      early.count = document.getElementById('search-count').textContent;
      early.hits = state.searchResults.length;
      release();
      await window.__pdfLoad;
      return {
        early,
        late: {
          pending: state._pdfTextPending,
          count: document.getElementById('search-count').textContent,
          pages: state.searchResults.map((h) => h.approxPage),
          offsets: state.pdfPageOffsets.length,
          chapters: state.chapterTexts.length,
        },
        live: __liveKinds(),
      };
    }, bytes);
    assert.deepEqual(got.early, { wraps: [1], pending: true, text: '', count: 'still reading the text', hits: 0 });
    assert.deepEqual(got.late, { pending: false, count: '1 result found', pages: [57], offsets: 64, chapters: 11 });
    assert.deepEqual(got.live, ['PDFDocument']);
  });
});
