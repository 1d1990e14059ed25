// Shared set-up of the page tests: the built page served from 127.0.0.1 and a
// headless Chromium to look at it.
//
// The page is built once per test file into a temporary folder, unless
// NORVA_WEB_DIR names an already built one (the project's test script points
// it at build/web).

import { before, after } from 'node:test';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { buildWeb } from '../../scripts/build-web.mjs';
import { startStaticServer } from '../../scripts/serve-static.mjs';

export const CHROMIUM = process.env.NORVA_CHROMIUM || '/usr/bin/chromium';

// No test may reach beyond this machine; these flags keep Chromium's own
// background traffic off as well.
const LAUNCH_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'];

// Transitions would make a computed width depend on when it is read; tests
// look at the settled state only.
const NO_MOTION_CSS = '*, *::before, *::after { transition: none !important; animation: none !important; }';

export async function preparePageDir() {
  if (process.env.NORVA_WEB_DIR) return { dir: path.resolve(process.env.NORVA_WEB_DIR), cleanup: async () => {} };
  const tmp = await fs.mkdtemp(path.join(os.tmpdir(), 'norva-page-'));
  const dir = path.join(tmp, 'web');
  await buildWeb(dir);
  return { dir, cleanup: () => fs.rm(tmp, { recursive: true, force: true }) };
}

// Registers before/after hooks on the calling test file and answers an object
// whose fields are filled once the hooks have run:
//   baseUrl            http://127.0.0.1:<port>/
//   openPage(options)  a fresh page at the given viewport, loaded and with
//                      its main and cloud-sync scripts run, with the console
//                      errors, page errors and failed requests it saw; unless
//                      motion is asked for, transitions and animations are
//                      switched off by the style element #test-no-motion;
//                      beforeLoad(page), when given, runs before the page is
//                      opened (init scripts, routes)
// Stops the page's installed clock a little ahead of its own time. The clock
// runs with the wall clock until paused, so on a busy machine the moment read
// from the page may be past by the time the pause is asked for; it is read
// again with a wider margin until one lands ahead.
export async function pauseClock(page) {
  for (let margin = 1000; ; margin *= 4) {
    const at = await page.evaluate((ms) => Date.now() + ms, margin);
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (err) {
      if (!/to the past/.test(String(err)) || margin > 60_000) throw err;
    }
  }
}

// Runs fn() while the page's local storage refuses every write of `key`
// as over its quota, and puts the storage back after, whatever fn does.
export async function withStorageRefusing(page, key, fn) {
  await page.evaluate((k) => {
    const real = Storage.prototype.setItem;
    window.__storageSetItem = real;
    Storage.prototype.setItem = function (name, value) {
      if (name === k) throw new DOMException('over the quota', 'QuotaExceededError');
      return real.call(this, name, value);
    };
  }, key);
  try {
    return await fn();
  } finally {
    await page.evaluate(() => { Storage.prototype.setItem = window.__storageSetItem; });
  }
}

export function usePage() {
  const h = {};
  let server;
  let browser;
  let cleanup = async () => {};
  // Root-level hooks of one file are not guaranteed to finish one before the
  // next starts, so everything the test file calls waits for the set-up.
  let setupDone;
  let setupFailed;
  const ready = new Promise((resolve, reject) => { setupDone = resolve; setupFailed = reject; });
  ready.catch(() => {});

  before(async () => {
    try {
      const prepared = await preparePageDir();
      cleanup = prepared.cleanup;
      server = await startStaticServer(prepared.dir, 0, '127.0.0.1');
      h.baseUrl = `http://127.0.0.1:${server.address().port}/`;
      browser = await chromium.launch({ executablePath: CHROMIUM, args: LAUNCH_ARGS });
      setupDone();
    } catch (err) {
      setupFailed(err);
      throw err;
    }
  });

  h.openPage = async ({ width = 1280, height = 800, motion = false, beforeLoad, timezoneId } = {}) => {
    await ready;
    const context = await browser.newContext({ viewport: { width, height }, ...(timezoneId ? { timezoneId } : {}) });
    const page = await context.newPage();
    const problems = [];
    page.on('console', (msg) => { if (msg.type() === 'error') problems.push(`console: ${msg.text()}`); });
    page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
    page.on('requestfailed', (req) => problems.push(`request failed: ${req.url()} ${req.failure()?.errorText}`));
    page.on('response', (res) => { if (res.status() >= 400) problems.push(`HTTP ${res.status()}: ${res.url()}`); });
    // Anything that is not the page's own origin is a fault: the reader must
    // work offline.
    await context.route((url) => !url.href.startsWith(h.baseUrl), (route) => {
      problems.push(`outside request: ${route.request().url()}`);
      return route.abort();
    });
    // The module loads the classic scripts only when it has finished, which
    // can be after the load event; a script's own load event follows its run.
    await page.addInitScript(() => {
      document.addEventListener('load', (e) => {
        if (e.target instanceof HTMLScriptElement && new URL(e.target.src).pathname === '/cloudsync.js') {
          window.__testClassicScriptsRan = true;
        }
      }, true);
    });
    if (beforeLoad) await beforeLoad(page);
    await page.goto(h.baseUrl, { waitUntil: 'load' });
    await page.waitForFunction(() => window.__testClassicScriptsRan === true, null, { timeout: 15000 });
    if (!motion) await page.evaluate((css) => {
      const style = document.createElement('style');
      style.id = 'test-no-motion';
      style.textContent = css;
      document.head.appendChild(style);
    }, NO_MOTION_CSS);
    return { page, problems, close: () => context.close() };
  };

  after(async () => {
    await browser?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    await cleanup();
  });

  return h;
}
