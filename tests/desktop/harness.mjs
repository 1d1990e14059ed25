// Drives the real norva binary through WebKitWebDriver. Every session gets a
// fresh profile (its own XDG folders) unless one is handed in, so tests never
// see each other's books or storage.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const NORVA_BIN = path.resolve(process.env.NORVA_BIN || path.join(ROOT, 'build', 'norva'));

export function freshProfile() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'norva-desktop-'));
  for (const d of ['data', 'config', 'cache', 'runtime']) mkdirSync(path.join(home, d), { recursive: true, mode: 0o700 });
  return home;
}

export function profileEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
  };
}

export const IDENTIFIER = 'com.quorrendal.norva-reader';
export const dataDir = (home) => path.join(home, 'data', IDENTIFIER);
export const configDir = (home) => path.join(home, 'config', IDENTIFIER);

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Session {
  constructor(base, id, driver, home) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.home = home;
  }

  async cmd(method, suffix, body) {
    const res = await fetch(`${this.base}/session/${this.id}${suffix}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${suffix}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  title() { return this.cmd('GET', '/title'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  url() { return this.cmd('GET', '/url'); }

  // Runs `fn` (a function) in the page with `args`; async functions are awaited.
  async run(fn, ...args) {
    // `invoke` is in scope for the test's function: the shell's command call.
    const script = `const done = arguments[arguments.length - 1];
      const invoke = (cmd, args) => window.__NORVA_SHELL__.invoke(cmd, args);
      Promise.resolve().then(() => (${fn.toString()})(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: true, v: v === undefined ? null : v }),
              (e) => done({ ok: false, e: typeof e === 'string' ? e : String(e && e.message || e), raw: typeof e }));`;
    const out = await this.cmd('POST', '/execute/async', { script, args });
    if (!out.ok) {
      const err = new Error(out.e);
      err.rejection = out.e;
      err.rejectionType = out.raw;
      throw err;
    }
    return out.v;
  }

  // Waits until `fn` answers something truthy in the page. A page whose
  // main script has not run yet (a loaded machine starts it late) answers
  // "Can't find variable": that is not an answer yet either.
  async waitFor(fn, { timeout = 10000, interval = 100 } = {}, ...args) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.run(fn, ...args);
      } catch (err) {
        if (!/Can't find variable/.test(err.message)) throw err;
        last = err.message;
        await sleep(interval);
        continue;
      }
      if (last) return last;
      await sleep(interval);
    }
    throw new Error(`timed out waiting for ${fn.toString().slice(0, 80)} (last: ${JSON.stringify(last)})`);
  }

  async close() {
    const pids = this.driver.children();
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' });
    } catch { /* the driver may already be gone */ }
    await this.driver.stop();
    const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
    for (const sig of ['SIGTERM', 'SIGKILL']) {
      for (let i = 0; i < 50 && pids.some(alive); i++) await sleep(100);
      for (const pid of pids.filter(alive)) { try { process.kill(pid, sig); } catch { /* it ended meanwhile */ } }
    }
  }
}

// Starts WebKitWebDriver with `driverArgs` and answers {base, driver} once it
// listens.
async function startDriver(env, driverArgs = []) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', ...driverArgs], {
    env,
    stdio: ['ignore', 'ignore', process.env.NORVA_TEST_VERBOSE ? 'inherit' : 'ignore'],
  });
  const driver = {
    // The norva processes the driver started (norva is single-instance, so a
    // lingering one would take over the next test's launch).
    children: () => {
      try {
        return execFileSync('pgrep', ['-P', String(proc.pid)], { encoding: 'utf8' }).split(/\s+/).filter(Boolean).map(Number);
      } catch { return []; }
    },
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve();
      proc.once('exit', resolve);
      proc.kill('SIGTERM');
      setTimeout(() => { try { proc.kill('SIGKILL'); } catch { /* it ended meanwhile */ } }, 3000).unref();
    }),
  };
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch { /* not listening yet */ }
    if (i > 100) {
      await driver.stop();
      throw new Error('WebKitWebDriver did not start');
    }
    await sleep(100);
  }
  return { base, driver };
}

// A session of the driver at `base` with these capabilities, once its page
// is ready: the bridge module has finished (it starts the main scripts
// last), the main script has run and the settings fill is over. A norva left
// running after a failed start would take over the next test's launch (it is
// single-instance), so a start that fails cleans up.
async function openSession(base, driver, home, alwaysMatch) {
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ capabilities: { alwaysMatch } }),
  });
  const json = await res.json();
  if (!res.ok) {
    await driver.stop();
    throw new Error(`could not start norva: ${JSON.stringify(json.value)}`);
  }
  const session = new Session(base, json.value.sessionId, driver, home);
  try {
    await session.waitFor(() => document.readyState === 'complete' && !!document.getElementById('app') &&
      typeof window.loadFile === 'function' &&
      !!window.NorvaNative && window.NorvaNative.preloadSettings.then(() => true), { timeout: 90000 });
  } catch (err) {
    await session.close();
    throw err;
  }
  return session;
}

// Starts WebKitWebDriver and through it norva, on the given (or a fresh) profile.
export async function startNorva({ home = freshProfile(), args = [] } = {}) {
  const { base, driver } = await startDriver(profileEnv(home));
  return openSession(base, driver, home, {
    'webkitgtk:browserOptions': { binary: NORVA_BIN, args: ['--automation', ...args] },
  });
}

// The driver ends its session when the web process behind the page dies. A
// second driver attaches to the norva still running, through the inspector
// server the first one started it with, and answers a session on the page
// the host loaded again. Closing it ends both drivers and norva.
export async function reattachNorva(s) {
  const pids = s.driver.children();
  const env = readFileSync(`/proc/${pids[0]}/environ`, 'utf8').split('\0');
  const server = env.find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='));
  if (!server) throw new Error('norva was started without an inspector server');
  const { base, driver } = await startDriver(profileEnv(s.home), [`--target=${server.slice(server.indexOf('=') + 1)}`]);
  const both = {
    children: () => pids,
    stop: () => Promise.all([driver.stop(), s.driver.stop()]),
  };
  return openSession(base, both, s.home, {});
}

// Every process below `pid`, found by walking down from it.
function descendants(pid) {
  let children = [];
  try {
    children = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split(/\s+/).filter(Boolean).map(Number);
  } catch { /* none */ }
  return children.flatMap((c) => [c, ...descendants(c)]);
}

const commandOf = (pid) => {
  try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]; } catch { return ''; }
};

// The web processes of the norva that session `s` runs.
export function webProcesses(s) {
  const [norva] = s.driver.children();
  return descendants(norva).filter((pid) => path.basename(commandOf(pid)) === 'WebKitWebProcess');
}

// Runs `norva` as a second launch against the same profile and waits for it
// to hand its arguments over and exit.
export function secondLaunch(home, args, { cwd } = {}) {
  return new Promise((resolve, reject) => {
    const p = spawn(NORVA_BIN, args, { env: profileEnv(home), cwd, stdio: 'ignore' });
    const timer = setTimeout(() => { p.kill('SIGKILL'); reject(new Error('second launch did not exit')); }, 15000);
    p.on('exit', (code) => { clearTimeout(timer); resolve(code); });
    p.on('error', reject);
  });
}

// Paths dropped on the window: a real drag cannot be made under Xvfb, so
// with --automation an application action feeds them through the same
// drop handling.
export function simulateDrop(paths) {
  execFileSync('gdbus', ['call', '--session', '--dest', 'com.quorrendal.norva-reader',
    '--object-path', '/com/quorrendal/norva_reader', '--method', 'org.gtk.Actions.Activate',
    'simulate-drop', `[<${JSON.stringify(paths).replace(/"/g, "'")}>]`, '{}'], { stdio: 'ignore' });
}

// Real key presses: the window gets the X input focus and XTEST types into
// it, as a keyboard would. (The web view's automation has no input of its
// own here.) Names are X key names: Right, Down, ctrl+f, L.
export function keys(...names) {
  keysEvery(30, ...names);
}

// The same, `ms` milliseconds apart.
export function keysEvery(ms, ...names) {
  norvaWindow();
  execFileSync('xdotool', ['key', '--delay', String(ms), ...names]);
}

// Real pointer input: XTEST moves the pointer and presses its first button
// in the window, as a mouse would. The web view fills the window, so page
// coordinates (CSS pixels at zoom 1) are window coordinates. A drag presses
// at the first point, moves in steps to the second and releases there.
// The main window: of the shown windows named "Norva" (the toolkit names
// its short-lived surfaces after the app too), the largest.
function norvaWindow() {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Norva$'], { encoding: 'utf8' }).trim().split('\n');
  let best = ids[ids.length - 1];
  let bestArea = -1;
  for (const id of ids) {
    try {
      const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
      const area = Number(/WIDTH=(\d+)/.exec(g)[1]) * Number(/HEIGHT=(\d+)/.exec(g)[1]);
      if (area > bestArea) { best = id; bestArea = area; }
    } catch { /* gone meanwhile */ }
  }
  execFileSync('xdotool', ['windowfocus', '--sync', best]);
  return best;
}

const at = (win, x, y) => ['mousemove', '--window', win, String(Math.round(x)), String(Math.round(y))];

// `pause` is the seconds between steps: a drag of data between elements
// (not a text selection) is a toolkit drag session, which needs its motion
// events spaced out to see them.
export function pointerDrag(x1, y1, x2, y2, steps = 6, { pause = 0.03 } = {}) {
  const win = norvaWindow();
  execFileSync('xdotool', [...at(win, x1, y1), 'sleep', '0.05', 'mousedown', '1']);
  for (let i = 1; i <= steps; i++) {
    execFileSync('xdotool', [...at(win, x1 + ((x2 - x1) * i) / steps, y1 + ((y2 - y1) * i) / steps), 'sleep', String(pause)]);
  }
  execFileSync('xdotool', ['sleep', String(Math.max(0.05, pause)), 'mouseup', '1']);
}

// Moves the real pointer to (x, y) in the window and leaves it there.
export function pointerMove(x, y) {
  execFileSync('xdotool', [...at(norvaWindow(), x, y), 'sleep', '0.05']);
}

export function pointerClick(x, y, { repeat = 1, button = 1 } = {}) {
  const win = norvaWindow();
  execFileSync('xdotool', [...at(win, x, y), 'sleep', '0.05', 'click', '--repeat', String(repeat), '--delay', '80', String(button)]);
}

// Clicks through the page's own click(), where real pointer input does not
// matter to what is tested.
export function click(session, css) {
  return session.run((sel) => { document.querySelector(sel).click(); }, css);
}

// Opens a book through the page's dispatcher and waits until its first page
// is shown (and, but for plain text, its content hash is known).
export async function openBook(s, name, bytes) {
  // The main script starts after the bridge module, which may still be loading.
  await s.waitFor(() => typeof window.loadFile === 'function', { timeout: 30000 });
  await s.run((n, b) => { loadFile(new File([new Uint8Array(b)], n)); }, name, bytes);
  await s.waitFor((n) => state.fileName === n && state.totalPages > 0 &&
    !document.getElementById('loading').classList.contains('active') &&
    (state.fileType === 'txt' || state._contentHash !== null), { timeout: 20000 }, name);
}

// A book opened from disk is offered for the library over the page: waits
// for the offer and answers "not now", so the page beneath takes the pointer.
export async function answerSavePrompt(s) {
  await s.waitFor(() => !document.getElementById('save-prompt').hidden, { timeout: 15000 });
  await s.run(() => dismissSavePrompt());
  await s.waitFor(() => document.getElementById('save-prompt').hidden, { timeout: 5000 });
}

// Real wheel turns: XTEST moves the pointer to (x, y) in the window and
// turns the wheel `clicks` notches down (or up), as a mouse would.
export function pointerWheel(x, y, { clicks = 1, up = false } = {}) {
  const win = norvaWindow();
  execFileSync('xdotool', [...at(win, x, y), 'sleep', '0.05', 'click', '--repeat', String(clicks), '--delay', '60', up ? '4' : '5']);
}

// Selects the first occurrence of `phrase` in the text viewer's page, as a
// drag would leave it, with the mouse-up that captures the selection.
export function selectInTextPage(s, phrase) {
  return s.run((text) => {
    const p = [...document.querySelectorAll('#txt-viewer .txt-page-body p')].find((el) => el.textContent.includes(text));
    const node = p.firstChild;
    const at = node.textContent.indexOf(text);
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + text.length);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    p.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  }, phrase);
}
