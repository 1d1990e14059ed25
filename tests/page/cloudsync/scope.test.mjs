// The cloud-sync script beside the main script: its files share one scope of
// their own, so a name the main script has too (its host test IS_NATIVE) harms
// neither script, and only its entry points reach the window.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { usePage } from '../harness.mjs';
import { cloudSyncScript } from '../../../scripts/build-web.mjs';

const h = usePage();

// The script's files as they come, each with its own top-level names.
const OWN_HOST_TEST = {
  '10-oauth.js': `const IS_NATIVE = 'the cloud script\\'s own';
const N = () => window.NorvaNative;
function connect(key) { return key; }
`,
  '40-engine.js': `function norvaCloudSyncNow() { return [IS_NATIVE, typeof N, connect('gdrive')]; }
let norvaCloudScheduleSync = () => 'scheduled';
`,
};
// Outside the host the script ends before it defines anything.
const ENDS_OUTSIDE_THE_HOST = {
  '10-oauth.js': `const IS_NATIVE = typeof window.__NORVA_SHELL__ === 'object' && window.__NORVA_SHELL__ !== null;
if (!IS_NATIVE) return;
function norvaCloudConnect(key) { return key; }
`,
};

async function builtCloudScript(files) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'norva-cloud-'));
  try {
    for (const [name, text] of Object.entries(files)) await fs.writeFile(path.join(dir, name), text);
    return await cloudSyncScript(Object.keys(files).sort().map((n) => path.join(dir, n)));
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
}

const ENTRY_POINTS = ['norvaCloudConnect', 'norvaCloudDisconnect', 'norvaCloudSyncNow', 'norvaCloudScheduleSync', 'norvaCloudRefreshUI'];

// files, what each entry point is on the window afterwards
const CASES = [
  ['its own IS_NATIVE', OWN_HOST_TEST, {
    norvaCloudConnect: 'undefined', norvaCloudDisconnect: 'undefined', norvaCloudSyncNow: 'function',
    norvaCloudScheduleSync: 'function', norvaCloudRefreshUI: 'undefined',
  }],
  ['an early end outside the host', ENDS_OUTSIDE_THE_HOST, Object.fromEntries(ENTRY_POINTS.map((n) => [n, 'undefined']))],
];

for (const [label, files, exposed] of CASES) {
  test(`a cloud script with ${label} runs beside the main script, which starts as ever`, async () => {
    const body = await builtCloudScript(files);
    const view = await h.openPage({
      beforeLoad: (page) => page.route('**/cloudsync.js', (route) => route.fulfill({ contentType: 'text/javascript', body })),
    });
    try {
      const { page, problems } = view;
      // The start-up batch has run too: the first-run tip shows.
      await page.waitForFunction(() => document.getElementById('notif').textContent !== '', null, { timeout: 5000 });
      const seen = await page.evaluate((names) => ({
        mainHostTest: IS_NATIVE,
        loadFile: typeof loadFile,
        exposed: Object.fromEntries(names.map((n) => [n, typeof window[n]])),
        leaked: ['N', 'connect'].filter((n) => n in window),
        syncNow: window.norvaCloudSyncNow ? window.norvaCloudSyncNow() : null,
      }), ENTRY_POINTS);
      assert.deepEqual(problems, []);
      assert.equal(seen.mainHostTest, false);
      assert.equal(seen.loadFile, 'function');
      assert.deepEqual(seen.exposed, exposed);
      assert.deepEqual(seen.leaked, []);
      if (exposed.norvaCloudSyncNow === 'function') {
        assert.deepEqual(seen.syncNow, ['the cloud script\'s own', 'function', 'gdrive']);
      }
    } finally {
      await view.close();
    }
  });
}
