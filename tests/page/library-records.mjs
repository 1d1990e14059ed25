// One table of library records, written and read back by the page tests
// (IndexedDB in a plain browser) and the desktop tests (the SQLite table).
// Each row: the record handed to libPut and what the desktop reads back. In
// the browser a record is stored whole, so it reads back as written.

const FULL = {
  id: 'full_book_epub_123456',
  name: 'Full Book.epub',
  title: 'Été à Paris',
  author: 'Ada Writer',
  fileType: 'epub',
  size: 123456,
  addedAt: 1700000000123,
  lastOpened: 4102444800000, // past 2^32 and 2^31: needs all 64 bits
  lastPage: 42,
  totalPages: 300,
  wordCount: 98765,
  cover: 'data:image/jpeg;base64,/9j/4AAQ',
  folder: 'Novels',
  subjects: ['History', 'Ω physics'],
  contentHash: '0123456789abcdef',
  needsReopen: false,
  _nativeFs: true,
  _fromNrv: true,
  _nrvSource: 'Alice',
  gutId: 1342,
  readStatus: 'reading',
  customCover: 'data:image/png;base64,iVBORw0K',
};

const DEFAULTS = {
  title: null, author: null, fileType: null, size: 0, addedAt: 0, lastOpened: 0, lastPage: 1, totalPages: 0,
  wordCount: 0, cover: null, folder: null, subjects: [], contentHash: null, needsReopen: false, _nativeFs: false,
  _fromNrv: false, _nrvSource: null, gutId: null, readStatus: null, customCover: null, data: null,
};

export const RECORD_TABLE = [
  {
    what: 'every field set',
    record: FULL,
    desktop: { ...FULL, data: null },
  },
  {
    what: 'empty texts and zero counters',
    record: {
      id: 'empty_texts_pdf_0', name: 'Empty Texts.pdf', title: '', author: '', fileType: '', size: 0, addedAt: 0,
      lastOpened: 0, lastPage: 0, totalPages: 0, wordCount: 0, cover: '', folder: '', subjects: [], contentHash: '',
      needsReopen: false, _nativeFs: false, _fromNrv: false, _nrvSource: '', gutId: 0, readStatus: '', customCover: '',
    },
    desktop: { id: 'empty_texts_pdf_0', name: 'Empty Texts.pdf', ...DEFAULTS },
  },
  {
    what: 'only id and name',
    record: { id: 'bare_txt_5', name: 'bare.txt' },
    desktop: { id: 'bare_txt_5', name: 'bare.txt', ...DEFAULTS },
  },
  {
    what: 'location-only, page 0 and catalogue number 0, the latest possible time',
    record: {
      id: 'loc_md_77', name: 'loc.md', fileType: 'md', size: 77, addedAt: 1, lastOpened: 8640000000000000,
      lastPage: 0, gutId: 0, needsReopen: true, subjects: ['One'], readStatus: 'want',
    },
    desktop: {
      id: 'loc_md_77', name: 'loc.md', ...DEFAULTS, fileType: 'md', size: 77, addedAt: 1,
      lastOpened: 8640000000000000, needsReopen: true, subjects: ['One'], readStatus: 'want',
    },
  },
];

// A record with inline bytes and fields the table does not know: bytes stay
// out of the desktop row, and so does every unknown field, whatever its name.
export const ODD_RECORD = {
  id: 'odd_pdf_3',
  name: 'odd.pdf',
  size: 3,
  lastOpened: 5,
  data: [1, 2, 3],
  shelf: 'unknown field',
  'title) VALUES (1); DROP TABLE library; --': 'x',
};

export const LIBRARY_COLUMNS = [
  ['id', 'TEXT'], ['name', 'TEXT'], ['title', 'TEXT'], ['author', 'TEXT'], ['file_type', 'TEXT'],
  ['size', 'INTEGER'], ['added_at', 'INTEGER'], ['last_opened', 'INTEGER'], ['last_page', 'INTEGER'],
  ['total_pages', 'INTEGER'], ['word_count', 'INTEGER'], ['cover', 'TEXT'], ['folder', 'TEXT'],
  ['subjects', 'TEXT'], ['content_hash', 'TEXT'], ['needs_reopen', 'INTEGER'], ['native_fs', 'INTEGER'],
  ['from_nrv', 'INTEGER'], ['nrv_source', 'TEXT'], ['gut_id', 'INTEGER'], ['read_status', 'TEXT'],
  ['custom_cover', 'TEXT'],
];

// A record as a backup or bundle made elsewhere might carry it: values of
// the wrong kind. On the desktop each lands on its column's plain value.
export const OUTSIDE_RECORD = {
  record: {
    id: 'outside_pdf_2048', name: 'outside.pdf', title: 1984, author: { first: 'A' }, size: '2048',
    lastPage: 'seven', totalPages: 12.9, subjects: 'History', needsReopen: 1, _nativeFs: 'yes', gutId: '1342',
    readStatus: 'read', cover: ['x'],
  },
  desktop: {
    id: 'outside_pdf_2048', name: 'outside.pdf', ...DEFAULTS, title: '1984', size: 2048, totalPages: 12,
    needsReopen: true, gutId: 1342, readStatus: 'read',
  },
};
