// The cloud mirror of a large library, in the page of the real norva against
// the fake drive: 1,000 books (each with its cached text) and 5,000
// highlights linked and synced up (first sync: an empty drive, so a build of
// the backup and an upload), then synced again (a pull that downloads,
// parses and merges that whole document, then a push). Prints the time of
// each sync and the page's longest stall during it; the goal is no stall
// over 200 ms.
//   xvfb-run -a dbus-run-session -- node bench/cloud-sync.mjs
// (a keyring of the run's own is started when the session has none.)
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { startFakeDrive } from '../tests/fakes/cloud-drive.mjs';
import { installFakeBrowser } from '../tests/desktop/fake-defaults.mjs';
import { configDir, dataDir, freshProfile, startNorva } from '../tests/desktop/harness.mjs';
import { ensureKeyring } from '../tests/desktop/keyring.mjs';
import { installStallWatch, runLong } from './run-long.mjs';

const CLIENT = { clientId: 'bench-client', clientSecret: 'bench-secret' };

const stopKeyring = await ensureKeyring();

const fake = await startFakeDrive(CLIENT);
const home = freshProfile();
installFakeBrowser(home);
mkdirSync(configDir(home), { recursive: true });
writeFileSync(path.join(configDir(home), 'cloud-clients.json'), JSON.stringify({ gdrive: CLIENT }));
mkdirSync(dataDir(home), { recursive: true });
writeFileSync(path.join(dataDir(home), 'norva-settings.json'), JSON.stringify({
  norva_cloud_gdrive_auth_url: fake.authUrl, norva_cloud_gdrive_token_url: fake.tokenUrl, norva_cloud_gdrive_api_base: fake.apiBase,
}));

const s = await startNorva({ home });
try {
  await s.cmd('POST', '/timeouts', { script: 600000 });
  await installStallWatch((fn) => s.run(fn));
  await s.run(async () => {
    const now = Date.now();
    const records = [];
    const marks = [];
    const texts = [];
    for (let i = 0; i < 1000; i++) {
      records.push({ id: 'bench_' + i, name: 'Bench ' + i + '.txt', title: 'Bench book ' + i, fileType: 'txt', size: 5000 + i,
        addedAt: now - i, lastOpened: now - i, lastPage: 1 + (i % 40), totalPages: 40, wordCount: 9000, subjects: ['One'] });
      texts.push(['bench_' + i, ('Words of book ' + i + ' and more. ').repeat(60)]);
      for (let k = 0; k < 5; k++) {
        marks.push({ id: 'h_' + i + '_' + k, bookKey: 'bench_' + i, text: 'A passage of book ' + i + ', mark ' + k,
          color: 'yellow', page: k + 1, note: '', tags: [], ts: now - k });
      }
    }
    await libPutMany(records);
    await fullTextPutMany(texts);
    storedSet(STORED.highlights, marks);
  });
  const sync = (start) => runLong(s, async (how) => {
    const watch = window.__stallWatch();
    const t0 = performance.now();
    if (how === 'link') await norvaCloudConnect('gdrive');
    else await norvaCloudSyncNow();
    const ms = performance.now() - t0;
    return { ms, stall: watch.stop(), status: document.getElementById('cloud-sync-status').textContent };
  }, start);
  await s.run(() => openNorvaBackup());
  const first = await sync('link');
  const size = fake.byName('library.norva')[0].content.length;
  const second = await sync('again');
  // The steps of a sync one by one, each with its own longest stall.
  const steps = await runLong(s, async (url) => {
    const out = {};
    const step = async (name, fn) => {
      const watch = window.__stallWatch();
      const t0 = performance.now();
      const v = await fn();
      out[name] = [performance.now() - t0, watch.stop()];
      return v;
    };
    await step('download (fetch through the host, text)', async () => (await fetch(url)).text());
    const doc = await step('buildNorvaBackup', () => buildNorvaBackup());
    const text = await step('JSON.stringify', () => JSON.stringify(doc, null, 2));
    const data = await step('JSON.parse', () => JSON.parse(text));
    await step('applyNorvaData', () => applyNorvaData(data, { cloudPull: true }));
    return out;
  }, fake.contentUrl(fake.byName('library.norva')[0].id));
  console.log(`backup document: ${(size / 1e6).toFixed(1)} MB`);
  for (const [name, [ms, stall]] of Object.entries(steps)) console.log(`  ${name}: ${Math.round(ms)} ms, longest stall ${Math.round(stall)} ms`);
  for (const [label, r] of [['link and first sync (push only)', first], ['second sync (pull, merge, push)', second]]) {
    console.log(`${label}: ${Math.round(r.ms)} ms, longest stall ${Math.round(r.stall)} ms (${r.status.slice(0, 30)})`);
  }
} finally {
  await s.close();
  await fake.close();
  await stopKeyring();
}
