// The page skeleton: every region exists from the start, in its place.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';

const h = usePage();
let view;
// A returning reader: the first-run tip would otherwise show in the notice
// while the idle layers are looked at, and the sample offer in the empty view.
const returningReader = (page) => page.addInitScript(() => {
  try {
    localStorage.setItem('norva_seen', '1');
    localStorage.setItem('norva_seen_sample', '1');
  } catch (_) { /* frames without storage */ }
});
before(async () => { view = await h.openPage({ motion: true, beforeLoad: returningReader }); });
after(async () => { await view?.close(); });

const ids = (sel) => view.page.$$eval(sel, (els) => els.map((e) => e.id));

test('head holds charset, viewport, title, fonts, bundle, the main scripts asked for early and style sheet in that order', async () => {
  const head = await view.page.$$eval('head > *', (els) => els.map((e) => {
    const a = (n) => e.getAttribute(n);
    switch (e.tagName) {
      case 'META': return a('charset') ? `meta charset=${a('charset')}` : `meta ${a('name')}=${a('content')}`;
      case 'TITLE': return `title ${e.textContent}`;
      case 'LINK': return `link ${a('rel')} ${a('href')}`;
      case 'SCRIPT': return `script ${a('type')} ${a('src')}`;
      default: return e.tagName.toLowerCase();
    }
  }).filter((s) => !s.startsWith('link modulepreload')));
  assert.deepEqual(head, [
    'meta charset=UTF-8',
    'meta viewport=width=device-width, initial-scale=1.0',
    'title Norva Reader',
    'link stylesheet /fonts/fonts.css',
    'script module /bundle.js',
    'link preload /app.js',
    'link preload /cloudsync.js',
    'link stylesheet /norva.css',
  ]);
});

test('body ends with the main script and then the cloud-sync script, added by the module to run in order', async () => {
  const tail = await view.page.$$eval('body > *', (els) => els.slice(-2).map((e) => [e.tagName, e.getAttribute('src'), e.async]));
  assert.deepEqual(tail, [['SCRIPT', '/app.js', false], ['SCRIPT', '/cloudsync.js', false]]);
});

test('the frame holds its regions in order', async () => {
  assert.deepEqual(await ids('#app > *'), ['reading-bar', 'header', 'toolbar', 'statusbar', 'tab-strip', 'main']);
  assert.deepEqual(await ids('#main > *'), ['sidebar', 'canvas-area', 'panel']);
});

test('header controls stand left to right with their tips', async () => {
  const expected = [
    ['#hamburger-btn', 'Contents (sidebar)'],
    ['#logo', null],
    ['#open-btn', 'Open a book'],
    ['#file-input', null],
    ['#palette-btn', 'Command palette (⌘K · Ctrl+K)'],
    ['#library-btn', 'Your library'],
    ['#reading-mode-btn', 'Reading mode'],
    ['#btn-add-lib', 'Save to library'],
    ['#book-title', null],
    ['#panel-btn', 'Toggle analysis panel'],
    ['#menu-btn', 'Menu'],
  ];
  const seen = await view.page.evaluate((sels) => {
    const all = [...document.querySelectorAll('#header *')];
    return sels.map((s) => {
      const el = document.querySelector(`#header ${s}`);
      return el ? [all.indexOf(el), el.getAttribute('data-tip')] : [-1, null];
    });
  }, expected.map(([s]) => s));
  for (const [i, [sel, tip]] of expected.entries()) {
    assert.ok(seen[i][0] >= 0, `${sel} is in the header`);
    assert.equal(seen[i][1], tip, `tip of ${sel}`);
    if (i > 0) assert.ok(seen[i][0] > seen[i - 1][0], `${sel} comes after ${expected[i - 1][0]}`);
  }
  assert.ok(await view.page.$('#menu-btn + #app-menu'), 'the menu hangs right under its button');
});

test('header texts and first states', async () => {
  const s = await view.page.evaluate(() => {
    const q = (sel) => document.querySelector(sel);
    const shown = (sel) => q(sel).getClientRects().length > 0;
    return {
      logo: q('#logo').textContent,
      logoStyle: [getComputedStyle(q('#logo')).fontStyle, getComputedStyle(q('#logo')).fontSize],
      title: q('#book-title').textContent,
      titleTip: q('#book-title').title,
      palette: q('#palette-btn').textContent.trim(),
      paletteFont: getComputedStyle(q('#palette-btn .kbd')).fontFamily,
      library: q('#library-btn').textContent.trim(),
      libCount: !!q('#library-btn #lib-count'),
      save: q('#btn-add-lib').textContent.trim(),
      saveShown: shown('#btn-add-lib'),
      fileInputShown: shown('#file-input'),
      accept: q('#file-input').accept,
      type: q('#file-input').type,
    };
  });
  assert.equal(s.logo, 'Norva');
  assert.deepEqual(s.logoStyle, ['italic', '18px']);
  assert.equal(s.title, 'Drop a book to begin');
  assert.equal(s.titleTip, 'Open command palette (⌘K)');
  assert.equal(s.palette, '⌘K');
  assert.match(s.paletteFont, /IBM Plex Mono/);
  assert.match(s.library, /^Library/);
  assert.ok(s.libCount);
  assert.equal(s.save, 'Save');
  assert.equal(s.saveShown, false, 'Save is hidden until a book is open');
  assert.equal(s.type, 'file');
  assert.equal(s.fileInputShown, false, 'the file input is never displayed');
  assert.equal(s.accept, '.pdf,.epub,.txt,.doc,.docx,.mobi,.azw,.azw3,.fb2,.cbz,.html,.htm,.md');
});

test('regions carry their named parts', async () => {
  const table = [
    ['#reading-bar', ['#reading-strip']],
    ['#toolbar', ['#page-input', '#page-total', '#pdf-view-controls', '#zoom-val', '#spread-btn', '#type-drawer-btn', '#type-drawer', '#annotation-btns', '#tts-btn']],
    ['#statusbar', ['#progress-bar']],
    ['#sidebar', ['#toc-list', '#sessions-section', '#reading-pace-section']],
    ['#canvas-area', ['#drop-zone', '#epub-container', '#txt-viewer']],
    ['#panel', ['#ptab-overview', '#ptab-themes', '#ptab-words', '#ptab-entities', '#ptab-notes', '#stat-bar']],
    ['#stat-bar', ['#stat-pct', '#stat-words', '#stat-grade']],
    ['#header', ['#app-menu', '#menu-theme-label', '#menu-save-lib', '#menu-export', '#menu-export-nrv', '#menu-download', '#menu-print', '#menu-share',
      '#book-storage-row', '#book-store-local', '#book-store-locate', '#cover-art-btn', '#cover-real-btn', '#def-store-local', '#def-store-locate',
      '#strip-toggle-on', '#strip-toggle-off', '#hl-style-fill', '#hl-style-line', '#hl-style-over', '#hl-style-box']],
  ];
  for (const [region, parts] of table) {
    const missing = await view.page.$$eval(parts.map((p) => `${region} ${p}`).join(','), (els, want) => {
      const got = new Set(els.map((e) => '#' + e.id));
      return want.filter((w) => !got.has(w));
    }, parts);
    assert.deepEqual(missing, [], `${region} lacks ${missing.join(', ')}`);
  }
  const texts = await view.page.evaluate(() => ({
    exit: [...document.querySelectorAll('#reading-bar button')].map((b) => [b.textContent.trim(), b.title]),
    pageTotal: document.getElementById('page-total').textContent,
    zoom: document.getElementById('zoom-val').textContent,
    sidebarHead: document.querySelector('#sidebar').textContent.includes('Contents'),
    panelHead: document.querySelector('.panel-header-row').textContent.replace(/\s+/g, ' ').trim(),
    themeLabel: document.getElementById('menu-theme-label').textContent,
  }));
  assert.deepEqual(texts.exit, [['Exit reading mode', 'Exit reading mode (Esc)']]);
  assert.equal(texts.pageTotal, '/ —');
  assert.equal(texts.zoom, '100%');
  assert.ok(texts.sidebarHead);
  assert.equal(texts.panelHead, 'Analysis Re-run');
  assert.equal(texts.themeLabel, 'Theme: Light');
});

test('regions that wait for a book or a mode start hidden', async () => {
  const shown = await view.page.evaluate(() => Object.fromEntries(
    ['reading-bar', 'tab-strip', 'pdf-view-controls', 'type-drawer', 'app-menu', 'epub-container', 'txt-viewer', 'reading-pace-section', 'drop-zone', 'header', 'toolbar', 'statusbar', 'sidebar', 'panel']
      .map((id) => [id, document.getElementById(id).getClientRects().length > 0]),
  ));
  assert.deepEqual(shown, {
    'reading-bar': false, 'tab-strip': false, 'pdf-view-controls': false, 'type-drawer': false, 'app-menu': false,
    'epub-container': false, 'txt-viewer': false, 'reading-pace-section': false,
    'drop-zone': true, header: true, toolbar: true, statusbar: true, sidebar: true, panel: true,
  });
});

test('analysis panel has five tabs in order with only Overview showing', async () => {
  const tabs = await view.page.$$eval('#panel .ptab', (els) => els.map((e) => [e.textContent.trim(), e.classList.contains('active'), e.getAttribute('onclick')]));
  assert.deepEqual(tabs, [
    ['Overview', true, "switchPTab('overview', this)"],
    ['Themes', false, "switchPTab('themes', this)"],
    ['Words', false, "switchPTab('words', this)"],
    ['Entities', false, "switchPTab('entities', this)"],
    ['Notes', false, "switchPTab('notes', this)"],
  ]);
  const displayed = await view.page.$$eval('[id^="ptab-"]', (els) => els.filter((e) => e.getClientRects().length > 0).map((e) => e.id));
  assert.deepEqual(displayed, ['ptab-overview']);
});

test('empty view offers the nine formats and "Open any file"', async () => {
  const zone = await view.page.evaluate(() => {
    const z = document.getElementById('drop-zone');
    return {
      line: z.textContent.includes('Drop a book to read'),
      fmts: [...z.querySelectorAll('.fmt-btn')].map((b) => {
        const m = /^openFileOfType\('([^']*)',\s*'([^']*)'\)$/.exec(b.getAttribute('onclick'));
        return [b.textContent.trim(), m && m[1]];
      }),
      any: [...z.querySelectorAll('button:not(.fmt-btn)')].map((b) => [b.textContent.trim(), b.getAttribute('onclick')]),
    };
  });
  assert.ok(zone.line);
  assert.deepEqual(zone.fmts, [
    ['PDF', '.pdf'],
    ['EPUB', '.epub'],
    ['MOBI', '.mobi,.azw,.azw3'],
    ['FB2', '.fb2'],
    ['CBZ', '.cbz'],
    ['TXT', '.txt'],
    ['DOCX', '.doc,.docx'],
    ['HTML', '.html,.htm'],
    ['MD', '.md'],
  ]);
  assert.deepEqual(zone.any, [['Open any file', 'openFileFromButton()']]);
});

test('floating layers follow the frame and none covers it at start', async () => {
  const layers = [
    'loading', 'loading-bar', 'loading-msg', 'export-modal', 'norva-backup-modal', 'cloud-sync-section', 'norva-help-modal',
    'resumption-card', 'save-prompt-backdrop', 'save-prompt', 'concordance-modal', 'entity-page', 'xsearch-modal',
    'tag-prompt', 'library-modal', 'palette-backdrop', 'palette', 'sel-toolbar', 'word-tooltip', 'notif', 'tts-bar',
    'search-box', 'search-results', 'share-modal', 'nrv-sandbox-banner',
  ];
  const placement = await view.page.evaluate((list) => {
    const app = document.getElementById('app');
    return list.map((id) => {
      const el = document.getElementById(id);
      if (!el) return [id, 'missing'];
      if (app.contains(el) || !(app.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING)) return [id, 'not after the frame'];
      return [id, 'ok'];
    }).filter(([, v]) => v !== 'ok');
  }, layers);
  assert.deepEqual(placement, []);

  const canvases = await view.page.$$eval('body > canvas', (els) => els.map((c) => c.getClientRects().length));
  assert.deepEqual(canvases, [0, 0], 'two hidden chart canvases');

  // Every point of the window must reach the frame, not an idle layer.
  const blocked = await view.page.evaluate(() => {
    const app = document.getElementById('app');
    const out = [];
    for (const fx of [0.05, 0.5, 0.95]) {
      for (const fy of [0.02, 0.5, 0.97]) {
        const x = Math.round(innerWidth * fx);
        const y = Math.round(innerHeight * fy);
        const hit = document.elementFromPoint(x, y);
        if (!app.contains(hit)) out.push(`${x},${y} -> ${hit && (hit.id || hit.className || hit.tagName)}`);
      }
    }
    return out;
  });
  assert.deepEqual(blocked, []);
});

test('loading overlay and notice are idle: transparent and click-through', async () => {
  const s = await view.page.evaluate(() => ['loading', 'notif'].map((id) => {
    const cs = getComputedStyle(document.getElementById(id));
    return [id, cs.opacity, cs.pointerEvents, cs.position, cs.zIndex];
  }));
  assert.deepEqual(s, [['loading', '0', 'none', 'fixed', '500'], ['notif', '0', 'none', 'fixed', '400']]);
  const texts = await view.page.evaluate(() => [document.querySelector('#loading .loading-logo').textContent, document.getElementById('loading-msg').textContent]);
  assert.deepEqual(texts, ['Norva', 'Opening file…']);
});

const ICONS = ['ico-open', 'ico-sidebar', 'ico-panel', 'ico-zoom-in', 'ico-zoom-out', 'ico-fit', 'ico-prev', 'ico-next', 'ico-search',
  'ico-bookmark', 'ico-type', 'ico-download', 'ico-spread', 'ico-moon', 'ico-sun', 'ico-close', 'ico-reading'];

test('icon sprite holds the seventeen symbols and every icon in use exists', async () => {
  const sprite = await view.page.evaluate(() => {
    const svg = document.getElementById('icon-sprite');
    const r = svg.getBoundingClientRect();
    return {
      size: [r.width, r.height],
      symbols: [...svg.querySelectorAll('symbol')].map((s) => [s.id, s.getAttribute('viewBox')]),
      used: [...document.querySelectorAll('use')].map((u) => u.getAttribute('href')),
    };
  });
  assert.deepEqual(sprite.size, [0, 0], 'the sprite takes no room');
  assert.deepEqual(sprite.symbols, ICONS.map((n) => [n, '0 0 16 16']));
  const unknown = sprite.used.filter((href) => !ICONS.includes(href.replace(/^#/, '')));
  assert.deepEqual(unknown, []);
  assert.ok(sprite.used.length > 0);
});

test('every sprite icon is an outline drawn in the current text colour', async () => {
  // Each symbol is rendered on its own with the text colour set to pure red:
  // whatever it paints must be red, and an outline leaves most of its box empty.
  const results = await view.page.evaluate(async (names) => {
    const SIZE = 32;
    const out = {};
    for (const id of names) {
      const sym = document.getElementById(id);
      const attrs = [...sym.attributes].filter((a) => !['id', 'viewBox'].includes(a.name)).map((a) => `${a.name}="${a.value}"`).join(' ');
      const markup = `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="${sym.getAttribute('viewBox')}" style="color:rgb(255,0,0)"><g ${attrs}>${sym.innerHTML}</g></svg>`;
      const img = new Image();
      img.src = 'data:image/svg+xml,' + encodeURIComponent(markup);
      await img.decode();
      const ctx = Object.assign(document.createElement('canvas'), { width: SIZE, height: SIZE }).getContext('2d');
      ctx.drawImage(img, 0, 0, SIZE, SIZE);
      const px = ctx.getImageData(0, 0, SIZE, SIZE).data;
      let painted = 0;
      let offColour = 0;
      for (let i = 0; i < px.length; i += 4) {
        if (px[i + 3] === 0) continue;
        painted++;
        if (px[i + 3] > 200 && (px[i] < 200 || px[i + 1] > 40 || px[i + 2] > 40)) offColour++;
      }
      out[id] = { share: painted / (SIZE * SIZE), offColour };
    }
    return out;
  }, ICONS);
  for (const id of ICONS) {
    const r = results[id];
    assert.ok(r.share > 0.02, `${id} draws something (${r.share})`);
    assert.ok(r.share < 0.5, `${id} is an outline, not a filled shape (${r.share})`);
    assert.equal(r.offColour, 0, `${id} paints only in the text colour`);
  }
});
