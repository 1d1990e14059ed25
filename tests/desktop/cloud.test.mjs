// Linking Google Drive and mirroring the library backup, end to end: the real
// norva, the real keyring (keyring.mjs), a browser that follows the consent
// address to the loopback receiver, and fakes of Google's and Microsoft's
// OAuth and drive services.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startFakeDrive } from '../fakes/cloud-drive.mjs';
import { installFakeBrowser } from './fake-defaults.mjs';
import { configDir, dataDir, freshProfile, pointerClick, startNorva } from './harness.mjs';
import { ensureKeyring, keyringAccounts } from './keyring.mjs';

/* global libPut, libGetAll, openNorvaBackup, norvaCloudSyncNow, startSession, endSession, storedSet, STORED */

const SERVICE = 'com.quorrendal.norva-reader';
const CLIENT = { clientId: 'norva-test-client', clientSecret: 'norva-test-client-secret', onedriveClientId: 'norva-test-ms-client' };

const keyringItems = () => keyringAccounts(SERVICE);
const forgetGoogleTokens = () => spawnSync('secret-tool', ['clear', 'service', SERVICE, 'account', 'tokens:gdrive']);

// A profile whose browser is the fake one and whose Norva is configured for
// the fake services.
function cloudProfile(fake, clients = { gdrive: { clientId: CLIENT.clientId, clientSecret: CLIENT.clientSecret } }) {
  const home = freshProfile();
  installFakeBrowser(home);
  mkdirSync(configDir(home), { recursive: true });
  writeFileSync(path.join(configDir(home), 'cloud-clients.json'), JSON.stringify(clients));
  mkdirSync(dataDir(home), { recursive: true });
  writeFileSync(path.join(dataDir(home), 'norva-settings.json'), JSON.stringify({
    norva_cloud_gdrive_auth_url: fake.authUrl,
    norva_cloud_gdrive_token_url: fake.tokenUrl,
    norva_cloud_gdrive_api_base: fake.apiBase,
    norva_cloud_onedrive_auth_url: fake.od.authUrl,
    norva_cloud_onedrive_token_url: fake.od.tokenUrl,
    norva_cloud_onedrive_api_base: fake.od.apiBase,
  }));
  return home;
}

const DAY = 86400000;
const T0 = Date.parse('2026-01-10T10:00:00Z');

// A library record as the library keeps it.
const record = (id, title, lastPage, lastOpened) => ({
  id, name: id + '.txt', title, fileType: 'txt', size: 1200, addedAt: T0 - DAY, lastOpened, lastPage,
  totalPages: 40, wordCount: 9000, contentHash: null, folder: null, subjects: [], readStatus: null,
});

// Opens the backup dialog, once its cloud section has been painted.
const openBackupDialog = (s) => s.run(async () => {
  openNorvaBackup();
  await norvaCloudRefreshUI();
});

// Opens the backup dialog and presses the button with the pointer.
async function pressInBackupDialog(s, id) {
  await openBackupDialog(s);
  await s.waitFor((i) => {
    const b = document.getElementById(i);
    return b && !b.hidden && !b.disabled && b.getBoundingClientRect().width > 0;
  }, {}, id);
  const r = await s.run((i) => {
    const b = document.getElementById(i).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, id);
  pointerClick(r.x, r.y);
}

const synced = (s) => s.waitFor(() => {
  const t = document.getElementById('cloud-sync-status').textContent;
  return (t.startsWith('✓ Synced ') || t.startsWith('Sync failed') || t.startsWith('Could not')) && t;
}, { timeout: 30000 });

let fake;
let stopKeyring = async () => {};
before(async () => {
  stopKeyring = await ensureKeyring();
  fake = await startFakeDrive(CLIENT);
});
after(async () => {
  await fake?.close();
  await stopKeyring();
});

test('a library goes up, comes down on a second profile merged, and unlinking forgets the account', async () => {
  // First profile: one book read to page 5, linked and synced up.
  const a = await startNorva({ home: cloudProfile(fake) });
  try {
    await a.run((rec) => libPut(rec), record('book-a', 'Alpha', 5, T0));
    await pressInBackupDialog(a, 'cloud-gdrive-btn');
    assert.match(await synced(a), /^✓ Synced /);
    assert.equal(await a.run(() => document.getElementById('cloud-sync-badge').textContent), '· Google Drive');
    assert.deepEqual(keyringItems(), ['tokens:gdrive']);
  } finally {
    await a.close();
  }
  // The second profile stands for another computer, with a keyring of its own.
  forgetGoogleTokens();
  assert.equal(fake.consents.length, 1);
  assert.equal(fake.consents[0].get('code_challenge_method'), 'S256');
  const [folder] = fake.byName('Norva');
  const [file] = fake.byName('library.norva');
  assert.ok(folder && file, 'the folder and the file were made');
  assert.deepEqual(file.parents, [folder.id]);
  const up = JSON.parse(file.content);
  assert.equal(up._norva, true);
  assert.deepEqual(up.books.map((b) => [b.id, b.lastPage]), [['book-a', 5]]);

  // On the drive meanwhile, another device read further in Alpha (but
  // earlier than this profile did) and added Beta.
  const remote = JSON.parse(file.content);
  remote.books[0].lastPage = 30;
  remote.books[0].lastOpened = T0 + DAY;
  remote.books.push(record('book-b', 'Beta', 3, T0 + DAY));
  file.content = JSON.stringify(remote);

  // Second profile: Alpha read to page 12 most recently.
  const b = await startNorva({ home: cloudProfile(fake) });
  try {
    await b.run((rec) => libPut(rec), record('book-a', 'Alpha', 12, T0 + 2 * DAY));
    await pressInBackupDialog(b, 'cloud-gdrive-btn');
    assert.match(await synced(b), /^✓ Synced /);
    const books = await b.run(async () => (await libGetAll()).map((r) => [r.id, r.lastPage]).sort());
    assert.deepEqual(books, [['book-a', 12], ['book-b', 3]], 'Beta came down; Alpha kept its newer page');
    const pushed = JSON.parse(fake.byName('library.norva')[0].content);
    assert.deepEqual(pushed.books.map((x) => [x.id, x.lastPage]).sort(), [['book-a', 12], ['book-b', 3]]);
    assert.equal(fake.byName('library.norva').length, 1, 'the file was updated in place');

    await pressInBackupDialog(b, 'cloud-disconnect-btn');
    await b.waitFor(() => document.getElementById('cloud-sync-status').textContent === 'Not linked');
    assert.deepEqual(await b.run(() => ['cloud-gdrive-btn', 'cloud-sync-now-btn', 'cloud-disconnect-btn']
      .map((id) => document.getElementById(id).hidden)), [false, true, true]);
    assert.deepEqual(keyringItems(), []);
  } finally {
    await b.close();
  }
  assert.deepEqual(fake.refused, []);
});

test('OneDrive links the same way; a remote file that is not a backup fails the sync and stays as it was', async () => {
  const stray = fake.putOneDrive('Norva', 'library.norva', '{"notes": "not a backup"}');
  const s = await startNorva({ home: cloudProfile(fake, { onedrive: { clientId: CLIENT.onedriveClientId } }) });
  try {
    await openBackupDialog(s);
    assert.deepEqual(await s.run(() => ['cloud-gdrive-btn', 'cloud-onedrive-btn'].map((id) => {
      const b = document.getElementById(id);
      return [b.textContent, b.disabled];
    })), [['Google Drive (soon)', true], ['Connect OneDrive', false]]);
    await s.run((rec) => libPut(rec), record('book-c', 'Gamma', 7, T0));
    await pressInBackupDialog(s, 'cloud-onedrive-btn');
    assert.equal(await synced(s), 'Sync failed: Remote file is not a valid .norva backup');
    assert.equal(stray.content, '{"notes": "not a backup"}');
    assert.equal(fake.consents.at(-1).get('redirect_uri').startsWith('http://localhost:'), true);

    // Once the drive holds a backup again, "Sync now" merges and uploads.
    stray.content = JSON.stringify({ _norva: true, version: 3, books: [record('book-d', 'Delta', 2, T0)] });
    await s.run(() => { document.getElementById('cloud-sync-status').textContent = ''; });
    await pressInBackupDialog(s, 'cloud-sync-now-btn');
    assert.match(await synced(s), /^✓ Synced /);
    assert.deepEqual(await s.run(async () => (await libGetAll()).map((r) => r.id).sort()), ['book-c', 'book-d']);
    assert.deepEqual(JSON.parse(stray.content).books.map((b) => b.id).sort(), ['book-c', 'book-d']);
    assert.equal(fake.byName('library.norva').filter((f) => f.parents.includes('od:Norva')).length, 1);
    assert.ok(keyringItems().includes('tokens:onedrive'));
    await pressInBackupDialog(s, 'cloud-disconnect-btn');
    await s.waitFor(() => document.getElementById('cloud-sync-status').textContent === 'Not linked');
    assert.deepEqual(keyringItems(), []);
  } finally {
    await s.close();
  }
});

// A drive of its own for one test, so no other test's files are in it; the
// keyring holds no Google account before or after.
async function withOwnDrive(idPrefix, fn) {
  const drive = await startFakeDrive({ ...CLIENT, idPrefix });
  forgetGoogleTokens();
  try {
    return await fn(drive);
  } finally {
    forgetGoogleTokens();
    await drive.close();
  }
}

// Starts Norva on a fresh profile for `drive`, with one book, linked to
// Google Drive and synced once.
async function linkedNorva(drive) {
  const s = await startNorva({ home: cloudProfile(drive) });
  await s.run((rec) => libPut(rec), record('book-a', 'Alpha', 5, T0));
  await pressInBackupDialog(s, 'cloud-gdrive-btn');
  assert.match(await synced(s), /^✓ Synced /);
  return s;
}

// Points the unlinked Norva at another account's drive, links it with the
// pointer and checks that the file went into that drive's own folder.
async function linkAnotherAccount(s, drive) {
  await s.run((f) => {
    storedSet(STORED.cloudGdriveAuthUrl, f.authUrl);
    storedSet(STORED.cloudGdriveTokenUrl, f.tokenUrl);
    storedSet(STORED.cloudGdriveApiBase, f.apiBase);
  }, { authUrl: drive.authUrl, tokenUrl: drive.tokenUrl, apiBase: drive.apiBase });
  await pressInBackupDialog(s, 'cloud-gdrive-btn');
  assert.match(await synced(s), /^✓ Synced /);
  const [folder] = drive.byName('Norva');
  assert.ok(folder, 'the second account got a folder of its own');
  assert.deepEqual(drive.byName('library.norva').map((f) => f.parents), [[folder.id]]);
}

const clearStatus = (s) => s.run(() => { document.getElementById('cloud-sync-status').textContent = ''; });
const requestsSince = (drive, from, re) => drive.requests.slice(from).filter((r) => re.test(r.line));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const DOWNLOAD = /^GET \/content\//;
const UPLOAD = /^PATCH \/upload\/drive\/v3\/files\//;

test('"Sync now" pressed while a sync runs is disabled, reads "Syncing…", and starts no second sync', async () => {
  await withOwnDrive('n', async (drive) => {
    const s = await linkedNorva(drive);
    try {
      await clearStatus(s);
      const from = drive.requests.length;
      const held = drive.hold(DOWNLOAD);
      await pressInBackupDialog(s, 'cloud-sync-now-btn');
      await held.reached;
      const button = () => s.run(() => {
        const b = document.getElementById('cloud-sync-now-btn');
        const r = b.getBoundingClientRect();
        return { text: b.textContent, disabled: b.disabled, x: r.left + r.width / 2, y: r.top + r.height / 2,
          status: document.getElementById('cloud-sync-status').textContent };
      });
      const during = await button();
      assert.deepEqual([during.text, during.disabled, during.status], ['Syncing…', true, 'Syncing…']);
      // A second press, with the pointer and from a script, while the pull waits.
      pointerClick(during.x, during.y);
      await s.run(() => norvaCloudSyncNow());
      held.release();
      assert.match(await synced(s), /^✓ Synced /);
      // A press that had been queued would start its sync now.
      await sleep(1500);
      assert.equal(requestsSince(drive, from, DOWNLOAD).length, 1);
      assert.equal(requestsSince(drive, from, UPLOAD).length, 1);
      const after = await button();
      assert.deepEqual([after.text, after.disabled], ['Sync now', false]);
    } finally {
      await s.close();
    }
  });
});

test('three reading sessions that end within 4 s give one sync, 4 s after the last', async () => {
  await withOwnDrive('d', async (drive) => {
    const s = await linkedNorva(drive);
    try {
      await clearStatus(s);
      const from = drive.requests.length;
      const lastEnd = await s.run(async () => {
        for (let i = 0; i < 3; i++) {
          startSession();
          await new Promise((r) => setTimeout(r, 1000));
          endSession();
        }
        return Date.now();
      });
      assert.match(await synced(s), /^✓ Synced /);
      await sleep(5000);
      const made = drive.requests.slice(from);
      assert.ok(made.length > 0);
      assert.ok(made[0].at >= lastEnd + 4000 - 20, `the sync began ${made[0].at - lastEnd} ms after the last session ended`);
      assert.equal(requestsSince(drive, from, DOWNLOAD).length, 1);
      assert.equal(requestsSince(drive, from, UPLOAD).length, 1);
    } finally {
      await s.close();
    }
  });
});

test('after a disconnect, another account links without a reload and its own "Norva" folder gets the file', async () => {
  await withOwnDrive('a', (first) => withOwnDrive('b', async (second) => {
    const s = await linkedNorva(first);
    try {
      const [folderA] = first.byName('Norva');
      assert.deepEqual(first.byName('library.norva')[0].parents, [folderA.id]);
      await pressInBackupDialog(s, 'cloud-disconnect-btn');
      await s.waitFor(() => document.getElementById('cloud-sync-status').textContent === 'Not linked');
      await linkAnotherAccount(s, second);
      assert.deepEqual(first.byName('library.norva').length, 1);
    } finally {
      await s.close();
    }
  }));
});

test('a disconnect pressed while the first sync runs: that sync keeps nothing of the account, and the next account gets its own folder', async () => {
  await withOwnDrive('p', (first) => withOwnDrive('q', async (second) => {
    const home = cloudProfile(first);
    const s = await startNorva({ home });
    try {
      await s.run((rec) => libPut(rec), record('book-a', 'Alpha', 5, T0));
      // The first sync waits while the drive makes the "Norva" folder.
      const held = first.hold(/^POST \/drive\/v3\/files$/);
      await pressInBackupDialog(s, 'cloud-gdrive-btn');
      await held.reached;
      await pressInBackupDialog(s, 'cloud-disconnect-btn');
      await s.waitFor(() => document.getElementById('cloud-sync-status').textContent === 'Not linked');
      held.release();
      await s.waitFor(() => document.getElementById('cloud-sync-now-btn').hidden && !document.getElementById('cloud-gdrive-btn').hidden);
      await sleep(1500);
      assert.equal(await s.run(() => document.getElementById('cloud-sync-status').textContent), 'Not linked');
      assert.deepEqual(keyringItems(), []);
      const kept = readFileSync(path.join(dataDir(home), 'norva-cloud.json'), 'utf8');
      assert.ok(!kept.includes('meta:gdrive'), kept);

      await linkAnotherAccount(s, second);
    } finally {
      await s.close();
    }
  }));
});

// A pull whose marks this computer's storage refuses (over its quota): the
// sync fails before its push, so the cloud copy keeps the marks only it has.
test('a sync whose pulled highlights cannot be stored here fails and leaves the cloud copy as it was', async () => {
  await withOwnDrive('m', async (drive) => {
    const s = await linkedNorva(drive);
    try {
      const [remote] = drive.byName('library.norva');
      const doc = JSON.parse(remote.content);
      doc.highlights = [{ id: 1700000009999, bookKey: 'book-a', text: 'only in the cloud', color: 'yellow', page: 2 }];
      remote.content = JSON.stringify(doc);
      const from = drive.requests.length;
      await s.run(() => {
        const real = Storage.prototype.setItem;
        Storage.prototype.setItem = function (key, value) {
          if (key === 'norva_highlights') throw new DOMException('over the quota', 'QuotaExceededError');
          return real.call(this, key, value);
        };
      });
      await clearStatus(s);
      await pressInBackupDialog(s, 'cloud-sync-now-btn');
      assert.equal(await synced(s),
        'Sync failed: The highlights and bookmarks from the cloud could not be stored here; the cloud copy was left as it was');
      assert.deepEqual(requestsSince(drive, from, UPLOAD), []);
      assert.deepEqual(JSON.parse(remote.content).highlights.map((h) => h.text), ['only in the cloud']);
    } finally {
      await s.close();
    }
  });
});
