// The ".norva" backup: the whole of the reader's data but the book files, as
// one JSON document, and the merge that takes such a document back in. The
// backup dialog exports and imports it; the cloud sync pushes what
// buildNorvaBackup builds and merges what it pulls with applyNorvaData.
//
// A merge only adds and updates: nothing local is ever deleted, a local
// record keeps every field the document does not carry (its stored bytes
// above all), and older data in the document never rolls newer local
// reading progress back.

const NORVA_FORMAT_VERSION = 3;
const NORVA_APP_NAME = 'Norva Reader';

const _BAK_FOLDERS_KEY = 'norva_folders';
const _BAK_SUBJECTS_KEY = 'norva_subjects';
const _BAK_READLIST_KEY = 'norva_reading_list';
const _BAK_FULLTEXT_PREFIX = 'norva_ft_';
const _BAK_SUBJECT_LIST_MAX = 100;

// The three fields that say how far the reader got, taken together from
// whichever side opened the book last.
const _BAK_PROGRESS = ['lastPage', 'totalPages', 'lastOpened'];

// Book entry keys in the document's order; the first five have a fallback
// when the record lacks them, the others are left out.
const _BAK_ENTRY_KEYS = ['id', 'name', 'title', 'contentHash', 'folder', 'subjects', 'fileType', 'size', 'addedAt',
  'lastOpened', 'lastPage', 'totalPages', 'wordCount', 'needsReopen', 'cover', 'readStatus'];

function _bakRead(key) {
  try { return localStorage.getItem(key); } catch (_) { return null; }
}

// A stored JSON value, or `fallback` when it is absent or does not parse.
function _bakReadJson(key, fallback) {
  const text = _bakRead(key);
  if (text === null) return fallback;
  try { return JSON.parse(text); } catch (_) { return fallback; }
}

function _bakReadList(key) {
  const v = _bakReadJson(key, []);
  return Array.isArray(v) ? v : [];
}

// An own property under any name, "__proto__" included.
function _bakSetOwn(obj, key, value) {
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

function _bakEntryOf(rec) {
  const fallback = {
    contentHash: rec.contentHash == null ? null : rec.contentHash,
    folder: rec.folder == null ? null : rec.folder,
    subjects: Array.isArray(rec.subjects) ? rec.subjects : [],
    readStatus: rec.readStatus == null ? null : rec.readStatus,
  };
  const entry = {};
  for (const key of _BAK_ENTRY_KEYS) {
    const v = _bakOwn(fallback, key) ? fallback[key] : rec[key];
    if (v !== undefined) entry[key] = v;
  }
  return entry;
}

// Stored highlights or bookmarks, fresh; the reader's own list when storage
// has none that can be read.
function _bakMarks(key, inMemory) {
  const v = _bakReadJson(key, null);
  return Array.isArray(v) ? v : inMemory;
}

// A library that cannot be read fails the backup: a document listing no
// books would pass for a backup of an empty library.
async function buildNorvaBackup() {
  const records = (await libGetAll()).filter((r) => r && r.id != null);
  const books = records.map(_bakEntryOf);

  const labels = _bakReadJson(HL_LABELS_KEY, null);
  const tags = _bakReadJson(TAGS_KEY, null);

  const fullTexts = {};
  const bookFolders = {};
  for (const rec of records) {
    const text = _bakRead(_BAK_FULLTEXT_PREFIX + rec.id);
    if (text !== null) _bakSetOwn(fullTexts, String(rec.id), text);
    if (typeof rec.folder === 'string' && rec.folder !== '') _bakSetOwn(bookFolders, String(rec.id), rec.folder);
  }

  const settings = {};
  for (const [key, storageKey, dflt] of BAK_SETTINGS) {
    const v = _bakRead(storageKey);
    settings[key] = v === null ? dflt : v;
  }

  return {
    _norva: true,
    version: NORVA_FORMAT_VERSION,
    exportedAt: new Date().toISOString(),
    appVersion: NORVA_APP_NAME,
    books,
    highlights: _bakMarks('norva_highlights', state.highlights),
    bookmarks: _bakMarks('norva_bookmarks', state.bookmarks),
    hlLabels: _bakIsPlainObject(labels) ? labels : {},
    allTags: Array.isArray(tags) ? tags : [],
    readingList: _bakReadList(_BAK_READLIST_KEY),
    settings,
    folders: _bakReadList(_BAK_FOLDERS_KEY),
    bookFolders,
    subjects: _bakReadList(_BAK_SUBJECTS_KEY),
    fullTexts,
  };
}

function _bakNonEmpty(v) {
  if (Array.isArray(v)) return v.length > 0;
  return _bakIsPlainObject(v) && Object.keys(v).length > 0;
}

// The stored strings of a list followed by the new ones, each once.
function _bakUnion(stored, more) {
  const out = stored.filter((s) => typeof s === 'string');
  for (const s of more) if (!out.includes(s)) out.push(s);
  return out;
}

function _bakNewRecord(entry) {
  return {
    id: entry.id,
    name: entry.name,
    title: entry.title || null,
    contentHash: entry.contentHash || null,
    folder: entry.folder || null,
    subjects: entry.subjects || [],
    fileType: entry.fileType || null,
    size: entry.size || 0,
    addedAt: entry.addedAt || Date.now(),
    lastOpened: entry.lastOpened || 0,
    lastPage: entry.lastPage || 1,
    totalPages: entry.totalPages || 0,
    wordCount: entry.wordCount || 0,
    cover: entry.cover || null,
    readStatus: entry.readStatus || null,
    // The bytes are not in a backup: the book opens once the user picks it.
    needsReopen: true,
    _nativeFs: false,
    data: null,
  };
}

// The stored record with the entry's usable values laid over it. The entry
// never says where the bytes are: the record keeps its book-store file or
// inline bytes, and asks for the file only if it already had to.
function _bakMergeRecord(stored, entry) {
  const rec = Object.assign({}, stored);
  const entryNewer = (entry.lastOpened || 0) > (Number(stored.lastOpened) || 0);
  for (const key of Object.keys(entry)) {
    if (key === 'id' || key === 'needsReopen') continue;
    if (_BAK_PROGRESS.includes(key) && !entryNewer) continue;
    if (key === 'subjects') {
      const mine = Array.isArray(stored.subjects) ? stored.subjects : [];
      rec.subjects = _bakUnion(mine, entry.subjects).slice(0, Math.max(BAK_SUBJECTS_PER_BOOK, mine.length));
      continue;
    }
    rec[key] = entry[key];
  }
  rec.needsReopen = Boolean(stored.needsReopen) && byteLengthOf(stored.data) === 0;
  return rec;
}

// Answers the subjects of the checked entries, in their order, for the
// master subject list.
async function _bakMergeBooks(entries, counts) {
  const subjects = [];
  for (const raw of entries) {
    const entry = bakCheckEntry(raw);
    if (!entry) continue;
    if (entry.subjects) subjects.push(...entry.subjects);
    try {
      const stored = await libGet(entry.id);
      if (stored) {
        await libPut(_bakMergeRecord(stored, entry));
      } else if (entry.name) {
        await libPut(_bakNewRecord(entry));
        counts.books++;
      }
    } catch (err) {
      console.warn('[backup] book entry skipped:', err);
    }
  }
  return subjects;
}

// Appends the document's marks whose id the list lacks; answers how many.
function _bakMergeMarks(list, incoming, check) {
  const have = new Set(list.map((m) => (m ? m.id : undefined)));
  let added = 0;
  for (const raw of incoming) {
    const mark = check(raw);
    if (!mark || have.has(mark.id)) continue;
    list.push(mark);
    have.add(mark.id);
    added++;
  }
  return added;
}

function _bakMergeAnnotations(data, counts) {
  const hasHl = _bakNonEmpty(data.highlights);
  const hasBm = _bakNonEmpty(data.bookmarks);
  if (!hasHl && !hasBm) return;
  // persist writes both lists whole: both must hold what storage holds.
  state.highlights = _bakMarks('norva_highlights', state.highlights);
  state.bookmarks = _bakMarks('norva_bookmarks', state.bookmarks);
  if (hasHl) counts.highlights = _bakMergeMarks(state.highlights, data.highlights, bakCheckHighlight);
  if (hasBm) counts.bookmarks = _bakMergeMarks(state.bookmarks, data.bookmarks, bakCheckBookmark);
  if (counts.highlights || counts.bookmarks) persist();
}

function _bakMergeLabels(data) {
  const labels = bakCheckLabels(data.hlLabels);
  if (!Object.keys(labels).length) return;
  saveHlLabels(Object.assign(getHlLabels(), labels));
  initHlLabels();
}

function _bakWrite(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch (err) {
    console.warn('[backup] not stored:', key, err);
    return false;
  }
}

function _bakMergeTags(data, counts) {
  if (!_bakNonEmpty(data.allTags)) return;
  const tags = bakTextList(data.allTags, BAK_TAG_MAX, Infinity);
  counts.tags = tags.length;
  // A stored list that cannot be read counts as none, so the tags of the
  // file are kept rather than the import ending here.
  _bakWrite(TAGS_KEY, JSON.stringify(_bakUnion(_bakReadList(TAGS_KEY), tags)));
}

function _bakApplyTheme(theme) {
  state.theme = theme;
  document.documentElement.setAttribute('data-theme', theme === 'light' ? '' : theme);
  callByName('backup', 'setTheme', theme);
  updateMenuState();
}

// What each setting changes in the running page once it is stored. The
// merge does not restyle the open book: the new typography applies to the
// next page drawn.
const _BAK_SETTING_APPLY = {
  coverMode: () => initCoverMode(),
  readingStrip: (v) => callByName('backup', 'setReadingStrip', v !== 'off'),
  theme: _bakApplyTheme,
  fontSize: (v) => { state.fontSize = Number(v); },
  lineHeight: (v) => { state.lineHeight = Number(v); },
  maxWidth: (v) => { state.maxWidth = Number(v); },
  fontFamily: (v) => { state.fontFamily = v; },
  hlStyle: (v) => setHlStyle(v),
};

// A manual import applies every usable setting of the file; a cloud pull
// only fills in what this profile has never set.
function _bakMergeSettings(data, fillOnly) {
  const s = data.settings;
  if (!_bakNonEmpty(s)) return;
  for (const [key, storageKey, , check] of BAK_SETTINGS) {
    if (!_bakOwn(s, key)) continue;
    const v = check(s[key]);
    if (v === undefined) continue;
    if (fillOnly && _bakRead(storageKey) !== null) continue;
    if (!_bakWrite(storageKey, v)) continue;
    if (_bakOwn(_BAK_SETTING_APPLY, key)) runLogged('backup', key, _BAK_SETTING_APPLY[key], v);
  }
  runLogged('backup', 'updateStorageUI', updateStorageUI);
}

// A reading-list entry's identity: its source and the first of its names.
function _bakReadlistKey(item) {
  const first = ['id', 'url', 'absUrl', 'pdfUrl', 'title'].map((k) => (item ? item[k] : null)).find((v) => v != null && v !== '');
  return String(item && item.source != null ? item.source : '') + ':' + String(first == null ? '' : first).slice(0, 200);
}

function _bakMergeReadingList(data) {
  if (!_bakNonEmpty(data.readingList)) return;
  const list = _bakReadList(_BAK_READLIST_KEY);
  const have = new Set(list.map(_bakReadlistKey));
  let added = 0;
  for (const raw of data.readingList) {
    const item = bakCheckReadingItem(raw);
    if (!item || have.has(_bakReadlistKey(item))) continue;
    list.push(item);
    have.add(_bakReadlistKey(item));
    added++;
  }
  if (added) _bakWrite(_BAK_READLIST_KEY, JSON.stringify(list));
  callByName('backup', 'updateReadlistCount');
}

// `bookSubjects`: the subjects of the document's checked book entries.
function _bakMergeSubjects(data, bookSubjects) {
  const incoming = bakTextList(data.subjects, BAK_SUBJECT_MAX, _BAK_SUBJECT_LIST_MAX);
  for (const s of bookSubjects) if (!incoming.includes(s)) incoming.push(s);
  if (!incoming.length) return;
  const merged = _bakUnion(_bakReadList(_BAK_SUBJECTS_KEY), incoming).slice(0, _BAK_SUBJECT_LIST_MAX);
  _bakWrite(_BAK_SUBJECTS_KEY, JSON.stringify(merged));
}

function _bakMergeFolders(data) {
  if (!_bakNonEmpty(data.folders)) return;
  const folders = bakTextList(data.folders, BAK_TEXT_MAX, Infinity);
  if (folders.length) _bakWrite(_BAK_FOLDERS_KEY, JSON.stringify(_bakUnion(_bakReadList(_BAK_FOLDERS_KEY), folders)));
}

// Files a book into the document's folder only when it is in none.
async function _bakMergeBookFolders(data) {
  if (!_bakNonEmpty(data.bookFolders)) return;
  for (const [rawId, rawFolder] of Object.entries(data.bookFolders)) {
    const id = bakBookId(rawId);
    const folder = bakText(typeof rawFolder === 'string' ? rawFolder.trim() : rawFolder, BAK_TEXT_MAX);
    if (id === undefined || folder === undefined) continue;
    try {
      const rec = await libGet(id);
      if (!rec || (typeof rec.folder === 'string' && rec.folder !== '')) continue;
      rec.folder = folder;
      await libPut(rec);
    } catch (err) {
      console.warn('[backup] folder not set:', err);
    }
  }
}

// Cached texts only for books the library holds: a text under any other
// key would be storage spent on nothing.
async function _bakMergeFullTexts(data) {
  if (!_bakNonEmpty(data.fullTexts)) return;
  let ids;
  try {
    ids = new Set((await libGetAll()).map((r) => r && String(r.id)));
  } catch (err) {
    console.warn('[backup] cached texts skipped:', err);
    return;
  }
  for (const [rawId, rawText] of Object.entries(data.fullTexts)) {
    const id = bakBookId(rawId);
    const text = bakCheckFullText(rawText);
    if (id === undefined || text === undefined || !ids.has(id)) continue;
    _bakWrite(_BAK_FULLTEXT_PREFIX + id, text);
  }
}

// options.cloudPull: settings fill only keys this profile lacks.
async function applyNorvaData(data, options) {
  if (!_bakIsPlainObject(data)) throw new Error('Not a valid .norva file');
  const fillOnly = Boolean(options && options.cloudPull);
  const counts = { books: 0, highlights: 0, bookmarks: 0, tags: 0 };
  const bookSubjects = _bakNonEmpty(data.books) ? await _bakMergeBooks(data.books, counts) : [];
  _bakMergeAnnotations(data, counts);
  _bakMergeLabels(data);
  _bakMergeTags(data, counts);
  _bakMergeSettings(data, fillOnly);
  _bakMergeReadingList(data);
  _bakMergeSubjects(data, bookSubjects);
  _bakMergeFolders(data);
  await _bakMergeBookFolders(data);
  await _bakMergeFullTexts(data);
  runLogged('backup', 'updateLibraryCount', updateLibraryCount);
  runLogged('backup', 'renderNotesPanel', renderNotesPanel);
  runLogged('backup', 'renderLibrary', renderLibrary);
  return counts;
}
