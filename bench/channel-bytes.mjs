// Round-trips a 100 MiB and a 200 MiB book through book_save / book_load from
// the page of the real norva and prints the throughput each way, the extra
// peak memory of the host and of its web process, and whether the time grows
// in step with the size. Which way the bytes went (the web process
// extension's descriptors or the scheme's parcels) is printed too; set
// NORVA_BYTES_EXTENSION_DIR=/nonexistent to measure the scheme path. Last,
// a 100 MiB file handed to norva at launch is read through the file service,
// as an opened book is. Beside book_save (the median of three saves) stands
// its anchor: write + fsync of the same number of bytes from memory into a
// new file in the same kind of folder (the temporary folder the test
// profile lives in), by this process, also the median of three.
//   xvfb-run -a dbus-run-session -- node bench/channel-bytes.mjs
import { closeSync, fsyncSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startNorva } from '../tests/desktop/harness.mjs';
import { kib, webProcessOf } from './processes.mjs';

const MIB = 1024 * 1024;
const SIZES = [100 * MIB, 200 * MIB];

// One round trip of `size` bytes in a fresh norva, so every peak is its own.
async function roundTrip(size) {
  const s = await startNorva();
  try {
    // A slow path takes longer than the driver's usual 30 s for a script.
    await s.cmd('POST', '/timeouts', { script: 600000 });
    const [host] = s.driver.children();
    const web = webProcessOf(host);
    if (!web) throw new Error('the web process of this norva was not found');
    // The page's own buffer is made first, so only the channel's cost is measured.
    await s.run((n) => { window.__bench = new Uint8Array(n); for (let i = 0; i < n; i += 4096) window.__bench[i] = (i >> 12) & 255; }, size);
    const before = { host: kib(host, 'VmRSS'), web: kib(web, 'VmRSS') };
    const t = await s.run(async () => {
      const b = window.__bench;
      // Three saves, the later two over the book the one before saved, as
      // the anchor's median of three.
      const saves = [];
      for (let i = 0; i < 3; i++) {
        const t0 = performance.now();
        await invoke('book_save', { id: 'bench_book', bytes: b });
        saves.push(performance.now() - t0);
      }
      const save = [...saves].sort((x, y) => x - y)[1];
      // The loaded copy lives only inside this step, so it can be freed
      // before the delete.
      const load = await (async () => {
        const t1 = performance.now();
        const back = await invoke('book_load', { id: 'bench_book' });
        const ms = performance.now() - t1;
        for (let i = 0; i < b.length; i += 4096) if (back[i] !== b[i]) throw new Error(`bytes came back wrong at ${i}`);
        if (back.length !== b.length) throw new Error('bytes came back of another length');
        return ms;
      })();
      await invoke('book_delete', { id: 'bench_book' });
      return { save, load, byFd: window.__NORVA_SHELL__.bytesByFd };
    });
    const peak = { host: kib(host, 'VmHWM'), web: kib(web, 'VmHWM') };
    const extra = (k) => ((peak[k] - before[k]) * 1024) / size;
    return { ...t, host: extra('host'), web: extra('web') };
  } finally {
    await s.close();
  }
}

// Milliseconds to write `size` bytes already in memory into a new file and
// sync it to disk, median of three.
function writeAndSync(size) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'norva-bench-anchor-'));
  const times = [];
  try {
    for (let i = 0; i < 3; i++) {
      const buf = Buffer.alloc(size, i + 1);
      const file = path.join(dir, `book-${i}`);
      const t0 = performance.now();
      const fd = openSync(file, 'w');
      for (let off = 0; off < size;) off += writeSync(fd, buf, off, size - off);
      fsyncSync(fd);
      closeSync(fd);
      times.push(performance.now() - t0);
      rmSync(file);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return [...times].sort((a, b) => a - b)[1];
}

console.log(`load average before: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
const rows = [];
for (const size of SIZES) {
  const r = await roundTrip(size);
  rows.push({ size, ...r });
  const mb = size / 1e6;
  const anchor = writeAndSync(size);
  console.log(`${size / MIB} MiB (${r.byFd ? 'extension' : 'scheme'}): ` +
    `host->page ${(mb / (r.load / 1000)).toFixed(0)} MB/s (${r.load.toFixed(0)} ms), ` +
    `page->host ${(mb / (r.save / 1000)).toFixed(0)} MB/s (${r.save.toFixed(0)} ms) beside write + fsync ` +
    `${(mb / (anchor / 1000)).toFixed(0)} MB/s (${anchor.toFixed(0)} ms), ${(anchor / r.save).toFixed(2)}x of it; ` +
    `extra peak memory host ${r.host.toFixed(2)}x, web process ${r.web.toFixed(2)}x the book`);
}
// A handed file, as the page reads an opened book: stat, then the bytes.
// Named as a comic so that it is taken at launch; it is none, so the page's
// own attempt to open it ends quickly.
async function handedRead(size) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'norva-bench-handed-'));
  const file = path.join(dir, 'handed.cbz');
  writeFileSync(file, Buffer.alloc(size, 7));
  const s = await startNorva({ args: [file] });
  try {
    await s.cmd('POST', '/timeouts', { script: 600000 });
    await new Promise((r) => setTimeout(r, 2000));
    return await s.run(async (p) => {
      const t0 = performance.now();
      await window.__NORVA_SHELL__.call('fs', 'stat', { path: p });
      const bytes = await window.__NORVA_SHELL__.call('fs', 'read_file', { path: p });
      const ms = performance.now() - t0;
      if (bytes.length !== 100 * 1024 * 1024) throw new Error('the handed file came back of another length');
      return ms;
    }, file);
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

const handedMs = await handedRead(100 * MIB);
console.log(`handed 100 MiB file read by the page: ${handedMs.toFixed(0)} ms (${(100 * MIB / 1e6 / (handedMs / 1000)).toFixed(0)} MB/s)`);
const [a, b] = rows;
console.log(`time ratio ${b.size / MIB} MiB / ${a.size / MIB} MiB (2.0 is linear): ` +
  `host->page ${(b.load / a.load).toFixed(2)}, page->host ${(b.save / a.save).toFixed(2)}`);
console.log(`load average after: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
console.log('targets: host->page at least 1 GB/s, page->host at least 400 MB/s and at least 0.85x write + fsync at 100 MiB, extra peak at most 1.5x the book in each process, time linear in size');
