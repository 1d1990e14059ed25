// Library figures from the page of the real norva: the content hash of a
// 1 MiB and a 200 MiB book (it samples 68 KiB, so both should cost the same),
// and libPut / libGetAll over 500 records that each carry two 30 KB cover
// data URLs, as the library view reads them on every redraw.
//   xvfb-run -a dbus-run-session -- node bench/library.mjs
import { startNorva } from '../tests/desktop/harness.mjs';

const s = await startNorva();
try {
  // Each step is its own script: the driver gives one script 30 s at most.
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
