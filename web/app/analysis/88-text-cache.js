// The text cache of library books: the first 500,000 characters of each
// book's extracted text, by library id, for cross-book search, the subject
// recommendations and the reports. Inside the host the texts are rows of
// the database table `full_text` (removed with their library row by the
// database itself); in a plain browser they live in an IndexedDB database of
// their own. Never in local storage: ten texts would fill it, and every
// later highlight, bookmark and setting would fail to save.
//
// What has been read is kept in memory, so a search runs over strings the
// page already holds; each entry also keeps its lower-cased copy once a
// search has made it.

const FULL_TEXT_MAX = 500000;
const _FT_STORE = 'texts';
// Texts per database read: a few megabytes at a time cross the bridge
// without a long stall. Only two reads of one call are under way at a
// time: the next is asked for while an answer is taken, and the page has its
// turn between two answers instead of taking them all at once.
const _FT_READ_BATCH = 4;
const _FT_READS_AT_ONCE = 2;

// id → { text, lower } of the texts read or written so far.
const _ftMemory = new Map();
// id → the promise of a read under way, so two callers read a text once.
const _ftReading = new Map();
// A promise of the set of ids with a stored text, read once.
let _ftIdsRead = null;
let _ftIdb = null;

function _ftOpenIdb() {
  if (_ftIdb) return Promise.resolve(_ftIdb);
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(STORED.fullTexts.key, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(_FT_STORE)) req.result.createObjectStore(_FT_STORE, { keyPath: 'id' });
    };
    req.onsuccess = () => {
      _ftIdb = req.result;
      _ftIdb.onversionchange = () => {
        _ftIdb.close();
        _ftIdb = null;
      };
      resolve(_ftIdb);
    };
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error('text cache blocked'));
  });
}

// One transaction over the browser's store: answers the result of each
// request made, once they have all landed.
async function _ftIdbRun(mode, makeRequests) {
  const db = await _ftOpenIdb();
  return new Promise((resolve, reject) => {
    const tx = db.transaction(_FT_STORE, mode);
    const reqs = makeRequests(tx.objectStore(_FT_STORE));
    tx.oncomplete = () => resolve(reqs.map((r) => r.result));
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

// The stored texts of the given ids, as [id, text] pairs.
async function _ftReadStored(ids) {
  if (!ids.length) return [];
  if (IS_NATIVE) {
    const db = await getNativeDb();
    const rows = await db.select('SELECT id, text FROM full_text WHERE id IN (SELECT value FROM json_each(?))', [JSON.stringify(ids)]);
    return (Array.isArray(rows) ? rows : []).map((r) => [r.id, r.text]);
  }
  const found = await _ftIdbRun('readonly', (store) => ids.map((id) => store.get(id)));
  return found.filter(Boolean).map((r) => [r.id, r.text]);
}

async function _ftWriteStored(pairs) {
  if (IS_NATIVE) {
    const db = await getNativeDb();
    for (const [id, text] of pairs) await db.execute('INSERT OR REPLACE INTO full_text (id, text) VALUES (?, ?)', [id, text]);
    return;
  }
  await _ftIdbRun('readwrite', (store) => pairs.map(([id, text]) => store.put({ id, text })));
}

function fullTextIds() {
  if (!_ftIdsRead) {
    _ftIdsRead = (async () => {
      if (IS_NATIVE) {
        const db = await getNativeDb();
        const rows = await db.select('SELECT id FROM full_text', []);
        return new Set((Array.isArray(rows) ? rows : []).map((r) => r.id));
      }
      const db = await _ftOpenIdb();
      return new Promise((resolve, reject) => {
        const req = db.transaction(_FT_STORE, 'readonly').objectStore(_FT_STORE).getAllKeys();
        req.onsuccess = () => resolve(new Set(req.result));
        req.onerror = () => reject(req.error);
      });
    })();
    // A failed read is tried again next time.
    _ftIdsRead.catch(() => { _ftIdsRead = null; });
  }
  return _ftIdsRead;
}

function _ftKeep(id, text) {
  const entry = { text, lower: null };
  _ftMemory.set(id, entry);
  return entry;
}

// The entries of those ids that have a text, read from the store where
// memory lacks them; a failed read leaves those out.
async function _ftEntries(ids) {
  const out = new Map();
  let stored;
  try {
    stored = await fullTextIds();
  } catch (err) {
    console.warn('[text cache] not read:', err);
    return out;
  }
  const missing = ids.filter((id) => !_ftMemory.has(id) && !_ftReading.has(id) && stored.has(id));
  const reads = [];
  for (let i = 0; i < missing.length; i += _FT_READ_BATCH) {
    const batch = missing.slice(i, i + _FT_READ_BATCH);
    const turn = reads.length >= _FT_READS_AT_ONCE ? reads[reads.length - _FT_READS_AT_ONCE] : Promise.resolve();
    const read = turn.then(() => _ftReadStored(batch)).then((pairs) => {
      for (const [id, text] of pairs) {
        if (typeof text === 'string' && text !== '' && !_ftMemory.has(id)) _ftKeep(id, text);
      }
    }).catch((err) => console.warn('[text cache] not read:', err))
      .finally(() => { for (const id of batch) _ftReading.delete(id); });
    reads.push(read);
    for (const id of batch) _ftReading.set(id, read);
  }
  for (const id of ids) {
    if (_ftReading.has(id)) await _ftReading.get(id);
    if (_ftMemory.has(id)) out.set(id, _ftMemory.get(id));
  }
  return out;
}

// The cached text of that library book: '' when there is none or it cannot
// be read.
async function fullTextGet(libId) {
  const entry = (await _ftEntries([libId])).get(libId);
  return entry ? entry.text : '';
}

// The cached texts of those books, as a map by id (books without one are
// absent).
async function fullTextGetMany(ids) {
  const out = new Map();
  for (const [id, entry] of await _ftEntries(Array.from(new Set(ids)))) out.set(id, entry.text);
  return out;
}

// What the search reads: { text, lower } by id, lower filled by the caller.
function fullTextEntries(ids) {
  return _ftEntries(ids);
}

// Caches the first 500,000 characters of a book's text. Answers whether it
// was stored; a failure is logged, never thrown.
async function fullTextPut(libId, text) {
  return fullTextPutMany([[libId, text]]);
}

// Many texts, as [id, text] pairs: each write that fails is skipped, and a
// text the cache already holds is not written again (a backup pulled again
// brings every text it brought before).
async function fullTextPutMany(pairs) {
  const usable = pairs.filter(([id, text]) => typeof id === 'string' && id !== '' && typeof text === 'string' && text !== '')
    .map(([id, text]) => [id, text.slice(0, FULL_TEXT_MAX)]);
  const have = await _ftEntries(usable.map(([id]) => id));
  let stored = 0;
  for (const pair of usable) {
    if (have.has(pair[0]) && have.get(pair[0]).text === pair[1]) {
      stored++;
      continue;
    }
    try {
      await _ftWriteStored([pair]);
    } catch (err) {
      console.warn('[text cache] ' + pair[0] + ' not stored:', err);
      continue;
    }
    stored++;
    _ftKeep(pair[0], pair[1]);
    if (_ftIdsRead) _ftIdsRead.then((ids) => ids.add(pair[0]), () => {});
  }
  return stored === usable.length && usable.length > 0;
}

// Forgets the texts of books that left the library (null: all of them).
// Inside the host the database has already removed them with the records.
async function fullTextForget(ids) {
  const list = ids === null ? null : Array.from(ids);
  for (const id of list === null ? Array.from(_ftMemory.keys()) : list) _ftMemory.delete(id);
  if (_ftIdsRead) {
    _ftIdsRead.then((known) => {
      if (list === null) known.clear();
      else for (const id of list) known.delete(id);
    }, () => {});
  }
  if (IS_NATIVE) return;
  try {
    await _ftIdbRun('readwrite', (store) => (list === null ? [store.clear()] : list.map((id) => store.delete(id))));
  } catch (err) {
    console.warn('[text cache] not removed:', err);
  }
}

// Older versions kept these texts in local storage and so in the settings
// file: at start they move into the cache (where the cache has none for
// that book yet) and leave both places.
async function moveOldFullTexts() {
  const row = STORED.fullTextsLeft;
  const fromStorage = storedMembers(row).map((id) => [id, storedText(storedMember(row, id))]);
  let fromFile = [];
  const bridge = window.NorvaNative;
  if (IS_NATIVE && bridge && typeof bridge.takeLeftOutSettings === 'function') {
    try {
      fromFile = (await bridge.takeLeftOutSettings(row.key)).map(([key, text]) => [key.slice(row.key.length), text]);
    } catch (err) {
      console.warn('[text cache] settings file not read:', err);
    }
  }
  if (!fromStorage.length && !fromFile.length) return;
  const have = await fullTextIds();
  const taken = new Map();
  for (const [id, text] of fromFile.concat(fromStorage)) {
    if (!have.has(id) && typeof text === 'string' && text !== '') taken.set(id, text);
  }
  await fullTextPutMany(Array.from(taken));
  // What was not moved (a write refused) stays for the next start.
  const moved = await fullTextIds();
  for (const [id] of fromStorage) if (moved.has(id)) storedRemove(storedMember(row, id));
  const gone = fromFile.filter(([id]) => moved.has(id)).map(([id]) => row.key + id);
  if (gone.length) await bridge.dropLeftOutSettings(gone);
}
