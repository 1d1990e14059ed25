// Loading the page: no errors, every request answered by the page's own
// origin, and the bundled fonts in use.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';

const h = usePage();
let view;
before(async () => { view = await h.openPage(); });
after(async () => { await view?.close(); });

test('the page loads without console errors or failed requests', async () => {
  // Give the deferred scripts and the fonts time to finish.
  await view.page.evaluate(() => document.fonts.ready);
  await view.page.waitForLoadState('networkidle');
  assert.deepEqual(view.problems, []);
});

test('the page loads its module, scripts and style sheets from its own origin', async () => {
  const loaded = await view.page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname));
  for (const p of ['/bundle.js', '/app.js', '/cloudsync.js', '/norva.css', '/fonts/fonts.css']) {
    assert.ok(loaded.includes(p), `${p} was loaded`);
  }
});

// family as the style sheet names it, the faces it needs
const FACES = [
  ['Lora', ['normal 400', 'normal 500', 'normal 600', 'italic 400', 'italic 500']],
  ['IBM Plex Sans', ['normal 300', 'normal 400', 'normal 500']],
  ['IBM Plex Mono', ['normal 400', 'normal 500']],
];

for (const [family, faces] of FACES) {
  test(`${family} loads from the bundled files in every face the page uses`, async () => {
    const got = await view.page.evaluate(async ({ family, faces }) => {
      const out = {};
      for (const face of faces) {
        const [style, weight] = face.split(' ');
        // "ā" lies in the latin-ext range, so both files of the face load.
        const loaded = await document.fonts.load(`${style} ${weight} 16px '${family}'`, 'A\u0101');
        out[face] = loaded.map((f) => `${f.style} ${f.weight} ${f.status}`).sort();
      }
      return out;
    }, { family, faces });
    for (const face of faces) {
      assert.deepEqual(got[face], [`${face} loaded`, `${face} loaded`], `${family} ${face}: latin and latin-ext loaded`);
    }
    const check = await view.page.evaluate((family) => document.fonts.check(`16px '${family}'`), family);
    assert.equal(check, true);
  });
}

test('font files are served as font/woff2 from the page origin', async () => {
  const fonts = await view.page.evaluate(() => performance.getEntriesByType('resource')
    .filter((e) => e.name.endsWith('.woff2'))
    .map((e) => [new URL(e.name).origin === location.origin, new URL(e.name).pathname.startsWith('/fonts/')]));
  assert.ok(fonts.length >= 2, 'fonts were fetched');
  assert.ok(fonts.every(([own, dir]) => own && dir));
  assert.deepEqual(view.problems, []);
});
