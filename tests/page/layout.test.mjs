// Layout of the frame: fixed heights, a page that never scrolls, the collapsed
// states, the narrow-window rules and the tips.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';

const h = usePage();
let view;
before(async () => { view = await h.openPage(); });
after(async () => { await view?.close(); });

// One page, resized like a window: the layout must follow without a reload.
async function open(width, height = 700) {
  await view.page.setViewportSize({ width, height });
  await view.page.mouse.move(0, height - 1);
  return view.page;
}

// Geometry of the regions, with panel classes applied first.
function measure(page, classes = []) {
  return page.evaluate((classes) => {
    const panel = document.getElementById('panel');
    panel.classList.remove('collapsed', 'panel-mobile-open');
    panel.classList.add(...classes);
    const box = (id) => {
      const el = document.getElementById(id);
      const cs = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      return {
        shown: el.getClientRects().length > 0 && cs.visibility !== 'hidden',
        left: r.left, right: r.right, top: r.top, height: r.height, width: r.width,
        position: cs.position, zIndex: cs.zIndex, opacity: cs.opacity, shadow: cs.boxShadow,
      };
    };
    return { sidebar: box('sidebar'), panel: box('panel'), canvas: box('canvas-area'), vw: innerWidth, vh: innerHeight };
  }, classes);
}

test('frame fills the window with fixed-height bars and never scrolls', async () => {
  const page = await open(1200, 760);
  const m = await page.evaluate(() => {
    const hgt = (id) => document.getElementById(id).getBoundingClientRect().height;
    const se = document.scrollingElement;
    // Content far taller than the window must scroll inside its region only.
    const filler = document.createElement('div');
    filler.style.height = '5000px';
    document.getElementById('toc-list').appendChild(filler);
    const out = {
      app: hgt('app'), header: hgt('header'), toolbar: hgt('toolbar'), statusbar: hgt('statusbar'), main: hgt('main'),
      pageScrolls: se.scrollHeight > innerHeight || document.body.scrollHeight > innerHeight,
      tocScrolls: document.getElementById('toc-list').scrollHeight > document.getElementById('toc-list').clientHeight,
      zHeader: getComputedStyle(document.getElementById('header')).zIndex,
      body: (({ fontSize, lineHeight, fontFamily, overflow }) => ({ fontSize, lineHeight, fontFamily, overflow }))(getComputedStyle(document.body)),
      boxSizing: getComputedStyle(document.getElementById('drop-zone')).boxSizing,
    };
    filler.remove();
    return out;
  });
  assert.equal(m.app, 760);
  assert.equal(m.header, 48);
  assert.equal(m.toolbar, 40);
  assert.equal(m.statusbar, 2);
  assert.equal(m.main, 760 - 48 - 40 - 2, 'main takes the rest');
  assert.equal(m.pageScrolls, false);
  assert.equal(m.tocScrolls, true);
  assert.equal(m.zHeader, '50');
  assert.deepEqual(m.body, { fontSize: '14px', lineHeight: '21px', fontFamily: "\"IBM Plex Sans\", sans-serif", overflow: 'hidden' });
  assert.equal(m.boxSizing, 'border-box');
});

test('header buttons follow the shared measures', async () => {
  const page = await open(1200);
  const m = await page.evaluate(() => {
    const r = (sel) => { const b = document.querySelector(sel).getBoundingClientRect(); return [b.width, b.height]; };
    const cs = getComputedStyle(document.getElementById('open-btn'));
    return {
      open: [r('#open-btn')[1], cs.paddingLeft, cs.paddingRight, cs.fontSize],
      icon: r('#panel-btn'),
      glyph: r('#panel-btn svg'),
      sep: r('.hdr-sep'),
    };
  });
  assert.deepEqual(m.open, [30, '10px', '10px', '12.5px']);
  assert.deepEqual(m.icon, [30, 30]);
  assert.deepEqual(m.glyph, [15, 15]);
  assert.deepEqual(m.sep, [1, 20]);
});

test('collapsed sidebar and panel take no width and are transparent', async () => {
  const page = await open(1200);
  const m = await page.evaluate(() => {
    const s = document.getElementById('sidebar');
    const p = document.getElementById('panel');
    s.classList.add('collapsed');
    p.classList.add('collapsed');
    const out = [s, p].map((el) => [el.getBoundingClientRect().width, getComputedStyle(el).opacity]);
    out.push(document.getElementById('canvas-area').getBoundingClientRect().width);
    s.classList.remove('collapsed');
    p.classList.remove('collapsed');
    return out;
  });
  assert.deepEqual(m, [[0, '0'], [0, '0'], 1200]);
});

// width, panel classes, and what must hold
const NARROW = [
  { width: 1200, classes: [], sidebar: 240, panel: 'column', panelWidth: 300 },
  { width: 1200, classes: ['panel-mobile-open'], sidebar: 240, panel: 'column', panelWidth: 300 },
  { width: 901, classes: [], sidebar: 240, panel: 'column', panelWidth: 300 },
  { width: 900, classes: [], sidebar: 200, panel: 'hidden' },
  { width: 850, classes: [], sidebar: 200, panel: 'hidden' },
  { width: 850, classes: ['panel-mobile-open'], sidebar: 200, panel: 'overlay', panelWidth: 320 },
  { width: 850, classes: ['collapsed', 'panel-mobile-open'], sidebar: 200, panel: 'overlay', panelWidth: 320 },
  { width: 600, classes: [], sidebar: 'hidden', panel: 'hidden' },
  { width: 500, classes: [], sidebar: 'hidden', panel: 'hidden' },
  { width: 340, classes: ['panel-mobile-open'], sidebar: 'hidden', panel: 'overlay', panelWidth: 306 },
];

for (const row of NARROW) {
  test(`window ${row.width} px wide, panel ${row.classes.join('+') || 'plain'}`, async () => {
    const page = await open(row.width);
    const m = await measure(page, row.classes);
    if (row.sidebar === 'hidden') assert.equal(m.sidebar.shown, false, 'sidebar hidden');
    else {
      assert.equal(m.sidebar.shown, true, 'sidebar shown');
      assert.equal(m.sidebar.width, row.sidebar, 'sidebar width');
    }
    if (row.panel === 'hidden') {
      assert.equal(m.panel.shown, false, 'panel hidden');
      assert.equal(m.canvas.right, m.vw, 'the reading area reaches the right edge');
    } else if (row.panel === 'column') {
      assert.equal(m.panel.shown, true);
      assert.equal(m.panel.position, 'static', 'panel sits in the row');
      assert.equal(m.panel.width, row.panelWidth);
      assert.equal(m.panel.right, m.vw);
      assert.equal(m.canvas.right, m.panel.left, 'the reading area ends where the panel begins');
    } else {
      assert.equal(m.panel.shown, true, 'overlay shown');
      assert.equal(m.panel.position, 'fixed');
      assert.equal(m.panel.zIndex, '300');
      assert.equal(m.panel.opacity, '1');
      assert.equal(m.panel.width, row.panelWidth, 'min(320px, 90vw)');
      assert.equal(m.panel.right, m.vw, 'on the right edge');
      assert.deepEqual([m.panel.top, m.panel.height], [0, m.vh], 'full height');
      assert.notEqual(m.panel.shadow, 'none');
      assert.equal(m.canvas.right, m.vw, 'the reading area keeps its width under the overlay');
    }
  });
}

test('the overlay lies above the frame', async () => {
  const page = await open(850);
  const hit = await page.evaluate(() => {
    document.getElementById('panel').classList.add('panel-mobile-open');
    const el = document.elementFromPoint(innerWidth - 20, 20);
    return document.getElementById('panel').contains(el);
  });
  assert.equal(hit, true, 'the overlay covers the header at the right edge');
});

test('a tip shows its text below the element on hover, never catching the pointer', async () => {
  const page = await open(1200);
  const cases = [['#hamburger-btn', 'Contents (sidebar)'], ['#open-btn', 'Open a book'], ['#menu-btn', 'Menu']];
  for (const [sel, text] of cases) {
    const before = await page.$eval(sel, (el) => getComputedStyle(el, '::after').content);
    assert.equal(before, 'none', `${sel}: no tip before hovering`);
    await page.hover(sel);
    const tip = await page.$eval(sel, (el) => {
      const cs = getComputedStyle(el, '::after');
      const probe = document.createElement('div');
      document.body.appendChild(probe);
      const colour = (v) => { probe.style.color = v; return getComputedStyle(probe).color; };
      const out = {
        content: cs.content, fontSize: cs.fontSize, whiteSpace: cs.whiteSpace, zIndex: cs.zIndex, pointerEvents: cs.pointerEvents,
        position: cs.position, top: parseFloat(cs.top), height: el.getBoundingClientRect().height,
        color: cs.color === colour('var(--paper)'), background: cs.backgroundColor === colour('var(--ink)'),
      };
      probe.remove();
      return out;
    });
    assert.equal(tip.content, JSON.stringify(text), `${sel}: tip text`);
    assert.deepEqual(
      [tip.fontSize, tip.whiteSpace, tip.zIndex, tip.pointerEvents, tip.position, tip.color, tip.background],
      ['11px', 'nowrap', '999', 'none', 'absolute', true, true],
      `${sel}: tip look`,
    );
    assert.equal(tip.top, tip.height + 6, `${sel}: 6 px below the element`);
  }
});

test('dragging files over the window tints the empty view with the dimmed accent', async () => {
  const page = await open(1200);
  const [plain, tinted, dim] = await page.evaluate(() => {
    const zone = document.getElementById('drop-zone');
    const bg = () => getComputedStyle(zone).backgroundColor;
    const a = bg();
    document.body.classList.add('drag-over');
    const b = bg();
    document.body.classList.remove('drag-over');
    const probe = document.createElement('div');
    probe.style.backgroundColor = 'var(--gold-dim)';
    document.body.appendChild(probe);
    const c = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return [a, b, c];
  });
  assert.notEqual(plain, tinted);
  assert.equal(tinted, dim);
});

test('the class hidden hides the empty view and fadein plays fadeIn once', async () => {
  const page = await open(1200);
  const m = await page.evaluate(() => {
    const noMotion = document.getElementById('test-no-motion');
    noMotion.disabled = true;
    const zone = document.getElementById('drop-zone');
    zone.classList.add('hidden');
    const hidden = zone.getClientRects().length === 0;
    zone.classList.remove('hidden');
    const el = document.createElement('div');
    el.className = 'fadein';
    document.body.appendChild(el);
    const cs = getComputedStyle(el);
    const out = { hidden, anim: [cs.animationName, cs.animationDuration, cs.animationIterationCount] };
    el.remove();
    const names = new Set();
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) if (rule instanceof CSSKeyframesRule) names.add(rule.name);
    }
    out.keyframes = ['fadeIn', 'spin'].filter((n) => names.has(n));
    noMotion.disabled = false;
    return out;
  });
  assert.equal(m.hidden, true);
  assert.deepEqual(m.anim, ['fadeIn', '0.25s', '1']);
  assert.deepEqual(m.keyframes, ['fadeIn', 'spin']);
});
