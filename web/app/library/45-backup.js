// The ".norva" backup: the whole of the reader's data but the book files, as
// one JSON document. The backup dialog exports it; the cloud sync pushes
// what buildNorvaBackup builds. The merge that takes such a document back in
// is applyNorvaData (47-backup-merge.js).

const NORVA_FORMAT_VERSION = 3;
const NORVA_APP_NAME = 'Norva Reader';

const _BAK_FOLDERS_KEY = 'norva_folders';
const _BAK_SUBJECTS_KEY = 'norva_subjects';
const _BAK_READLIST_KEY = 'norva_reading_list';
const _BAK_FULLTEXT_PREFIX = 'norva_ft_';
const _BAK_SUBJECT_LIST_MAX = 100;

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
