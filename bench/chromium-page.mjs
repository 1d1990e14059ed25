// The built page served from 127.0.0.1 in a headless Chromium, for the
// benchmarks: runs fn(page) once the main script has defined `ready` (a
// global function name) and closes everything afterwards.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { buildWeb } from '../scripts/build-web.mjs';
import { startStaticServer } from '../scripts/serve-static.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export async function withChromiumPage(ready, fn) {
  const dir = path.join(ROOT, 'build', 'bench-web');
  await buildWeb(dir);
  const server = await startStaticServer(dir, 0, '127.0.0.1');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'] });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction((name) => typeof window[name] === 'function', ready);
    return await fn(page);
  } finally {
    await browser.close();
    server.close();
  }
}
