// A backup file may come from anywhere: another installation, a cloud drive,
// a hand-edited copy. Everything the merge takes from it passes through the
// checks here first. Each check answers the clean value, or undefined for a
// value that is missing or unusable; the merge then keeps the local value.
// Only named fields are ever copied, so keys such as "__proto__" or fields
// the format does not carry (inline bytes, book-store flags, custom covers)
// never reach a record or local storage.

const BAK_TEXT_MAX = 1000;
const BAK_NAME_MAX = 1024;
const BAK_NOTE_MAX = 100000;
const BAK_SUBJECT_MAX = STORED.subjects.maxLength;
const BAK_SUBJECTS_PER_BOOK = 5;
const BAK_TAG_MAX = STORED.allTags.maxLength;
const BAK_COVER_MAX = 8 * 1024 * 1024;
const BAK_COUNT_MAX = 8640000000000000;
const BAK_PAGE_MAX = 10000000;
const BAK_ID_BYTES_MAX = 255;

// How many new books one import may bring (the library itself has no limit:
// importing the file again adds the next ones). The longest each stored list
// may become is its row's maxItems (shell/15-stored.js); a list that would
// outgrow it keeps what it has and the first items of the file.
const BAK_NEW_BOOKS_MAX = 10000;

const BAK_NOT_VALID = 'Not a valid .norva file';

const BAK_READ_STATUSES = ['want', 'reading', 'read'];

// Controls (other than tab and line breaks) have no business in a text the
// page shows or stores.
// eslint-disable-next-line no-control-regex
const _BAK_CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;

function _bakOwn(obj, key) {
  return obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
}

function _bakIsPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A text of 1..max characters without controls; empty counts as absent.
function bakText(v, max) {
  if (typeof v !== 'string' || v === '' || v.length > max || _BAK_CONTROLS.test(v)) return undefined;
  return v;
}

// Longer texts (notes, highlighted passages, cached book text) are a book's
// own words, shown only as text: any character goes, within the length.
function _bakLongText(v, max) {
  return typeof v === 'string' && v.length <= max ? v : undefined;
}

function _bakInteger(v, min, max) {
  if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) return undefined;
  return v;
}

// A library id names a file in the book store, so it must fit one file-name
// component; the store itself refuses ids that are not plain names.
function bakBookId(v) {
  const s = bakText(v, BAK_ID_BYTES_MAX);
  if (s === undefined || s === '.' || s === '..' || /[/\\]/.test(s)) return undefined;
  return new TextEncoder().encode(s).length <= BAK_ID_BYTES_MAX ? s : undefined;
}

// Trimmed, without repeats, each a short text; the first `limit` kept.
function bakTextList(v, maxLen, limit) {
  if (!Array.isArray(v)) return [];
  const out = new Set();
  for (const item of v) {
    if (typeof item !== 'string') continue;
    const t = bakText(item.trim(), maxLen);
    if (t !== undefined) out.add(t);
    if (out.size >= limit) break;
  }
  return Array.from(out);
}

// What each top-level key of the document holds when it is there at all
// (null counts as not there). A document with any other kind of value under
// one of them is not a backup this program wrote, and none of it is taken:
// applying the parts that look right would leave half an import behind.
const _BAK_SHAPE = {
  version: 'number', exportedAt: 'string', appVersion: 'string',
  books: 'list', highlights: 'list', bookmarks: 'list', hlLabels: 'map', allTags: 'list', readingList: 'list',
  settings: 'map', folders: 'list', bookFolders: 'map', subjects: 'list', fullTexts: 'map',
};

function bakShapeOk(data) {
  if (!_bakIsPlainObject(data)) return false;
  for (const [key, kind] of Object.entries(_BAK_SHAPE)) {
    if (!_bakOwn(data, key) || data[key] === null) continue;
    const v = data[key];
    const ok = kind === 'list' ? Array.isArray(v) : kind === 'map' ? _bakIsPlainObject(v) : typeof v === kind;
    if (!ok) return false;
  }
  return true;
}

// The fields of a book entry, each with its check. A field that fails is
// left out, as if the entry did not carry it.
const _BAK_ENTRY_CHECKS = {
  name: (v) => bakText(v, BAK_NAME_MAX),
  title: (v) => bakText(v, BAK_TEXT_MAX),
  contentHash: (v) => (typeof v === 'string' && /^[0-9a-f]{16}$/.test(v) ? v : undefined),
  folder: (v) => bakText(typeof v === 'string' ? v.trim() : v, BAK_TEXT_MAX),
  subjects: (v) => {
    const list = bakTextList(v, BAK_SUBJECT_MAX, BAK_SUBJECTS_PER_BOOK);
    return list.length ? list : undefined;
  },
  fileType: (v) => (typeof v === 'string' && /^[a-z0-9]{1,10}$/.test(v) ? v : undefined),
  size: (v) => _bakInteger(v, 0, BAK_COUNT_MAX),
  addedAt: (v) => _bakInteger(v, 1, BAK_COUNT_MAX),
  lastOpened: (v) => _bakInteger(v, 1, BAK_COUNT_MAX),
  lastPage: (v) => _bakInteger(v, 1, BAK_PAGE_MAX),
  totalPages: (v) => _bakInteger(v, 1, BAK_PAGE_MAX),
  wordCount: (v) => _bakInteger(v, 1, BAK_COUNT_MAX),
  needsReopen: (v) => (typeof v === 'boolean' ? v : undefined),
  cover: (v) => (typeof v === 'string' && v.length <= BAK_COVER_MAX &&
    /^data:image\/(jpeg|png|gif|webp|avif);base64,[A-Za-z0-9+/]*={0,2}$/.test(v) ? v : undefined),
  readStatus: (v) => (BAK_READ_STATUSES.includes(v) ? v : undefined),
};

// The usable fields of one book entry, or null when it names no book.
function bakCheckEntry(entry) {
  if (!_bakIsPlainObject(entry)) return null;
  const id = bakBookId(entry.id);
  if (id === undefined) return null;
  const out = { id };
  for (const [key, check] of Object.entries(_BAK_ENTRY_CHECKS)) {
    if (!_bakOwn(entry, key)) continue;
    const v = check(entry[key]);
    if (v !== undefined) out[key] = v;
  }
  return out;
}

const _BAK_MARK_ID_MAX = Number.MAX_SAFE_INTEGER;

function _bakMarkCommon(rec) {
  if (!_bakIsPlainObject(rec)) return null;
  const id = _bakInteger(rec.id, 0, _BAK_MARK_ID_MAX);
  if (id === undefined) return null;
  const epubHref = bakText(rec.epubHref, 2048);
  return {
    id,
    bookKey: bakText(rec.bookKey, BAK_ID_BYTES_MAX) || 'unknown',
    page: _bakInteger(rec.page, 0, BAK_PAGE_MAX) || 1,
    epubHref: epubHref === undefined ? null : epubHref,
    ts: bakText(rec.ts, 64) || '',
  };
}

// A highlight in the field order the annotations store writes; a record
// without its passage is no highlight.
function bakCheckHighlight(rec) {
  const c = _bakMarkCommon(rec);
  if (!c) return null;
  const text = _bakLongText(rec.text, BAK_NOTE_MAX);
  if (!text) return null;
  const out = {
    id: c.id,
    bookKey: c.bookKey,
    text,
    color: HL_COLOR_KEYS.includes(rec.color) ? rec.color : 'yellow',
    page: c.page,
    epubHref: c.epubHref,
    note: _bakLongText(rec.note, BAK_NOTE_MAX) || '',
    tags: bakTextList(rec.tags, BAK_TAG_MAX, 50),
    ts: c.ts,
  };
  if (rec._integrated === true) {
    out._integrated = true;
    const from = bakText(rec._integratedFrom, BAK_TEXT_MAX);
    if (from !== undefined) out._integratedFrom = from;
  }
  return out;
}

function bakCheckBookmark(rec) {
  const c = _bakMarkCommon(rec);
  if (!c) return null;
  return {
    id: c.id,
    bookKey: c.bookKey,
    label: bakText(rec.label, BAK_TEXT_MAX) || 'Page ' + c.page,
    page: c.page,
    fileType: _BAK_ENTRY_CHECKS.fileType(rec.fileType) || '',
    epubHref: c.epubHref,
    ts: c.ts,
  };
}

function bakCheckLabels(v) {
  const out = {};
  if (!_bakIsPlainObject(v)) return out;
  for (const key of HL_COLOR_KEYS) {
    if (!_bakOwn(v, key) || typeof v[key] !== 'string') continue;
    const label = bakText(v[key].trim(), HL_LABEL_MAX);
    if (label !== undefined) out[key] = label;
  }
  return out;
}

// Only web addresses: a reading-list entry is opened in the system browser
// or downloaded, and a file: or javascript: address must never be.
function bakWebAddress(v) {
  const s = bakText(v, 2048);
  if (s === undefined) return undefined;
  try {
    const u = new URL(s);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : undefined;
  } catch (_) {
    return undefined;
  }
}

const _BAK_READLIST_TEXTS = ['source', 'id', 'title', 'year', 'venue'];
const _BAK_READLIST_ADDRESSES = ['url', 'epubUrl', 'pdfUrl', 'absUrl'];

function bakCheckReadingItem(item) {
  if (!_bakIsPlainObject(item)) return null;
  const out = {};
  for (const key of _BAK_READLIST_TEXTS) {
    const v = typeof item[key] === 'number' && Number.isFinite(item[key]) ? String(item[key]) : item[key];
    const t = _bakOwn(item, key) ? bakText(v, BAK_TEXT_MAX) : undefined;
    if (t !== undefined) out[key] = t;
  }
  if (!out.source) return null;
  const authors = bakTextList(item.authors, BAK_TEXT_MAX, 50);
  if (authors.length) out.authors = authors;
  for (const key of _BAK_READLIST_ADDRESSES) {
    const a = _bakOwn(item, key) ? bakWebAddress(item[key]) : undefined;
    if (a !== undefined) out[key] = a;
  }
  const cover = _bakOwn(item, 'cover') ? bakWebAddress(item.cover) || _BAK_ENTRY_CHECKS.cover(item.cover) : undefined;
  if (cover !== undefined) out.cover = cover;
  const savedAt = _bakInteger(item.savedAt, 0, BAK_COUNT_MAX);
  if (savedAt !== undefined) out.savedAt = savedAt;
  return out;
}
