// The token store and the sync metadata. Tokens live only in the system
// keyring (the host's credential store), one item per provider; the store
// file "norva-cloud.json" keeps the sync metadata. Tokens that an earlier
// installation left in that file move to the keyring the first time they
// are read.

let _storeLoading = null;

// Loaded once per page; a load that failed stays failed for this page.
function cloudStore() {
  if (!_storeLoading) _storeLoading = Promise.resolve().then(() => N().Store.load(STORE_FILE));
  return _storeLoading;
}

const tokenName = (k) => 'tokens:' + k;
const metaName = (k) => 'meta:' + k;

function _parseRecord(value) {
  if (typeof value === 'string') return JSON.parse(value);
  return value && typeof value === 'object' ? value : null;
}

async function getTokens(k) {
  const kept = await N().credentials.read(tokenName(k));
  if (kept !== null && kept !== undefined) return _parseRecord(kept);
  const store = await cloudStore();
  const left = _parseRecord(await store.get(tokenName(k)));
  if (!left) return null;
  await N().credentials.store(tokenName(k), JSON.stringify(left));
  await store.delete(tokenName(k));
  await store.save();
  return left;
}

function saveTokens(k, t) {
  return N().credentials.store(tokenName(k), JSON.stringify(t));
}

async function clearAll(k) {
  await N().credentials.delete(tokenName(k));
  const store = await cloudStore();
  await store.delete(tokenName(k));
  await store.delete(metaName(k));
  await store.save();
}

async function getMeta(k) {
  const store = await cloudStore();
  const m = await store.get(metaName(k));
  return m && typeof m === 'object' ? m : null;
}

async function setMeta(k, m) {
  const store = await cloudStore();
  const old = (await store.get(metaName(k))) || {};
  await store.set(metaName(k), Object.assign({}, old, m));
  await store.save();
}
