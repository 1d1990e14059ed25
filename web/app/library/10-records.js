// The library record store: one BookRecord per saved book. Inside the desktop
// host the records are rows of the SQLite table `library`; in a plain browser
// they are objects in an IndexedDB database. Every other module goes through
// libGet/libPut/libGetAll/libDelete/libClear and never sees either back end.

const LIB_DB_VER = 1;
const LIB_STORE = 'books';
const NATIVE_DB_NAME = 'sqlite:norva.db';

let _libNativeDb = null;
let _libDb = null;
// Counts the writes to the library, so a reader that keeps records (the
// cross-book search while its dialog is open) knows when to read again.
let _libChanges = 0;

// The columns of `library` in table order, each with the record field it holds
// and how a value is written. Only these ever reach the table: whatever else a
// record object carries (a newer backup's fields, a bundle's extras) is left
// behind, and a value of the wrong kind falls back to the column's default.
const LIB_COLUMNS = [
  ['id', 'id', 'key'],
  ['name', 'name', 'key'],
  ['title', 'title', 'text'],
  ['author', 'author', 'text'],
  ['file_type', 'fileType', 'text'],
  ['size', 'size', 'count'],
  ['added_at', 'addedAt', 'count'],
  ['last_opened', 'lastOpened', 'count'],
  ['last_page', 'lastPage', 'page'],
  ['total_pages', 'totalPages', 'count'],
  ['word_count', 'wordCount', 'count'],
  ['cover', 'cover', 'text'],
  ['folder', 'folder', 'text'],
  ['subjects', 'subjects', 'list'],
  ['content_hash', 'contentHash', 'text'],
  ['needs_reopen', 'needsReopen', 'flag'],
  ['native_fs', '_nativeFs', 'flag'],
  ['from_nrv', '_fromNrv', 'flag'],
  ['nrv_source', '_nrvSource', 'text'],
  ['gut_id', 'gutId', 'optcount'],
  ['read_status', 'readStatus', 'text'],
  ['custom_cover', 'customCover', 'text'],
];

const _LIB_COLUMN_LIST = LIB_COLUMNS.map((c) => c[0]).join(', ');
const _LIB_PUT_SQL = 'INSERT OR REPLACE INTO library (' + _LIB_COLUMN_LIST + ') VALUES (' + LIB_COLUMNS.map(() => '?').join(', ') + ')';

// Many records in one call, landing whole or not at all: their rows fill a
// table of this connection's own temporary database a few dozen at a time
// (each statement stays within SQLite's oldest limit of 999 values), and
// one statement then moves them all into the library. One statement is one
// transaction, so nothing is left half written, and no transaction is left
// open when a statement fails part way: the library is untouched then, and
// the next batch empties the table first.
const _LIB_BATCH_ROWS = Math.floor(999 / LIB_COLUMNS.length);
const _LIB_BATCH_TABLE = 'temp.library_batch';
const _LIB_BATCH_ROW = '(' + LIB_COLUMNS.map(() => '?').join(', ') + ')';

function _libPutManySql(count) {
  const sql = ['CREATE TEMP TABLE IF NOT EXISTS library_batch AS SELECT * FROM main.library WHERE 0;',
    'DELETE FROM ' + _LIB_BATCH_TABLE + ';'];
  for (let i = 0; i < count; i += _LIB_BATCH_ROWS) {
    const rows = Math.min(_LIB_BATCH_ROWS, count - i);
    sql.push('INSERT INTO ' + _LIB_BATCH_TABLE + ' (' + _LIB_COLUMN_LIST + ') VALUES ' + Array(rows).fill(_LIB_BATCH_ROW).join(', ') + ';');
  }
  sql.push('INSERT OR REPLACE INTO main.library (' + _LIB_COLUMN_LIST + ') SELECT ' + _LIB_COLUMN_LIST + ' FROM ' + _LIB_BATCH_TABLE + ';',
    'DELETE FROM ' + _LIB_BATCH_TABLE + ';');
  return sql.join('\n');
}

// The ids a statement is about, as one JSON text of a list.
const _LIB_IDS_SQL = 'SELECT value FROM json_each(?)';

// The SQL service hands rows over one value at a time, at some tens of
// microseconds a value: 50,000 rows of 22 columns took more than half a
// minute. Reads of many rows therefore have SQLite pack each page of rows
// into one JSON text of value lists, which crosses as one value (the same
// 50,000 rows in about a second); pages keep each text within SQLite's
// limits however large the covers are. Pages follow the rowid, which a
// write never moves backwards (a replaced row is inserted again at the end),
// so a write between two pages may show a row twice, the later copy being
// the newer, but never hides one.
const _LIB_PAGE_ROWS = 1000;
const _LIB_VIEW_PAGE_ROWS = 10000;
const _LIB_ALL_COLUMNS = LIB_COLUMNS.map((c) => [c[0]]);
// What the library view shows or sorts by, and whether there is a stored
// cover: it reads the covers of the cards it draws. Every byte of a read
// counts here, as the whole library crosses at each render.
const _LIB_VIEW_COLUMNS = ['id', 'name', 'title', 'file_type', 'size', 'added_at', 'last_opened', 'last_page', 'total_pages',
  'word_count', 'folder', 'subjects', 'needs_reopen', 'from_nrv', 'nrv_source', 'read_status', 'custom_cover']
  .map((c) => [c]).concat([['has_cover', 'cover IS NOT NULL']]);

// Rows as objects keyed by column name, one per id, in rowid order.
async function _libSelectRows(columns, where, values, pageRows) {
  const db = await getNativeDb();
  const inner = columns.map(([name, expr]) => (expr ? expr + ' AS ' + name : name)).join(', ');
  const sql = 'SELECT json_group_array(json_array(row_key, ' + columns.map((c) => c[0]).join(', ') + ')) AS page FROM (' +
    'SELECT rowid AS row_key, ' + inner + ' FROM library WHERE rowid > ?' + (where ? ' AND ' + where : '') + ' ORDER BY rowid LIMIT ?)';
  const byId = new Map();
  let after = Number.MIN_SAFE_INTEGER;
  for (;;) {
    const out = await db.select(sql, [after].concat(values, [pageRows]));
    const page = JSON.parse((Array.isArray(out) && out[0] && out[0].page) || '[]');
    for (const vals of page) {
      const row = {};
      columns.forEach(([name], i) => { row[name] = vals[i + 1]; });
      byId.delete(row.id);
      byId.set(row.id, row);
      after = vals[0];
    }
    if (page.length < pageRows) return Array.from(byId.values());
  }
}

// libGetAll's order: the most recently opened first, equal times in the
// database's order.
function _libNewestFirst(rows) {
  return rows.sort((a, b) => (Number(b.last_opened) || 0) - (Number(a.last_opened) || 0));
}

function _libInteger(v) {
  if (typeof v === 'string' && v.trim() !== '') v = Number(v);
  if (typeof v !== 'number' || !Number.isFinite(v)) return 0;
  return Math.trunc(v);
}

function _libColumnValue(kind, v) {
  switch (kind) {
    case 'key':
      // Written as given: a missing name must fail on its NOT NULL, not be
      // made up.
      if (v === undefined || v === null) return null;
      return typeof v === 'string' ? v : String(v);
    case 'text':
      if (typeof v === 'number' && Number.isFinite(v)) return String(v);
      return typeof v === 'string' && v !== '' ? v : null;
    case 'count':
      return _libInteger(v);
    case 'page':
      return _libInteger(v) || 1;
    case 'optcount':
      return _libInteger(v) || null;
    case 'flag':
      return v === true || v === 1 ? 1 : 0;
    case 'list':
      return JSON.stringify(Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);
    default:
      return null;
  }
}

function _libRecordToRow(record) {
  const r = record && typeof record === 'object' ? record : {};
  return LIB_COLUMNS.map(([, field, kind]) => _libColumnValue(kind, r[field]));
}

function _libRowToRecord(row) {
  if (!row) return null;
  const num = (v, dflt) => (typeof v === 'number' && v !== 0 ? v : dflt);
  const orNull = (v) => (v === undefined ? null : v);
  let subjects = [];
  if (typeof row.subjects === 'string' && row.subjects !== '') {
    try {
      const parsed = JSON.parse(row.subjects);
      if (Array.isArray(parsed)) subjects = parsed;
    } catch (_) { /* unreadable list: no subjects */ }
  }
  return {
    id: row.id,
    name: row.name,
    title: orNull(row.title),
    author: orNull(row.author),
    fileType: orNull(row.file_type),
    size: num(row.size, 0),
    addedAt: num(row.added_at, 0),
    lastOpened: num(row.last_opened, 0),
    lastPage: num(row.last_page, 1),
    totalPages: num(row.total_pages, 0),
    wordCount: num(row.word_count, 0),
    cover: orNull(row.cover),
    folder: orNull(row.folder),
    subjects,
    contentHash: orNull(row.content_hash),
    needsReopen: Boolean(row.needs_reopen),
    _nativeFs: Boolean(row.native_fs),
    _fromNrv: Boolean(row.from_nrv),
    _nrvSource: orNull(row.nrv_source),
    gutId: orNull(row.gut_id),
    readStatus: orNull(row.read_status),
    customCover: orNull(row.custom_cover),
    data: null,
  };
}

async function getNativeDb() {
  if (_libNativeDb) return _libNativeDb;
  const db = await window.NorvaNative.Database.load(NATIVE_DB_NAME);
  _libNativeDb = db;
  return db;
}

// Opens the library database at start-up inside the host, so that one that
// cannot be read is reported at once, not first by a failed save.
async function checkLibraryDatabase() {
  if (!IS_NATIVE) return;
  try {
    await getNativeDb();
  } catch (err) {
    notify('The library database cannot be read: ' + sanitizeErrMsg(errorMessage(err)));
  }
}

// SQLite would take a NULL key in a TEXT primary key and keep a row that
// nothing can ever read back by id. A record read for the library view
// lacks fields, which writing it back would lose.
function _libCheckWritable(record) {
  if (!record || record.id === undefined || record.id === null || record.id === '') {
    throw new Error('library record has no id');
  }
  if (record._viewOnly === true) throw new Error('a library record read for the view cannot be written back');
}

const NorvaDB = {
  async put(record) {
    _libCheckWritable(record);
    const db = await getNativeDb();
    await db.execute(_LIB_PUT_SQL, _libRecordToRow(record));
  },
  async putMany(records) {
    records.forEach(_libCheckWritable);
    const db = await getNativeDb();
    const values = [];
    for (const rec of records) values.push(..._libRecordToRow(rec));
    await db.execute(_libPutManySql(records.length), values);
  },
  async getMany(ids) {
    const rows = await _libSelectRows(_LIB_ALL_COLUMNS, 'id IN (' + _LIB_IDS_SQL + ')', [JSON.stringify(ids)], _LIB_PAGE_ROWS);
    return rows.map(_libRowToRecord);
  },
  async getAllForView() {
    return _libNewestFirst(await _libSelectRows(_LIB_VIEW_COLUMNS, '', [], _LIB_VIEW_PAGE_ROWS)).map(_libViewRecord);
  },
  async count() {
    const db = await getNativeDb();
    const rows = await db.select('SELECT count(*) AS n FROM library', []);
    return Array.isArray(rows) && rows[0] ? Number(rows[0].n) || 0 : 0;
  },
  async getCovers(ids) {
    const db = await getNativeDb();
    const rows = await db.select('SELECT id, cover FROM library WHERE cover IS NOT NULL AND id IN (' + _LIB_IDS_SQL + ')',
      [JSON.stringify(ids)]);
    return Array.isArray(rows) ? rows : [];
  },
  async get(id) {
    const db = await getNativeDb();
    const rows = await db.select('SELECT * FROM library WHERE id = ?', [id]);
    return Array.isArray(rows) && rows.length ? _libRowToRecord(rows[0]) : null;
  },
  async getAll() {
    return _libNewestFirst(await _libSelectRows(_LIB_ALL_COLUMNS, '', [], _LIB_PAGE_ROWS)).map(_libRowToRecord);
  },
  async delete(id) {
    const db = await getNativeDb();
    await db.execute('DELETE FROM library WHERE id = ?', [id]);
  },
  async clear() {
    const db = await getNativeDb();
    await db.execute('DELETE FROM library', []);
  },
};

function _libMarkHadLibrary() {
  storedSet(STORED.hadLibrary, '1');
}

function openLibDB() {
  if (_libDb) return Promise.resolve(_libDb);
  return new Promise((resolve, reject) => {
    let req;
    try {
      req = indexedDB.open(STORED.library.key, LIB_DB_VER);
    } catch (err) {
      reject(err);
      return;
    }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(LIB_STORE)) {
        const store = db.createObjectStore(LIB_STORE, { keyPath: 'id' });
        store.createIndex('addedAt', 'addedAt');
      }
    };
    req.onsuccess = () => {
      const db = req.result;
      db.onversionchange = () => {
        db.close();
        if (_libDb === db) _libDb = null;
        notify('Library updated in another tab — please refresh.');
      };
      _libDb = db;
      resolve(db);
    };
    req.onerror = () => reject(req.error);
    req.onblocked = () => {
      console.warn('IndexedDB blocked — close other Norva tabs');
      notify('Library blocked — please close other Norva tabs and refresh');
      reject(new Error('IDB blocked'));
    };
  });
}

// One transaction for a request, or for a list of them; resolves with the
// result (or the list of results) when the transaction is done, so a write
// has really landed before the caller goes on, and a list of writes lands
// whole or not at all.
async function _libRequest(mode, makeRequest) {
  const db = await openLibDB();
  return new Promise((resolve, reject) => {
    let tx;
    let req;
    try {
      tx = db.transaction(LIB_STORE, mode);
      req = makeRequest(tx.objectStore(LIB_STORE));
    } catch (err) {
      reject(err);
      return;
    }
    const many = Array.isArray(req);
    tx.oncomplete = () => resolve(many ? req.map((r) => r.result) : req.result);
    tx.onerror = () => reject((many ? null : req.error) || tx.error);
    tx.onabort = () => reject((many ? null : req.error) || tx.error);
  });
}

async function libGet(id) {
  if (IS_NATIVE) return NorvaDB.get(id);
  return _libRequest('readonly', (store) => store.get(id));
}

// How many library writes have ended so far, landed or failed: records
// read before the number changed may be out of date.
function libChanges() {
  return _libChanges;
}

async function _libWrite(write) {
  try {
    await write();
  } finally {
    _libChanges++;
  }
}

async function libPut(record) {
  await _libWrite(() => (IS_NATIVE ? NorvaDB.put(record) : _libRequest('readwrite', (store) => store.put(record))));
  _libMarkHadLibrary();
}

// Writes every record of the list in one transaction: all of them or, on a
// failure, none.
async function libPutMany(records) {
  if (!records.length) return;
  await _libWrite(() => (IS_NATIVE ? NorvaDB.putMany(records)
    : _libRequest('readwrite', (store) => records.map((r) => store.put(r)))));
  _libMarkHadLibrary();
}

// The records of the given ids that exist, as a map by id, in one read.
async function libGetMany(ids) {
  const list = Array.from(new Set(ids));
  let found = [];
  if (list.length && IS_NATIVE) found = await NorvaDB.getMany(list);
  else if (list.length) found = await _libRequest('readonly', (store) => list.map((id) => store.get(id)));
  const byId = new Map();
  for (const rec of found) if (rec && rec.id != null) byId.set(rec.id, rec);
  return byId;
}

// Every record as the library view needs it, in libGetAll's order. Inside
// the host only the fields the view uses are read (`_viewOnly` true): the
// stored cover is left out (`cover` null, `_coverOmitted` true where there
// is one) and read for the cards drawn (libGetCovers), and so are the author,
// content hash, catalogue number and book-store flag. In the browser the
// record comes whole with the read anyway, and only its inline bytes are
// left behind. Such records are for showing, never for writing back.
async function libGetAllForView() {
  if (IS_NATIVE) return NorvaDB.getAllForView();
  return (await libGetAll()).map((rec) => (rec && rec.data != null ? Object.assign({}, rec, { data: null }) : rec));
}

function _libViewRecord(row) {
  const rec = _libRowToRecord(row);
  rec._viewOnly = true;
  if (row.has_cover) rec._coverOmitted = true;
  return rec;
}

// How many records there are, without reading them.
async function libCount() {
  if (IS_NATIVE) return NorvaDB.count();
  return _libRequest('readonly', (store) => store.count());
}

// The stored covers of the given ids, as a map by id, in one read.
async function libGetCovers(ids) {
  const covers = new Map();
  if (!ids.length) return covers;
  if (IS_NATIVE) {
    for (const row of await NorvaDB.getCovers(ids)) covers.set(row.id, row.cover);
  } else {
    for (const [id, rec] of await libGetMany(ids)) if (rec.cover) covers.set(id, rec.cover);
  }
  return covers;
}

async function libGetAll() {
  if (IS_NATIVE) return NorvaDB.getAll();
  const all = await _libRequest('readonly', (store) => store.getAll());
  return all || [];
}

// A book's cached text goes with its record (inside the host the database
// removes it with the row).
async function libDelete(id) {
  await _libWrite(() => (IS_NATIVE ? NorvaDB.delete(id) : _libRequest('readwrite', (store) => store.delete(id))));
  await fullTextForget([id]);
}

async function libClear() {
  await _libWrite(() => (IS_NATIVE ? NorvaDB.clear() : _libRequest('readwrite', (store) => store.clear())));
  await fullTextForget(null);
}
