// Round-trips a 100 MiB book through book_save / book_load from the page of
// the real norva and prints the throughput each way and the extra peak memory
// of the host and of the web process.
//   xvfb-run -a dbus-run-session -- node bench/channel-bytes.mjs
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

import { startNorva } from '../tests/desktop/harness.mjs';

const SIZE = 100 * 1024 * 1024;

const kib = (pid, field) => {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : 0;
};
const childrenOf = (pid) => {
  try { return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split(/\s+/).filter(Boolean).map(Number); } catch { return []; }
};
const commOf = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

const s = await startNorva();
try {
  const [host] = s.driver.children();
  // The web process may run inside WebKit's sandbox launcher rather than as a
  // direct child: take the newest one, which belongs to this norva.
  const web = childrenOf(host).find((p) => commOf(p).startsWith('WebKitWebProces'))
    || Number(execFileSync('pgrep', ['-n', 'WebKitWebProces'], { encoding: 'utf8' }).trim());
  // The page's own buffer is made first, so only the channel's cost is measured.
  await s.run((n) => { window.__bench = new Uint8Array(n); for (let i = 0; i < n; i += 4096) window.__bench[i] = i & 255; }, SIZE);
  const before = { host: kib(host, 'VmRSS'), web: web ? kib(web, 'VmRSS') : 0 };
  const t = await s.run(async () => {
    const b = window.__bench;
    let t0 = performance.now();
    await invoke('book_save', { id: 'bench_book', bytes: b });
    const save = performance.now() - t0;
    t0 = performance.now();
    const back = await invoke('book_load', { id: 'bench_book' });
    const load = performance.now() - t0;
    if (back.length !== b.length || back[4096] !== b[4096]) throw new Error('bytes came back wrong');
    await invoke('book_delete', { id: 'bench_book' });
    return { save, load };
  });
  const peak = { host: kib(host, 'VmHWM'), web: web ? kib(web, 'VmHWM') : 0 };
  const mb = SIZE / 1e6;
  const extra = (k) => ((peak[k] - before[k]) * 1024) / SIZE;
  console.log(`book_save: ${(mb / (t.save / 1000)).toFixed(1)} MB/s (${t.save.toFixed(0)} ms for ${mb.toFixed(1)} MB)`);
  console.log(`book_load: ${(mb / (t.load / 1000)).toFixed(1)} MB/s (${t.load.toFixed(0)} ms)`);
  console.log(`extra peak memory: host ${extra('host').toFixed(2)}x, web process ${extra('web').toFixed(2)}x the book size`);
  console.log('targets: at least 200 MB/s each way; extra peak under 3x the book size');
} finally {
  await s.close();
}
