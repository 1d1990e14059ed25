// The merge of a ".norva" document into the local data: a backup import and
// every cloud pull go through applyNorvaData.
//
// A merge only adds and updates: nothing local is ever deleted, a local
// record keeps every field the document does not carry (its stored bytes
// above all), and older data in the document never rolls newer local
// reading progress back.
//
// It runs in three steps, so that a document is taken whole or not at all:
//   1. every check, on the document and on the records it names (one read),
//      with nothing written; a document of the wrong shape stops here;
//   2. the library records it adds or changes, in one batch (one statement
//      or one transaction: all of them or none);
//   3. the local-storage parts (marks, labels, tags, settings, lists,
//      cached texts), one after another with no wait between them.
// The stores share no transaction, so a kill between steps 2 and 3 leaves
// the records without the rest. Every step only adds what is missing, so
// importing the same file again finishes the job without doubling anything;
// an import marks itself as under way in local storage before step 2, and
// the next start says which file to import again when the mark is left.
//
// Work is linear in the document: lookups go through Sets and Maps, and the
// page is given back every _BAK_STEP items of a long list.

const _BAK_STEP = 1000;

const BAK_CLOUD_MARKS_NOT_STORED = 'The highlights and bookmarks from the cloud could not be stored here; the cloud copy was left as it was';

// The three fields that say how far the reader got, taken together from
// whichever side opened the book last.
const _BAK_PROGRESS = ['lastPage', 'totalPages', 'lastOpened'];

function _bakNumber(n) {
  return n.toLocaleString('en-US');
}

function _bakNonEmpty(v) {
  if (Array.isArray(v)) return v.length > 0;
  return _bakIsPlainObject(v) && Object.keys(v).length > 0;
}

// Appends to `list` the items whose key it lacks, while it is shorter than
// `max`; answers how many were added and how many new ones did not fit.
function _bakAppend(list, incoming, keyOf, max) {
  const have = new Set(list.map(keyOf));
  let added = 0;
  let left = 0;
  for (const item of incoming) {
    const key = keyOf(item);
    if (have.has(key)) continue;
    have.add(key);
    if (list.length >= max) {
      left++;
      continue;
    }
    list.push(item);
    added++;
  }
  return { added, left };
}

const _bakSelf = (s) => s;

function _bakStrings(list) {
  return list.filter((s) => typeof s === 'string');
}

// Checks every item of a list, giving the page back and telling how far it
// got every _BAK_STEP items: a long file neither freezes the window nor
// leaves it silent. Answers the items that pass.
async function _bakCheckAll(list, what, check, opts) {
  const out = [];
  if (!Array.isArray(list)) return out;
  for (let i = 0; i < list.length; i++) {
    if (i > 0 && i % _BAK_STEP === 0) {
      if (opts.onProgress) opts.onProgress('Checking ' + what + ': ' + _bakNumber(i) + ' of ' + _bakNumber(list.length) + '…');
      await yieldNow();
    }
    const item = check(list[i]);
    if (item) out.push(item);
  }
  return out;
}

// [id, value] of a map of library ids, for the ids and values that pass.
function _bakCheckIdMap(map, check) {
  const out = [];
  if (!_bakIsPlainObject(map)) return out;
  for (const [rawId, raw] of Object.entries(map)) {
    const id = bakBookId(rawId);
    const v = id === undefined ? undefined : check(raw);
    if (v !== undefined) out.push([id, v]);
  }
  return out;
}

function _bakCheckFolderName(v) {
  return bakText(typeof v === 'string' ? v.trim() : v, STORED.folders.maxLength);
}

// --- the library records ------------------------------------------------------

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
      rec.subjects = _bakStrings(mine);
      _bakAppend(rec.subjects, entry.subjects, _bakSelf, Math.max(BAK_SUBJECTS_PER_BOOK, mine.length));
      continue;
    }
    rec[key] = entry[key];
  }
  rec.needsReopen = Boolean(stored.needsReopen) && byteLengthOf(stored.data) === 0;
  return rec;
}

// Whether a merge changed anything a backup carries: a file imported again
// writes no record it leaves as it was.
function _bakSameRecord(a, b) {
  return _BAK_ENTRY_KEYS.every((k) => (Array.isArray(a[k]) || Array.isArray(b[k])
    ? JSON.stringify(a[k]) === JSON.stringify(b[k]) : a[k] === b[k]));
}

// The records the document adds or changes, worked out on one read of the
// records it names; nothing is written here. Fills `plan.records`, the
// subjects of the books taken, the cached texts of books the library will
// hold, and the count of new books.
async function _bakPlanBooks(data, plan, opts) {
  const entries = await _bakCheckAll(data.books, 'books', bakCheckEntry, opts);
  const folders = _bakCheckIdMap(data.bookFolders, _bakCheckFolderName);
  const texts = _bakCheckIdMap(data.fullTexts, STORED.fullTexts.check);
  const named = entries.map((e) => e.id).concat(folders.map((f) => f[0]), texts.map((t) => t[0]));
  const stored = named.length ? await libGetMany(named) : new Map();

  const out = new Map();
  let left = 0;
  for (const entry of entries) {
    const base = out.get(entry.id) || stored.get(entry.id);
    if (base) {
      out.set(entry.id, _bakMergeRecord(base, entry));
    } else if (!entry.name) {
      continue;
    } else if (plan.counts.books >= BAK_NEW_BOOKS_MAX) {
      left++;
      continue;
    } else {
      out.set(entry.id, _bakNewRecord(entry));
      plan.counts.books++;
    }
    if (entry.subjects) plan.bookSubjects.push(...entry.subjects);
  }
  if (left) {
    plan.limits.push('at most ' + _bakNumber(BAK_NEW_BOOKS_MAX) + ' new books are added per import (' + _bakNumber(left) +
      ' left out: import the file again to add them)');
  }

  // Files a book into the document's folder only when it is in none.
  for (const [id, folder] of folders) {
    const rec = out.get(id) || stored.get(id);
    if (!rec || (typeof rec.folder === 'string' && rec.folder !== '')) continue;
    out.set(id, Object.assign({}, rec, { folder }));
  }
  // Cached texts only for books the library holds: a text under any other
  // key would be storage spent on nothing.
  plan.fullTexts = texts.filter(([id]) => out.has(id) || stored.has(id));
  plan.records = Array.from(out.values()).filter((rec) => !stored.has(rec.id) || !_bakSameRecord(rec, stored.get(rec.id)));
}

// --- the local-storage parts ----------------------------------------------------

function _bakApplyTheme(theme) {
  setTheme(theme, document.querySelector('.theme-opt[data-theme="' + theme + '"]'));
  updateMenuState();
}

// What each setting changes in the running page once it is stored. The
// merge does not restyle the open book: the new typography applies to the
// next page drawn.
const _BAK_SETTING_APPLY = {
  coverMode: () => initCoverMode(),
  readingStrip: (v) => setReadingStrip(v !== 'off'),
  theme: _bakApplyTheme,
  fontSize: (v) => { state.fontSize = Number(v); },
  lineHeight: (v) => { state.lineHeight = Number(v); },
  maxWidth: (v) => { state.maxWidth = Number(v); },
  fontFamily: (v) => { state.fontFamily = v; },
  hlStyle: (v) => setHlStyle(v),
};

// [stored-data row, value] of every usable setting of the document, in the
// table's order.
function _bakCheckSettings(s) {
  const out = [];
  if (!_bakNonEmpty(s)) return out;
  for (const row of storedRows()) {
    if (row.backup !== 'settings') continue;
    const v = _bakOwn(s, row.name) ? row.check(s[row.name]) : undefined;
    if (v !== undefined) out.push([row, v]);
  }
  return out;
}

// A manual import applies every usable setting of the file; a cloud pull
// only fills in what this profile has never set.
function _bakApplySettings(settings, fillOnly) {
  for (const [row, v] of settings) {
    if (fillOnly && storedText(row) !== null) continue;
    if (storedSet(row, v) !== 'stored') continue;
    if (_bakOwn(_BAK_SETTING_APPLY, row.name)) runLogged('backup', row.name, _BAK_SETTING_APPLY[row.name], v);
  }
  runLogged('backup', 'updateStorageUI', updateStorageUI);
}

// What did not fit under a limit, for the notice.
function _bakLeftOut(plan, left, max, what) {
  if (left) plan.limits.push('at most ' + _bakNumber(max) + ' ' + what + ' are kept (' + _bakNumber(left) + ' left out)');
}

// The stored marks of one kind appended to, in the reader's list.
function _bakAppendMarks(plan, row) {
  // persist writes both lists whole: both must hold what storage holds.
  const stored = storedGet(row);
  if (stored !== null) state[row.state] = stored;
  const r = _bakAppend(state[row.state], plan[row.name], row.identity, row.maxItems);
  plan.counts[row.name] = r.added;
  _bakLeftOut(plan, r.left, row.maxItems, row.name);
  return r.added;
}

// Marks count as restored only once stored. Those local storage refused
// are in the reader's lists alone: the notice says so, and a cloud pull
// fails (see applyNorvaData) rather than push a backup without them over
// the copy that holds them.
function _bakApplyMarks(plan) {
  if (!plan.hasMarks) return;
  const hl = _bakAppendMarks(plan, STORED.highlights);
  const bm = _bakAppendMarks(plan, STORED.bookmarks);
  if (!(hl || bm) || persist()) return;
  plan.marksNotStored = true;
  plan.counts.highlights = 0;
  plan.counts.bookmarks = 0;
  plan.limits.push(_bakNumber(hl) + ' highlights and ' + _bakNumber(bm) + ' bookmarks could not be stored');
}

// A stored list of names with the document's appended; a stored list that
// cannot be read counts as none, so the file's names are kept rather than
// the import ending here.
// A list with an owner of its own is read and written through the owner's
// accessors (`read`, `write`).
function _bakApplyNames(plan, row, names, what, read, write) {
  if (!names.length) return;
  const list = read ? read() : _bakStrings(storedGet(row));
  const r = _bakAppend(list, names, _bakSelf, row.maxItems);
  _bakLeftOut(plan, r.left, row.maxItems, what);
  if (!r.added) return;
  if (write) write(list);
  else storedSet(row, list);
}

function _bakApplyReadingList(plan) {
  if (!plan.readingList.length) return;
  const row = STORED.readingList;
  const list = getReadingList();
  const r = _bakAppend(list, plan.readingList, row.identity, row.maxItems);
  _bakLeftOut(plan, r.left, row.maxItems, 'saved reading-list items');
  if (r.added) saveReadingList(list);
  runLogged('backup', 'updateReadlistCount', updateReadlistCount);
}

function _bakApplySubjects(subjects) {
  if (!subjects.length) return;
  const list = getSubjectList();
  _bakAppend(list, subjects, _bakSelf, Infinity);
  saveSubjectList(list);
}

// Step 3: no check is left to fail here, and nothing waits in between.
function _bakApplyLocal(plan, fillOnly) {
  _bakApplyMarks(plan);
  if (Object.keys(plan.labels).length) {
    saveHlLabels(Object.assign(getHlLabels(), plan.labels));
    initHlLabels();
  }
  _bakApplyNames(plan, STORED.allTags, plan.tags, 'tags');
  if (plan.settings.length) _bakApplySettings(plan.settings, fillOnly);
  _bakApplyReadingList(plan);
  _bakApplySubjects(plan.subjects);
  _bakApplyNames(plan, STORED.folders, plan.folders, 'folders', getFolderList, saveFolderList);
}

// --- the merge --------------------------------------------------------------

// Step 1: everything the merge will take, checked.
async function _bakPlan(data, opts) {
  const plan = {
    counts: { books: 0, highlights: 0, bookmarks: 0, tags: 0 },
    limits: [],
    bookSubjects: [],
    records: [],
    fullTexts: [],
  };
  await _bakPlanBooks(data, plan, opts);
  plan.hasMarks = _bakNonEmpty(data.highlights) || _bakNonEmpty(data.bookmarks);
  plan.highlights = await _bakCheckAll(data.highlights, 'highlights', STORED.highlights.check, opts);
  plan.bookmarks = await _bakCheckAll(data.bookmarks, 'bookmarks', STORED.bookmarks.check, opts);
  plan.labels = STORED.hlLabels.check(data.hlLabels);
  plan.tags = bakTextList(data.allTags, STORED.allTags.maxLength, Infinity);
  if (_bakNonEmpty(data.allTags)) plan.counts.tags = plan.tags.length;
  plan.settings = _bakCheckSettings(data.settings);
  plan.readingList = await _bakCheckAll(data.readingList, 'reading list', STORED.readingList.check, opts);
  const subjects = new Set(bakTextList(data.subjects, STORED.subjects.maxLength, STORED.subjects.maxItems));
  for (const s of plan.bookSubjects) subjects.add(s);
  plan.subjects = Array.from(subjects);
  plan.folders = bakTextList(data.folders, STORED.folders.maxLength, Infinity);
  return plan;
}

// options.cloudPull: settings fill only keys this profile lacks.
// options.fileName: the imported file, named by the mark of an import under
// way. options.onProgress(text): told how far a long merge has got.
// Answers the four counts and `limits`: what did not fit, as phrases for a
// notice (empty when everything was taken). A cloud pull whose marks local
// storage refused throws once the rest is applied, so no push follows it.
async function applyNorvaData(data, options) {
  if (!bakShapeOk(data)) throw new Error(BAK_NOT_VALID);
  const opts = options || {};
  const plan = await _bakPlan(data, opts);
  const marked = typeof opts.fileName === 'string' && storedSet(STORED.importPending, opts.fileName.slice(0, 200)) === 'stored';
  try {
    if (plan.records.length) {
      if (opts.onProgress) opts.onProgress('Saving ' + _bakNumber(plan.records.length) + (plan.records.length === 1 ? ' book…' : ' books…'));
      await libPutMany(plan.records);
    }
  } catch (err) {
    // Nothing of the file was written.
    if (marked) storedRemove(STORED.importPending);
    throw err;
  }
  _bakApplyLocal(plan, Boolean(opts.cloudPull));
  if (plan.fullTexts.length) await fullTextPutMany(plan.fullTexts);
  if (marked) storedRemove(STORED.importPending);
  runLogged('backup', 'updateLibraryCount', updateLibraryCount);
  runLogged('backup', 'renderNotesPanel', renderNotesPanel);
  runLogged('backup', 'refreshLibraryView', refreshLibraryView);
  if (plan.marksNotStored && opts.cloudPull) throw new Error(BAK_CLOUD_MARKS_NOT_STORED);
  return Object.assign({}, plan.counts, { limits: plan.limits });
}

// An import that a kill or a crash stopped between its records and the rest
// left its mark: the next start says which file to import again.
function reportInterruptedImport() {
  const name = storedText(STORED.importPending);
  if (name === null) return;
  storedRemove(STORED.importPending);
  notify('The import of ' + name + ' was interrupted: import the file again to finish it.');
}
