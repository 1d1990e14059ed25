// Colour themes: three sets of values for the same root properties, chosen by
// the root element's data-theme attribute.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';

const h = usePage();
let view;
before(async () => { view = await h.openPage(); });
after(async () => { await view?.close(); });

// property: [light, dark, sepia]; null means "as light".
const COLOURS = {
  '--ink': ['#1a1814', '#f0ede6', '#2a2018'],
  '--ink2': ['#3d3a34', '#ccc8be', null],
  '--ink3': ['#6b6760', '#908c84', null],
  '--ink4': ['#9b9892', '#5a5750', null],
  '--paper': ['#faf8f4', '#18160f', '#f5edd8'],
  '--paper2': ['#f2efe9', '#201e17', '#ede2c8'],
  '--paper3': ['#e8e4dc', '#2a2820', '#ddd4b8'],
  '--paper4': ['#d8d4cc', '#36332a', '#c8be9c'],
  '--gold': ['#b8860b', '#d4a030', null],
  '--gold-lt': ['#f0d080', '#705010', null],
  '--gold-dim': ['rgba(184,134,11,0.12)', 'rgba(212,160,48,0.15)', null],
  '--teal': ['#2a7d6f', '#4db8a8', null],
  '--teal-lt': ['#7ecdc0', '#1a5045', null],
  '--teal-dim': ['rgba(42,125,111,0.10)', 'rgba(77,184,168,0.12)', null],
  '--rose': ['#9b3a4a', '#d4758a', null],
  '--rose-lt': ['#e89aaa', '#5a1825', null],
  '--rose-dim': ['rgba(155,58,74,0.10)', 'rgba(212,117,138,0.12)', null],
  '--blue': ['#2a5a8f', '#6aaae0', null],
  '--blue-lt': ['#7aafd8', '#1a3a5a', null],
  '--blue-dim': ['rgba(42,90,143,0.10)', 'rgba(106,170,224,0.12)', null],
};

// How the theme is chosen: attribute value (undefined = attribute removed)
// and which column of the table applies.
const THEMES = [
  ['light (no attribute)', undefined, 0],
  ['light (empty attribute)', '', 0],
  ['dark', 'dark', 1],
  ['sepia', 'sepia', 2],
];

for (const [name, attr, column] of THEMES) {
  test(`colour properties of the ${name} theme`, async () => {
    const expectedLiterals = Object.fromEntries(Object.entries(COLOURS).map(([p, v]) => [p, v[column] ?? v[0]]));
    // Colours are resolved through a probe element, so equal colours compare
    // equal however they are written.
    const got = await view.page.evaluate(({ attr, expectedLiterals }) => {
      const root = document.documentElement;
      if (attr === undefined) root.removeAttribute('data-theme');
      else root.setAttribute('data-theme', attr);
      const probe = document.createElement('div');
      document.body.appendChild(probe);
      const resolve = (value) => {
        probe.style.color = '';
        probe.style.color = value;
        return getComputedStyle(probe).color;
      };
      const rows = Object.entries(expectedLiterals).map(([prop, literal]) => [prop, resolve(`var(${prop})`), resolve(literal)]);
      const body = getComputedStyle(document.body);
      const surfaces = [[body.backgroundColor, resolve('var(--paper2)')], [body.color, resolve('var(--ink)')]];
      probe.remove();
      return { rows, surfaces };
    }, { attr, expectedLiterals });
    const wrong = got.rows.filter(([, actual, expected]) => actual !== expected).map(([p, a, e]) => `${p}: ${a}, want ${e}`);
    assert.deepEqual(wrong, []);
    // The page itself follows the switch: background --paper2, text --ink.
    for (const [actual, expected] of got.surfaces) assert.equal(actual, expected);
  });
}

test('layout and type properties are the same in every theme', async () => {
  const LENGTHS = { '--sidebar-w': '240px', '--panel-w': '300px', '--header-h': '48px', '--status-h': '32px', '--radius': '8px', '--radius-sm': '5px' };
  const TEXTS = {
    '--font-ui': "'IBM Plex Sans', sans-serif",
    '--font-read': "'Lora', Georgia, serif",
    '--font-mono': "'IBM Plex Mono', monospace",
    '--trans': '0.15s ease',
  };
  const norm = (s) => s.trim().replace(/"/g, "'").replace(/\s*,\s*/g, ', ').replace(/\s+/g, ' ');
  for (const [, attr] of THEMES) {
    const got = await view.page.evaluate(({ attr, props }) => {
      const root = document.documentElement;
      if (attr === undefined) root.removeAttribute('data-theme');
      else root.setAttribute('data-theme', attr);
      const cs = getComputedStyle(root);
      return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
    }, { attr, props: [...Object.keys(LENGTHS), ...Object.keys(TEXTS)] });
    for (const [p, v] of Object.entries({ ...LENGTHS, ...TEXTS })) {
      assert.equal(norm(got[p]), norm(v), `${p} with data-theme=${attr}`);
    }
  }
});
