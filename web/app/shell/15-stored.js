// Everything the page keeps in web storage, declared once: one row per key
// or key family, and the only functions that touch the storage. A key
// spelled anywhere else would be a second owner, and the lint reports it.
//
// Inside the desktop host every write and removal of a local-storage key is
// mirrored into the settings store file by the bridge module, which wraps the
// storage operations themselves: writing through localStorage.setItem and
// removeItem here is what keeps every key mirrored. Session storage is never
// mirrored.
//
// A row:
//   key       the storage key; for a family (`family` set), the prefix that
//             the member's own name follows
//   area      'local' (the default) or 'session'; 'database' names the
//             browser's IndexedDB database of the library records
//   owner     the file that writes it ("to come": a module not built yet)
//   kind      'text' (a word, a name or an address), 'number' (a number as
//             text), 'flag' ("1" when set), 'list' or 'map' (JSON text)
//   dflt      what a read answers when nothing usable is stored; for a
//             setting also what the backup writes when none is stored
//   check     of a text, number or flag: the usable text or undefined, for
//             what is stored and what a backup brings; of a list: one
//             item a backup brings; of a map: the whole map a backup brings
//   maxItems, maxLength, identity
//             how many items a list keeps, how long a name of a name list
//             or a text may be, and what makes two items of a list the same
//   state     the field of `state` that holds the value once the page has
//             started (read at start by loadPersisted)
//   backup    true: a member of the ".norva" document under the row's name;
//             'settings': a member of its settings block under that name,
//             in the table's order; 'records': carried as the book entries
//   cloud     travels in the cloud mirror (which uploads the backup)
//   bundle    travels in a shared ".nrv" bundle (the open book's part)
//
// A list or map is read by its shape: text that does not parse, or parses to
// the other shape, reads as the default. A text, number or flag that fails
// its check reads as the default.

function _storedOneOf(list) {
  return (v) => (list.includes(v) ? v : undefined);
}

// A number as text, within [min, max]; a backup may carry it as a number.
function _storedNumber(min, max) {
  return (v) => {
    const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && Number.isFinite(n) && n >= min && n <= max ? String(n) : undefined;
  };
}

// Reads an address setting: an http(s) address, trimmed.
function _storedWebBase(v) {
  const t = typeof v === 'string' ? v.trim() : '';
  return /^https?:\/\//i.test(t) ? t : undefined;
}

const _storedById = (item) => (item ? item.id : undefined);

// A reading-list entry's identity: its source and the first of its names.
function _storedReadlistKey(item) {
  const first = ['id', 'url', 'absUrl', 'pdfUrl', 'title'].map((k) => (item ? item[k] : null)).find((v) => v != null && v !== '');
  return String(item && item.source != null ? item.source : '') + ':' + String(first == null ? '' : first).slice(0, 200);
}

// The checks of marks, labels and catalogue entries live with the backup's
// other checks (library/44-backup-checks.js); the annotation scripts come
// later in the page, so their tables are read when a value is checked.
const STORED = {
  // --- the backup's settings block, in the document's order
  defaultStorage: {
    key: 'norva_default_storage', owner: 'library/20-book-store.js', kind: 'text', dflt: null,
    check: _storedOneOf(['local', 'locate']), backup: 'settings', cloud: true, bundle: false,
  },
  coverMode: {
    key: 'norva_cover_mode', owner: 'library/60-covers.js', kind: 'text', dflt: 'art',
    check: _storedOneOf(['art', 'real']), backup: 'settings', cloud: true, bundle: false,
  },
  readingStrip: {
    key: 'norva_reading_strip', owner: 'reader/74-reading-mode.js', kind: 'text', dflt: 'on',
    check: _storedOneOf(['on', 'off']), backup: 'settings', cloud: true, bundle: false,
  },
  theme: {
    key: 'norva_theme', owner: 'reader/70-typography.js', kind: 'text', dflt: 'light',
    check: _storedOneOf(['light', 'sepia', 'dark']), state: 'theme', backup: 'settings', cloud: true, bundle: false,
  },
  fontSize: {
    key: 'norva_font_size', owner: 'reader/70-typography.js', kind: 'number', dflt: null,
    // The slider runs from 12 to 26, the keyboard's zoom from 11 to 28.
    check: _storedNumber(11, 28), state: 'fontSize', backup: 'settings', cloud: true, bundle: false,
  },
  fontFamily: {
    key: 'norva_font_family', owner: 'reader/70-typography.js', kind: 'text', dflt: null,
    check: _storedOneOf(['Lora', 'Georgia', 'IBM Plex Sans', 'monospace']), state: 'fontFamily',
    backup: 'settings', cloud: true, bundle: false,
  },
  lineHeight: {
    key: 'norva_line_height', owner: 'reader/70-typography.js', kind: 'number', dflt: null,
    check: _storedNumber(1.3, 2.2), state: 'lineHeight', backup: 'settings', cloud: true, bundle: false,
  },
  maxWidth: {
    key: 'norva_max_width', owner: 'reader/70-typography.js', kind: 'number', dflt: null,
    check: _storedNumber(480, 900), state: 'maxWidth', backup: 'settings', cloud: true, bundle: false,
  },
  ttsVoice: {
    key: 'norva_tts_voice', owner: 'readaloud/10-voices.js', kind: 'text', dflt: null,
    check: (v) => bakText(v, 200), backup: 'settings', cloud: true, bundle: false,
  },
  hlStyle: {
    key: 'norva_hl_style', owner: 'annotations/10-records-labels.js', kind: 'text', dflt: 'fill',
    check: (v) => (HL_STYLES.includes(v) ? v : undefined), backup: 'settings', cloud: true, bundle: true,
  },

  // --- the backup's other members
  highlights: {
    key: 'norva_highlights', owner: 'annotations/10-records-labels.js (persist)', kind: 'list', dflt: null,
    check: (v) => bakCheckHighlight(v), maxItems: 50000, identity: _storedById, state: 'highlights',
    backup: true, cloud: true, bundle: true,
  },
  bookmarks: {
    key: 'norva_bookmarks', owner: 'annotations/10-records-labels.js (persist)', kind: 'list', dflt: null,
    check: (v) => bakCheckBookmark(v), maxItems: 50000, identity: _storedById, state: 'bookmarks',
    backup: true, cloud: true, bundle: true,
  },
  hlLabels: {
    key: 'norva_hl_labels', owner: 'annotations/10-records-labels.js', kind: 'map', dflt: {},
    check: (v) => bakCheckLabels(v), backup: true, cloud: true, bundle: true,
  },
  allTags: {
    key: 'norva_all_tags', owner: 'annotations/60-tags.js', kind: 'list', dflt: [],
    maxLength: 30, maxItems: 10000, backup: true, cloud: true, bundle: false,
  },
  readingList: {
    key: 'norva_reading_list', owner: 'library/80-saved-tab.js', kind: 'list', dflt: [],
    check: (v) => bakCheckReadingItem(v), maxItems: 5000, identity: _storedReadlistKey,
    backup: true, cloud: true, bundle: false,
  },
  folders: {
    key: 'norva_folders', owner: 'library/70-folders-status.js', kind: 'list', dflt: [],
    maxLength: 1000, maxItems: 1000, backup: true, cloud: true, bundle: false,
  },
  subjects: {
    key: 'norva_subjects', owner: 'library/75-subjects.js', kind: 'list', dflt: [],
    maxLength: 60, maxItems: 100, backup: true, cloud: true, bundle: false,
  },
  // The text cache of cross-book search, by library id: rows of the table
  // `full_text` inside the host, an IndexedDB database of this name in the
  // browser; never local storage, which a few books' texts would fill.
  fullTexts: {
    key: 'norva_full_text', area: 'database', owner: 'analysis/88-text-cache.js', kind: 'records',
    maxLength: 500000, check: (v) => (typeof v === 'string' && v !== '' ? v.slice(0, 500000) : undefined),
    backup: true, cloud: true, bundle: false,
  },
  // Where older versions kept those texts (the member is a library id):
  // moved into the cache and removed at start, written never.
  fullTextsLeft: {
    key: 'norva_ft_', family: 'library id', owner: 'analysis/88-text-cache.js (moved out at start)', kind: 'text',
    dflt: null, backup: false, cloud: false, bundle: false,
  },
  // The library records themselves; the backup reads them through the
  // record store (library/10-records.js), never here.
  library: {
    key: 'norva_library', area: 'database', owner: 'library/10-records.js', kind: 'records',
    backup: 'records', cloud: true, bundle: false,
  },

  // --- kept on this machine only
  openTabs: {
    key: 'norva_open_tabs', owner: 'reader/72-tabs.js', kind: 'list', dflt: [],
    backup: false, cloud: false, bundle: false,
  },
  // Reading sessions of one book, newest first: the member is the session key.
  sessions: {
    key: 'norva_sess_', family: 'session key', owner: 'sessions/10-tracking.js', kind: 'list', dflt: [],
    maxItems: 20, backup: false, cloud: false, bundle: false,
  },
  seen: {
    key: 'norva_seen', owner: 'shell/90-startup.js (the first-run tip)', kind: 'flag', dflt: null,
    backup: false, cloud: false, bundle: false,
  },
  seenSample: {
    key: 'norva_seen_sample', owner: 'discovery/40-handoff-sample.js', kind: 'flag', dflt: null,
    backup: false, cloud: false, bundle: false,
  },
  // Set by library/10-records.js once the library held a book.
  hadLibrary: {
    key: 'norva_had_library', owner: 'library/40-health.js', kind: 'flag', dflt: null,
    backup: false, cloud: false, bundle: false,
  },
  importPending: {
    key: 'norva_import_pending', owner: 'library/47-backup-merge.js', kind: 'text', dflt: null,
    backup: false, cloud: false, bundle: false,
  },
  gutendexBase: {
    key: 'norva_gutendex_base', owner: 'discovery/30-gutenberg.js', kind: 'text', dflt: null,
    check: _storedWebBase, backup: false, cloud: false, bundle: false,
  },
  arxivBase: {
    key: 'norva_arxiv_base', owner: 'discovery/10-research-clients.js', kind: 'text', dflt: null,
    check: _storedWebBase, backup: false, cloud: false, bundle: false,
  },
  openalexBase: {
    key: 'norva_openalex_base', owner: 'discovery/10-research-clients.js', kind: 'text', dflt: null,
    check: _storedWebBase, backup: false, cloud: false, bundle: false,
  },
  // The cloud drives' addresses (tests point them at fakes): their
  // authorization and token endpoints and the APIs' base addresses.
  cloudGdriveAuthUrl: {
    key: 'norva_cloud_gdrive_auth_url', owner: 'cloudsync/10-providers.js', kind: 'text',
    dflt: 'https://accounts.google.com/o/oauth2/v2/auth', check: _storedWebBase, backup: false, cloud: false, bundle: false,
  },
  cloudGdriveTokenUrl: {
    key: 'norva_cloud_gdrive_token_url', owner: 'cloudsync/10-providers.js', kind: 'text',
    dflt: 'https://oauth2.googleapis.com/token', check: _storedWebBase, backup: false, cloud: false, bundle: false,
  },
  cloudGdriveApiBase: {
    key: 'norva_cloud_gdrive_api_base', owner: 'cloudsync/10-providers.js', kind: 'text',
    dflt: 'https://www.googleapis.com', check: _storedWebBase, backup: false, cloud: false, bundle: false,
  },
  cloudOnedriveAuthUrl: {
    key: 'norva_cloud_onedrive_auth_url', owner: 'cloudsync/10-providers.js', kind: 'text',
    dflt: 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize', check: _storedWebBase,
    backup: false, cloud: false, bundle: false,
  },
  cloudOnedriveTokenUrl: {
    key: 'norva_cloud_onedrive_token_url', owner: 'cloudsync/10-providers.js', kind: 'text',
    dflt: 'https://login.microsoftonline.com/common/oauth2/v2.0/token', check: _storedWebBase,
    backup: false, cloud: false, bundle: false,
  },
  cloudOnedriveApiBase: {
    key: 'norva_cloud_onedrive_api_base', owner: 'cloudsync/10-providers.js', kind: 'text',
    dflt: 'https://graph.microsoft.com/v1.0', check: _storedWebBase, backup: false, cloud: false, bundle: false,
  },
  readiumCssBase: {
    key: 'norva_readium_css_base', owner: 'reader/54-epub-clean.js', kind: 'text', dflt: null,
    backup: false, cloud: false, bundle: false,
  },
  // Session storage: what a new web process after a crash still finds.
  openBook: {
    key: 'norva_open_book', area: 'session', owner: 'reader/62-crash-reopen.js', kind: 'map', dflt: null,
    backup: false, cloud: false, bundle: false,
  },
  storageWarned: {
    key: 'norva_storage_warned', area: 'session', owner: 'library/40-health.js', kind: 'flag', dflt: null,
    backup: false, cloud: false, bundle: false,
  },
};

for (const [name, row] of Object.entries(STORED)) row.name = name;

// The rows in the table's order.
function storedRows() {
  return Object.values(STORED);
}

// One member of a key family.
function storedMember(row, member) {
  return Object.assign({}, row, { key: row.key + member, member: String(member) });
}

// The one try/catch around web storage: a storage that cannot be reached,
// refuses or is full is reported here and answered, never thrown.
function _storedCall(row, what, op) {
  if (row.family && row.member === undefined) throw new Error('stored: ' + row.name + ' needs a member');
  if (row.area === 'database') throw new Error('stored: ' + row.name + ' is no web-storage key');
  try {
    return { ok: true, value: op(row.area === 'session' ? window.sessionStorage : window.localStorage) };
  } catch (err) {
    console.warn('[stored] ' + row.key + ' ' + what + ':', err);
    return { ok: false, error: err };
  }
}

// The stored text, or null when none is stored or storage cannot be read.
function storedText(row) {
  const r = _storedCall(row, 'not read', (s) => s.getItem(row.key));
  return r.ok ? r.value : null;
}

// Whether anything is stored under the key: null when storage cannot be read.
function storedHas(row) {
  const r = _storedCall(row, 'not read', (s) => s.getItem(row.key) !== null);
  return r.ok ? r.value : null;
}

function _storedDefault(row) {
  return row.dflt !== null && typeof row.dflt === 'object' ? JSON.parse(JSON.stringify(row.dflt)) : row.dflt;
}

// The stored value, checked (see the table's head); the default otherwise.
function storedGet(row) {
  const text = storedText(row);
  if (text === null) return _storedDefault(row);
  if (row.kind === 'list' || row.kind === 'map') {
    let v;
    try { v = JSON.parse(text); } catch (_) { return _storedDefault(row); }
    const shaped = row.kind === 'list' ? Array.isArray(v) : v !== null && typeof v === 'object' && !Array.isArray(v);
    return shaped ? v : _storedDefault(row);
  }
  const v = row.check ? row.check(text) : text;
  return v === undefined ? _storedDefault(row) : v;
}

// Stores a value (a list or map as JSON text, anything else as text).
// Answers 'stored', 'full' (over the storage quota) or 'failed'.
function storedSet(row, value) {
  const json = row.kind === 'list' || row.kind === 'map';
  const r = _storedCall(row, 'not stored', (s) => s.setItem(row.key, json ? JSON.stringify(value) : String(value)));
  if (r.ok) return 'stored';
  const name = r.error && r.error.name;
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED' ? 'full' : 'failed';
}

// The members of a key family that local storage holds.
function storedMembers(row) {
  if (!row.family) throw new Error('stored: ' + row.name + ' is no key family');
  const r = _storedCall(Object.assign({}, row, { member: '' }), 'not listed', (s) => {
    const out = [];
    for (let i = 0; i < s.length; i++) {
      const key = s.key(i);
      if (key !== null && key.startsWith(row.key)) out.push(key.slice(row.key.length));
    }
    return out;
  });
  return r.ok ? r.value : [];
}

function storedRemove(row) {
  _storedCall(row, 'not removed', (s) => s.removeItem(row.key));
}
