// Start-up time of norva beside a bare WebKitGTK window showing an empty
// page (bench/bare-window, built here as a bench-only target): from the
// exec of the program to its page's main script having run, as that script
// prints it through the web view's console (NORVA_CONSOLE=1 for norva), which WebKit
// writes to the standard error.
// "cold" is the first start in a fresh data directory (norva makes its
// database, store files and web data there), "warm" the later starts with
// the same directory; the two programs start by turns, so they share the
// machine's load. The accessibility bus is left out of both (GTK_A11Y=none):
// starting its service costs either program seconds on a loaded machine.
// Printed beside each: the part of it spent in the page, from the start of
// its navigation, and the time until the page's first frame after its main
// script had been drawn (norva lays its page out only once its main scripts
// have run). Target: warm norva within 1.5x the bare window.
// NORVA_B=<another norva binary> starts that one by turns with the two, as
// "norva-b", for a comparison of two builds in one sitting; RUNS sets the
// number of warm starts (7).
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- node bench/start-up.mjs
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = path.join(ROOT, 'build');
const WARM_RUNS = Number(process.env.RUNS || 7);

execFileSync('cmake', ['--build', BUILD, '--target', 'bench-bare-window', 'norva', '-j2'], { stdio: 'ignore' });
const PROGRAMS = {
  bare: path.join(BUILD, 'bench-bare-window'),
  norva: path.join(BUILD, 'norva'),
};
if (process.env.NORVA_B) PROGRAMS['norva-b'] = path.resolve(process.env.NORVA_B);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const now = () => performance.timeOrigin + performance.now();

// One start: milliseconds from the spawn to the page's own report.
function startOnce(program, home) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), NORVA_CONSOLE: '1', GTK_A11Y: 'none', NO_AT_BRIDGE: '1' };
    const t0 = now();
    const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let ran = null;
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    // WebKit writes the console to the standard error.
    const read = (chunk) => {
      out += chunk;
      const m = /main script ran at ([\d.]+) \(page from ([\d.]+)\)/.exec(out);
      const f = /first frame drawn at ([\d.]+)/.exec(out);
      if (m && f && ran === null) {
        ran = { total: Number(m[1]) - t0, page: Number(m[1]) - Number(m[2]), frame: Number(f[1]) - t0 };
        child.kill('SIGTERM');
      }
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
    child.on('exit', () => {
      clearTimeout(timer);
      if (ran === null) reject(new Error(`${program} never reported its main script and first frame: ${out.slice(-2000)}`));
      else resolve(ran);
    });
  });
}

console.log(`load average before: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
const homes = Object.fromEntries(Object.keys(PROGRAMS).map((k) => [k, mkdtempSync(path.join(os.tmpdir(), `norva-bench-start-${k}-`))]));
const times = Object.fromEntries(Object.keys(PROGRAMS).map((k) => [k, []]));
try {
  for (let i = 0; i <= WARM_RUNS; i++) {
    for (const [name, program] of Object.entries(PROGRAMS)) {
      times[name].push(await startOnce(program, homes[name]));
      await pause(1000);
    }
  }
} finally {
  for (const dir of Object.values(homes)) rmSync(dir, { recursive: true, force: true });
}
console.log(`load average after: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
const totals = Object.fromEntries(Object.entries(times).map(([k, runs]) => [k, runs.map((r) => r.total)]));
for (const name of Object.keys(PROGRAMS)) {
  const warm = times[name].slice(1);
  console.log(`${name}: cold ${totals[name][0].toFixed(0)} ms (page ${times[name][0].page.toFixed(0)}), ` +
    `warm median ${median(totals[name].slice(1)).toFixed(0)} ms (runs ${fmt(warm.map((r) => r.total))}; ` +
    `of which the page ${fmt(warm.map((r) => r.page))}); first frame: cold ${times[name][0].frame.toFixed(0)} ms, ` +
    `warm median ${median(warm.map((r) => r.frame)).toFixed(0)} ms`);
}
const ratio = (name, k) => (k === 'cold' ? totals[name][0] / totals.bare[0] : median(totals[name].slice(1)) / median(totals.bare.slice(1)));
for (const name of Object.keys(PROGRAMS).filter((n) => n !== 'bare')) {
  const frames = (n) => median(times[n].slice(1).map((r) => r.frame));
  console.log(`${name} / bare window: cold ${ratio(name, 'cold').toFixed(2)}x, warm ${ratio(name, 'warm').toFixed(2)}x (target: warm at most 1.5x); ` +
    `first frame warm ${(frames(name) / frames('bare')).toFixed(2)}x`);
}
