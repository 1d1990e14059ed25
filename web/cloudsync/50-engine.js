// The sync engine: a pull (download, check, merge with the backup import's
// merge in its cloud mode) and then a push of a fresh backup of the merged
// data. Merges add and update, never delete. At most one sync runs at a time;
// one asked for meanwhile is dropped.

const DEBOUNCE_MS = 4000;
const STARTUP_DELAY_MS = 1500;

let _active = null;
let _syncing = false;
let _debounce = null;
let _started = false;
// A disconnect ends the link a running sync belongs to: that sync stops
// before its push and keeps nothing of the account (no metadata, no status
// over "Not linked").
let _linkEpoch = 0;

async function pull(key, live) {
  const drive = DRIVE[key];
  const token = await validToken(key);
  const handle = await drive.find(token);
  if (!handle) return;
  const text = await drive.download(token, handle.id);
  let data;
  try {
    data = JSON.parse(text);
  } catch (_) {
    data = null;
  }
  // A remote file that is not a backup fails the sync before the push, so it
  // is never overwritten.
  if (!data || typeof data !== 'object' || data._norva !== true) throw new Error('Remote file is not a valid .norva backup');
  await applyNorvaData(data, { cloudPull: true });
  if (!live()) return;
  await setMeta(key, { fileId: handle.id, remoteModified: handle.modifiedTime, lastSync: Date.now() });
}

async function push(key, live) {
  const drive = DRIVE[key];
  const token = await validToken(key);
  const content = JSON.stringify(await buildNorvaBackup(), null, 2);
  const handle = await drive.find(token);
  if (handle && drive.relocate) await drive.relocate(token, handle);
  const sent = handle ? await drive.update(token, handle.id, content) : await drive.create(token, content);
  if (!live()) return;
  await setMeta(key, { fileId: sent && sent.id, remoteModified: sent && sent.modifiedTime, lastSync: Date.now() });
}

const _when = (ms) => new Date(ms).toLocaleString();

async function syncNow(key) {
  const k = key || _active;
  if (!k || _syncing) return;
  _syncing = true;
  const epoch = _linkEpoch;
  const live = () => epoch === _linkEpoch;
  ui();
  setStatus('Syncing…');
  try {
    await pull(k, live);
    if (!live()) return;
    await push(k, live);
    if (!live()) return;
    const meta = await getMeta(k);
    setStatus('✓ Synced ' + _when(meta && meta.lastSync ? meta.lastSync : Date.now()));
  } catch (err) {
    console.warn('[cloudsync] sync failed:', failureText(err));
    if (live()) setStatus('Sync failed: ' + failureText(err), true);
  } finally {
    _syncing = false;
    ui();
  }
}

function scheduleSync() {
  if (!_active) return;
  clearTimeout(_debounce);
  _debounce = setTimeout(() => {
    _debounce = null;
    syncNow(_active);
  }, DEBOUNCE_MS);
}

async function connect(key) {
  const p = PROVIDERS[key];
  if (!p) return;
  try {
    await loadClients();
    if (!isConfigured(key)) throw new Error(p.label + ' is not configured in this build');
    setStatus('Opening ' + p.label + ' sign-in…');
    const grant = await authorize(p);
    setStatus('Finishing sign-in…');
    const tokens = await exchangeCode(p, grant);
    await saveTokens(key, tokens);
  } catch (err) {
    console.warn('[cloudsync] connect failed:', failureText(err));
    setStatus('Could not link ' + p.label + ': ' + failureText(err), true);
    return;
  }
  _active = key;
  ui();
  await syncNow(key);
}

async function disconnect(key) {
  const k = key || _active;
  if (!k) return;
  _linkEpoch++;
  try {
    await clearAll(k);
  } catch (err) {
    console.warn('[cloudsync] disconnect:', failureText(err));
  }
  if (k === 'gdrive') forgetDriveFolder();
  if (_active === k) _active = null;
  setStatus('Not linked');
  ui();
}

// The first configured provider in registry order that holds a refresh token.
async function chooseActive() {
  await loadClients();
  for (const k of Object.keys(PROVIDERS)) {
    if (!isConfigured(k)) continue;
    const t = await getTokens(k);
    if (t && t.refresh_token) return k;
  }
  return null;
}

async function refreshActive() {
  try {
    _active = await chooseActive();
  } catch (err) {
    console.warn('[cloudsync] could not read the stores:', failureText(err));
  }
  ui();
  if (_active) {
    const meta = await getMeta(_active).catch(() => null);
    setStatus(meta && meta.lastSync ? 'Last synced ' + _when(meta.lastSync) : 'Linked — not yet synced');
  }
  return _active;
}

// Start-up: once the bridge and the settings fill are there, the linked
// provider syncs 1.5 s later, once per page.
async function init() {
  for (let i = 0; i < 200 && !(N() && N().Store); i++) await new Promise((r) => setTimeout(r, 50));
  if (N() && N().preloadSettings) {
    try { await N().preloadSettings; } catch (_) { /* the fill is optional */ }
  }
  await refreshActive();
  if (_active && !_started) {
    _started = true;
    setTimeout(() => syncNow(_active), STARTUP_DELAY_MS);
  }
}
