// Library renders in the "Art" cover style, in the page of the real norva:
// 1,000 books without stored covers, the library view rendered with every
// card drawn, first (each tile drawn) and again (the tiles reused), beside
// the same renders in the "Real" style, which draws no tile. The whole
// figure includes a frame per batch of cards; the time spent making tiles
// is counted apart.
//   xvfb-run -a dbus-run-session -- node bench/cover-art.mjs
import { startNorva } from '../tests/desktop/harness.mjs';

const BOOKS = 1000;
const s = await startNorva();
try {
  await s.cmd('POST', '/timeouts', { script: 600000 });
  await s.run(async (n) => {
    await coverFontReady();
    const db = await window.NorvaNative.Database.load('sqlite:norva.db');
    await db.execute(`WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < ?)
      INSERT INTO library (id, name, title, file_type, size, added_at, last_opened)
      SELECT 'art_' || i, 'Art ' || i || '.txt', 'A Book Called Art Number ' || i, 'txt', i, 1, 1700000000000 + i FROM k`, [n - 1]);
  }, BOOKS);
  // The start-up batch reads the stored cover style; let it run first.
  await new Promise((r) => setTimeout(r, 3000));
  for (const [mode, what] of [['real', 'first'], ['art', 'first'], ['art', 'again'], ['real', 'again']]) {
    const got = await s.run(async (m) => {
      setCoverMode(m);
      const real = window.__realTile || (window.__realTile = generateColorCover);
      let inTiles = 0;
      window.generateColorCover = (b) => {
        const t = performance.now();
        try { return real(b); } finally { inTiles += performance.now() - t; }
      };
      const t0 = performance.now();
      toggleLibrary();
      await renderLibrary();
      const firstMs = performance.now() - t0;
      const firstCards = document.querySelectorAll('#lib-content .lib-card').length;
      // Every card of the view, not only the first batch.
      const body = document.getElementById('lib-body');
      const cards = () => document.querySelectorAll('#lib-content .lib-card').length;
      let seen = -1;
      while (cards() !== seen) {
        seen = cards();
        body.scrollTop = body.scrollHeight;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
      const ms = performance.now() - t0;
      const drawn = cards();
      closeLibrary();
      window.generateColorCover = real;
      return { firstMs, firstCards, ms, drawn, inTiles };
    }, mode);
    console.log(`library view of ${BOOKS} books, covers '${mode}', ${what}: first ${got.firstCards} cards in ` +
      `${got.firstMs.toFixed(0)} ms, all ${got.drawn} in ${got.ms.toFixed(0)} ms, ` +
      `of which ${got.inTiles.toFixed(0)} ms making tiles`);
  }
} finally {
  await s.close();
}
