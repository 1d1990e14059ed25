// Library figures from the page of the real norva: the content hash of a
// 1 MiB and a 200 MiB book (it samples 68 KiB, so both should cost the same),
// and libPut / libGetAll over 500 records that each carry two 30 KB cover
// data URLs, as the library view reads them on every redraw. Then a library
// of 50,000 books, each with a real generated cover: a backup of 10,000 new
// books imported through the merge, the library view opened in each cover
// style (time to its first cards, with their covers, and the web process's
// memory), further batches drawn by scrolling, and libGetAll over all of it.
//   xvfb-run -a dbus-run-session -- node bench/library.mjs
import { startNorva } from '../tests/desktop/harness.mjs';
import { kib, webProcessOf } from './processes.mjs';

const s = await startNorva();
try {
  // A loaded machine may take longer than the driver's usual 30 s a script.
  await s.cmd('POST', '/timeouts', { script: 600000 });
  const timer = `window.__time = async (fn, runs) => {
    const t0 = performance.now();
    for (let i = 0; i < runs; i++) await fn();
    return (performance.now() - t0) / runs;
  };`;
  await s.run((code) => { (0, eval)(code); }, timer);
  const { hash1, hash200 } = await s.run(async () => {
    const small = new Uint8Array(1024 * 1024).fill(7).buffer;
    const large = new Uint8Array(200 * 1024 * 1024).fill(7).buffer;
    return { hash1: await window.__time(() => computeContentHash(small), 50), hash200: await window.__time(() => computeContentHash(large), 50) };
  });
  let put = 0;
  for (let batch = 0; batch < 5; batch++) {
    put += await s.run(async (from) => {
      const cover = 'data:image/jpeg;base64,' + 'A'.repeat(30000);
      let i = from;
      return window.__time(async () => {
        await libPut({ id: 'bench_' + i, name: 'Bench ' + i + '.pdf', title: 'Bench ' + i, size: i, lastOpened: i,
          cover, customCover: cover, subjects: ['One', 'Two'] });
        i += 1;
      }, 100);
    }, batch * 100) / 5;
  }
  const all = await s.run(() => window.__time(() => libGetAll(), 5));
  await s.run(() => libClear());
  const figures = { hash1, hash200, put, all };
  console.log(`computeContentHash, 1 MiB book:   ${figures.hash1.toFixed(2)} ms`);
  console.log(`computeContentHash, 200 MiB book: ${figures.hash200.toFixed(2)} ms`);
  console.log(`libPut, one record with two 30 KB covers: ${figures.put.toFixed(2)} ms`);
  console.log(`libGetAll, 500 such records: ${figures.all.toFixed(1)} ms`);
} finally {
  await s.close();
}

// In a norva of its own, so that its memory figures are its own.
const large = await startNorva();
try {
  await large.cmd('POST', '/timeouts', { script: 600000 });
  await largeLibrary(large);
} finally {
  await large.close();
}

async function largeLibrary(session) {
  const [host] = session.driver.children();
  const web = webProcessOf(host);

  const imported = await session.run(async () => {
    await coverFontReady();
    window.__cover = generateColorCover({ id: 'bench', name: 'Bench.txt', title: 'A Bench Book Of Some Length', fileType: 'txt' });
    const books = Array.from({ length: 10000 }, (_, i) => ({ id: 'import_' + i, name: 'Import ' + i + '.txt', title: 'Import ' + i,
      fileType: 'txt', size: i, addedAt: 1, lastOpened: 1700000000000 + i, cover: window.__cover }));
    const t0 = performance.now();
    const r = await applyNorvaData({ _norva: true, version: 3, books });
    return { ms: performance.now() - t0, books: r.books, cover: window.__cover.length };
  });
  console.log(`applyNorvaData, 10,000 new books with ${(imported.cover / 1024).toFixed(1)} KB covers: ${imported.ms.toFixed(0)} ms (${imported.books} added)`);

  // 40,000 more books; first none of the 50,000 has a stored cover (the
  // entries of a crafted backup need carry none), then every one has.
  await session.run(async () => {
    const db = await window.NorvaNative.Database.load('sqlite:norva.db');
    await db.execute(`WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39999)
      INSERT INTO library (id, name, title, file_type, size, added_at, last_opened)
      SELECT 'shelf_' || i, 'Shelf ' || i || '.txt', 'Shelf ' || i, 'txt', i, 1, 1800000000000 + i FROM n`, []);
    await db.execute('UPDATE library SET cover = NULL', []);
  });
  await openView(session, web, 'art', 'without stored covers');
  await session.run(async () => {
    const db = await window.NorvaNative.Database.load('sqlite:norva.db');
    await db.execute('UPDATE library SET cover = ?', [window.__cover]);
  });
  for (const mode of ['art', 'real']) await openView(session, web, mode, 'each with its stored cover');

  const every = await session.run(async () => {
    const t0 = performance.now();
    const n = (await libGetAll()).length;
    return { ms: performance.now() - t0, n };
  });
  console.log(`libGetAll, ${every.n} records with their covers: ${every.ms.toFixed(0)} ms; web process peak ${mib(kib(web, 'VmHWM'))}`);
}

function mib(k) {
  return (k / 1024).toFixed(0) + ' MiB';
}

// Opens the library view in a cover style: the time to its first cards
// (with their covers), the web process's memory before and after, and ten
// more batches drawn by scrolling.
async function openView(session, web, mode, what) {
  // Let the page settle, so the memory before the open is the page's own.
  await new Promise((r) => setTimeout(r, 2000));
  const before = kib(web, 'VmRSS');
  const open = await session.run(async (m) => {
    _coverMode = m;
    const t0 = performance.now();
    toggleLibrary();
    await renderLibrary();
    const ms = performance.now() - t0;
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return { ms, painted: performance.now() - t0, cards: document.querySelectorAll('#lib-content .lib-card').length,
      count: document.getElementById('lib-count').textContent };
  }, mode);
  const after = kib(web, 'VmRSS');
  console.log(`library view of ${open.count} ${what}, covers '${mode}': first ${open.cards} cards in ${open.ms.toFixed(0)} ms ` +
    `(painted at ${open.painted.toFixed(0)} ms); web process ${mib(before)} before, ${mib(after)} after`);
  const scrolled = await session.run(async () => {
    const body = document.getElementById('lib-body');
    const t0 = performance.now();
    for (let i = 0; i < 10; i++) {
      const n = document.querySelectorAll('#lib-content .lib-card').length;
      body.scrollTop = body.scrollHeight;
      while (document.querySelectorAll('#lib-content .lib-card').length === n) await new Promise((r) => setTimeout(r, 10));
    }
    await libCoversRead();
    return { ms: (performance.now() - t0) / 10, cards: document.querySelectorAll('#lib-content .lib-card').length };
  });
  console.log(`  ten more batches by scrolling: ${scrolled.ms.toFixed(0)} ms a batch, ${scrolled.cards} cards; web process ${mib(kib(web, 'VmRSS'))}`);
  await session.run(() => closeLibrary());
}
