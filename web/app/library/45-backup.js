// The ".norva" backup: the whole of the reader's data but the book files, as
// one JSON document. The backup dialog exports it; the cloud sync pushes
// what buildNorvaBackup builds. The merge that takes such a document back in
// is applyNorvaData (47-backup-merge.js).

const NORVA_FORMAT_VERSION = 3;
const NORVA_APP_NAME = 'Norva Reader';

// Book entry keys in the document's order; the first five have a fallback
// when the record lacks them, the others are left out.
const _BAK_ENTRY_KEYS = ['id', 'name', 'title', 'contentHash', 'folder', 'subjects', 'fileType', 'size', 'addedAt',
  'lastOpened', 'lastPage', 'totalPages', 'wordCount', 'needsReopen', 'cover', 'readStatus'];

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

// The stored members of the document, read through the stored-data table
// in its order: each setting as stored (the default when none is), lists and
// maps by their shape. Highlights and
// bookmarks are read fresh; when storage has none that can be read, the
// reader's own lists are taken.
function _bakStoredParts(records) {
  const parts = { settings: {} };
  for (const row of storedRows()) {
    if (row.backup === 'settings') {
      const v = storedText(row);
      parts.settings[row.name] = v === null ? row.dflt : v;
    } else if (row.backup === true && row.area !== 'database') {
      const v = storedGet(row);
      parts[row.name] = v === null && row.state ? state[row.state] : v;
    }
  }
  return parts;
}

// A library that cannot be read fails the backup: a document listing no
// books would pass for a backup of an empty library.
async function buildNorvaBackup() {
  const records = (await libGetAll()).filter((r) => r && r.id != null);
  const books = records.map(_bakEntryOf);

  const stored = _bakStoredParts(records);
  // The cached text of each book that has one.
  const fullTexts = {};
  for (const [id, text] of await fullTextGetMany(records.map((r) => r.id))) _bakSetOwn(fullTexts, String(id), text);
  const bookFolders = {};
  for (const rec of records) {
    if (typeof rec.folder === 'string' && rec.folder !== '') _bakSetOwn(bookFolders, String(rec.id), rec.folder);
  }

  return {
    _norva: true,
    version: NORVA_FORMAT_VERSION,
    exportedAt: new Date().toISOString(),
    appVersion: NORVA_APP_NAME,
    books,
    highlights: stored.highlights,
    bookmarks: stored.bookmarks,
    hlLabels: stored.hlLabels,
    allTags: stored.allTags,
    readingList: getReadingList(),
    settings: stored.settings,
    folders: getFolderList(),
    bookFolders,
    subjects: getSubjectList(),
    fullTexts,
  };
}
