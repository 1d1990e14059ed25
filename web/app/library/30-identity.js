// A book's three identities (library id, content hash, annotation key),
// saving the open book into the library, storing its reading position, and
// opening a library book with the repairs that keep its record honest about
// where its bytes are.

const HASH_HEAD_BYTES = 65536;
const HASH_TAIL_BYTES = 4096;
const LIB_FILE_TYPE = 'application/octet-stream';

// The id names the book's file in the store, so it must fit one file-name
// component (255 bytes on the usual file systems).
const BOOK_ID_MAX = 255;

// FNV-1a over the UTF-16 code units: short, synchronous and the same on
// every run, which is all a suffix that tells long names apart needs.
function _libShortHash(s) {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

// An id too long for a file name keeps its head, cut on a character
// boundary, and ends with a hash of the whole id and the size, so the same
// book gets the same id every time and two long names sharing a head do not
// meet. Ids made here are ASCII, but a record may carry any id.
function fitBookId(id, size) {
  const s = String(id);
  const enc = new TextEncoder();
  if (enc.encode(s).length <= BOOK_ID_MAX) return s;
  const tail = '_' + _libShortHash(s) + (size == null ? '' : '_' + size);
  const room = BOOK_ID_MAX - tail.length;
  let head = '';
  let bytes = 0;
  for (const ch of s) {
    const n = enc.encode(ch).length;
    if (bytes + n > room) break;
    head += ch;
    bytes += n;
  }
  return head + tail;
}

// Every UTF-16 code unit outside A-Z, a-z, 0-9 becomes "_", so a letter
// outside the Basic Multilingual Plane becomes two.
function bookId(name, size) {
  return fitBookId(String(name == null ? '' : name).replace(/[^A-Za-z0-9]/g, '_').toLowerCase() + '_' + size, size);
}

// The first 64 KiB and the last 4 KiB: the same cost for any size of book,
// and the same answer for the same bytes under any name.
async function computeContentHash(bytes) {
  try {
    const len = byteLengthOf(bytes);
    if (!len) return null;
    const view = asByteView(bytes);
    const head = Math.min(len, HASH_HEAD_BYTES);
    const tail = Math.min(len, HASH_TAIL_BYTES);
    return await _libHashSample(view.subarray(0, head), view.subarray(len - tail));
  } catch (_) {
    return null;
  }
}

async function _libHashSample(head, tail) {
  const sample = new Uint8Array(head.length + tail.length);
  sample.set(head, 0);
  sample.set(tail, head.length);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', sample));
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return hex.slice(0, 16);
}

// The content hash of a file object, reading only the two pieces it covers.
async function _libFileContentHash(file) {
  try {
    const size = Number(file.size);
    if (!(size > 0)) return null;
    if (typeof file.slice !== 'function') return computeContentHash(await file.arrayBuffer());
    const head = new Uint8Array(await file.slice(0, Math.min(size, HASH_HEAD_BYTES)).arrayBuffer());
    const tail = new Uint8Array(await file.slice(size - Math.min(size, HASH_TAIL_BYTES)).arrayBuffer());
    return await _libHashSample(head, tail);
  } catch (_) {
    return null;
  }
}

// Whether a file is the book a record names: by content where the record
// knows its hash (every format but plain text has one), else by the name and
// size the record was saved from.
async function libFileMatchesRecord(rec, file) {
  if (rec.contentHash && getFileType(file.name) !== 'txt') {
    const hash = await _libFileContentHash(file);
    if (hash) return hash === rec.contentHash;
  }
  return file.name === rec.name && Number(file.size) === Number(rec.size);
}

function getBestBookKey() {
  if (state._contentHash) return state._contentHash;
  if (state._libId) return state._libId;
  if (!state.fileName) return null;
  let size = 0;
  if (state.currentFile && typeof state.currentFile.size === 'number') size = state.currentFile.size;
  else if (byteLengthOf(state.currentAB) > 0) size = state.currentAB.byteLength;
  return bookId(state.fileName, size);
}

function _libIsQuotaError(err) {
  if (!err || typeof err !== 'object') return false;
  return err.name === 'QuotaExceededError' || /quota/i.test(String(err.message || ''));
}

// Whether a stored record is the book being saved: by content when both
// sides know it, else by the file name it was saved from (two names that
// differ can still share one library id, e.g. names in other scripts).
function _libIsSameBook(rec, name, hash) {
  if (rec.contentHash && hash) return rec.contentHash === hash;
  return rec.name === name;
}

// The record a save writes: the book's own record under its library id; else
// the record that holds the same content under another id (a renamed copy),
// so one book never gets two records; else a new record. When the library id
// already names a different book, the new book gets an id of its own rather
// than overwriting that one. `contentChecked` says the caller has just looked
// through the library for that content and found none.
async function _libSaveTarget(baseId, name, hash, contentChecked) {
  const byKey = await libGet(baseId);
  if (byKey && _libIsSameBook(byKey, name, hash)) return { id: baseId, existing: byKey };
  if (hash && !contentChecked) {
    const all = await libGetAll();
    const match = all.find((r) => r && r.id === state._libId && r.contentHash === hash) ||
      all.find((r) => r && r.contentHash === hash);
    if (match) return { id: match.id, existing: match };
  }
  if (!byKey) return { id: baseId, existing: null };
  for (let n = 1; n <= 100; n++) {
    const id = fitBookId(hash ? (n === 1 ? baseId + '_' + hash : baseId + '_' + hash + '_' + n) : baseId + '_' + (n + 1));
    const rec = await libGet(id);
    if (!rec) return { id, existing: null };
    if (_libIsSameBook(rec, name, hash)) return { id, existing: rec };
  }
  throw new Error('no free library id for this book');
}

async function _libCoverFor(existing, type, bytes) {
  if (existing && existing.cover) return existing.cover;
  if (!byteLengthOf(bytes)) return null;
  try {
    const raw = await extractCover(type, bytes);
    if (!raw) return null;
    return await cropToDataUrl(raw, 200, 280);
  } catch (err) {
    console.warn('[library] cover not made:', err);
    return null;
  }
}

function _libIsDialogOpen() {
  const modal = document.getElementById('library-modal');
  return Boolean(modal && modal.classList.contains('open'));
}

// `known` may carry the content hash its caller computed and whether it
// found no record of that content.
// A book's subjects with those integrated from its bundle before it was
// saved, as far as a book keeps them.
function _libWithBundleSubjects(mine, received) {
  const own = Array.isArray(mine) ? mine : [];
  if (!Array.isArray(received) || !received.length) return own;
  return [...new Set([...own, ...received])].slice(0, Math.max(BAK_SUBJECTS_PER_BOOK, own.length));
}

async function saveToLibrary(file, bytes, mode, known = {}) {
  const m = mode === 'locate' ? 'locate' : 'local';
  // Taken now: the reader may move on to another book while this runs.
  const seq = state._openSeq;
  const isOpenBook = Boolean(state.fileName) && state.fileName === file.name;
  const type = isOpenBook ? state.fileType : getFileType(file.name);
  const open = {
    title: isOpenBook ? state.bookTitle : '',
    hash: isOpenBook ? state._contentHash : null,
    page: isOpenBook ? state.currentPage : 1,
    total: isOpenBook ? state.totalPages : 0,
    // The whole book's words: the analysis counts only its first part.
    words: isOpenBook ? getCachedWordCount() : 0,
    nrvSource: state._pendingNrvSource || null,
    nrvSubjects: isOpenBook ? state._pendingNrvSubjects : [],
  };
  try {
    const baseId = bookId(file.name, file.size);
    // Plain text has no content hash; for the others it may still be on its
    // way, and the choice of record must not depend on that timing.
    let hash = open.hash || null;
    if (!hash && type !== 'txt') hash = known.hash || (await computeContentHash(bytes));
    const { id, existing } = await _libSaveTarget(baseId, file.name, hash, Boolean(known.contentChecked && known.hash === hash));
    const prev = existing || {};
    const cover = await _libCoverFor(existing, type, bytes);

    const now = Date.now();
    const len = byteLengthOf(bytes);
    const prevInline = byteLengthOf(prev.data) > 0;
    const fits = len > 0 && len < BROWSER_INLINE_LIMIT;
    const record = {
      id,
      name: file.name,
      title: open.title || cleanFileName(file.name),
      folder: prev.folder || null,
      subjects: _libWithBundleSubjects(prev.subjects, open.nrvSubjects),
      _fromNrv: prev._fromNrv === true || Boolean(open.nrvSource),
      _nrvSource: prev._nrvSource || open.nrvSource || null,
      contentHash: hash || prev.contentHash || null,
      fileType: type,
      size: file.size,
      addedAt: prev.addedAt || now,
      lastOpened: now,
      lastPage: open.page || 1,
      totalPages: open.total || 0,
      wordCount: open.words,
      cover,
      data: m === 'locate' ? null : fits ? bytes : prevInline ? prev.data : null,
      needsReopen: m === 'locate' ? true : fits ? false : !prevInline,
      _nativeFs: false,
    };
    for (const field of ['readStatus', 'customCover', 'author', 'gutId']) {
      if (prev[field] !== undefined) record[field] = prev[field];
    }
    if (IS_NATIVE) {
      // A save without bytes keeps a book whose file is already in the store.
      if (m === 'local' && !len && prev._nativeFs === true) {
        record._nativeFs = true;
        record.needsReopen = false;
      }
      await NorvaStorage.saveFile(record, bytes, m);
      record.data = null;
    }
    await libPut(record);
    // The caller named the open book's record before the save; it is the one
    // just written, which may be another id than the one it guessed.
    if (isOpenBook && state._openSeq === seq) state._libId = id;
    // After this save has answered: the views read the record just written.
    Promise.resolve().then(() => runLogged('library', 'updateLibraryCount', updateLibraryCount));
    if (_libIsDialogOpen()) Promise.resolve().then(() => runLogged('library', 'renderLibrary', renderLibrary));
    return record;
  } catch (err) {
    console.error('Library save failed:', err);
    if (_libIsQuotaError(err)) notify('Browser storage full — free up space or use Location mode');
    else notify('Save failed: ' + sanitizeErrMsg(errorMessage(err)));
    throw err;
  }
}

// Everything it writes is read before the first await: a flush while the
// reader resets for the next book must write the old book's record with the
// old book's page.
async function updateLibraryProgress() {
  const id = state._libId;
  if (!id) return;
  const page = state.currentPage || 1;
  const total = state.totalPages;
  const title = state.bookTitle;
  const fileTitle = cleanFileName(state.fileName);
  const hash = state._contentHash;
  try {
    const rec = await libGet(id);
    if (!rec) return;
    rec.lastPage = page;
    if (total > 0) rec.totalPages = total;
    rec.lastOpened = Date.now();
    // The book's own title replaces only a title no better than its file's
    // name: one the catalogue or the reader gave the record stays.
    const plain = !rec.title || rec.title === fileTitle || rec.title === cleanFileName(rec.name || '');
    if (title && title !== fileTitle && plain) rec.title = title;
    if (hash && !rec.contentHash) rec.contentHash = hash;
    await libPut(rec);
  } catch (err) {
    console.warn('[library] progress not saved:', err);
  }
}

function _libCloseDialog() {
  runLogged('library', 'closeLibrary', closeLibrary);
}

function _libOpenFile(rec, file) {
  state._resumePage = rec.lastPage || 1;
  state._pendingLibraryId = rec.id;
  loadFile(file);
}

// Asks the user for the file of a location-only book; the answer goes to the
// picker handler, which hands the pending library id and page to the open.
// Inside the host the native dialog asks: the page's own chooser needs a
// click that is still in progress, and by now the record lookups are
// between the click and this call.
function _libAskForFile() {
  if (IS_NATIVE) {
    const drop = () => dropPendingHandOver();
    NorvaFiles.openPicker().then((file) => {
      if (file) handleFileSelect({ target: { files: [file] } });
      else drop();
    }, (err) => {
      console.warn('file dialog failed:', err);
      drop();
    });
    return;
  }
  const input = document.getElementById('file-input');
  if (input) input.click();
}

// Reads the stored file of a desktop record. Answers the file, or null when
// the stored file is really gone (the record is then made location-only);
// any other failure is thrown and changes nothing.
async function _libLoadStoredBook(rec) {
  let bytes = null;
  let failure = null;
  try {
    bytes = await NorvaStorage.loadFile(rec);
  } catch (err) {
    failure = err;
  }
  // A File over the host's bytes themselves: one made from them would be
  // copied into a Blob, and the loader would read it back (about 28 ms a MB
  // in the web view).
  if (byteLengthOf(bytes) > 0) return window.NorvaNative.fileOverBytes(rec.name, bytes);
  if (failure) {
    let exists = true;
    try { exists = await NorvaStorage.exists(rec); } catch (_) { /* no answer: do not assume it is gone */ }
    if (exists) throw failure;
  }
  console.warn('[library] stored file missing:', failure || 'empty file');
  rec._nativeFs = false;
  rec.needsReopen = true;
  await libPut(rec);
  // The book was kept as a file: once the user picks it again, its bytes go
  // back into the store.
  state._needsAutoSaveToDisk = rec.id;
  return null;
}

async function openFromLibrary(id) {
  let loading = false;
  try {
    const rec = await libGet(id);
    if (!rec) {
      notify('Book not found in library');
      return;
    }

    if (IS_NATIVE && rec._nativeFs === true) {
      _libCloseDialog();
      showLoading('Opening from library…', 10);
      loading = true;
      const file = await _libLoadStoredBook(rec);
      if (file) {
        _libOpenFile(rec, file);
        return;
      }
      hideLoading();
      loading = false;
      notify('Stored file missing — please re-select it');
    }

    if (IS_NATIVE && !rec.needsReopen && rec._nativeFs !== true && byteLengthOf(rec.data) === 0) {
      console.warn('[library] record marked stored but has no bytes:', rec.id);
      rec.needsReopen = true;
      state._needsAutoSaveToDisk = rec.id;
      await libPut(rec);
    }

    if (rec.data != null) {
      const inlineSize = rec.data instanceof Blob ? rec.data.size : byteLengthOf(rec.data);
      if (inlineSize === 0) {
        rec.data = null;
        rec.needsReopen = true;
        await libPut(rec);
        notify('Stored file was empty — please re-select it');
      } else {
        let file = null;
        try {
          file = new File([rec.data], rec.name, { type: LIB_FILE_TYPE });
        } catch (err) {
          console.warn('Stored file data unreadable:', err);
        }
        if (file) {
          _libCloseDialog();
          showLoading('Opening from library…', 10);
          _libOpenFile(rec, file);
          return;
        }
        rec.data = null;
        rec.needsReopen = true;
        await libPut(rec);
        notify('Stored file could not be read — please re-select it');
      }
    }

    const cached = _sessionFileCache.get(id);
    if (cached && cached.file) {
      _libCloseDialog();
      showLoading('Reopening…', 10);
      loading = true;
      rec.lastOpened = Date.now();
      await libPut(rec);
      _libOpenFile(rec, cached.file);
      return;
    }

    state._pendingLibraryId = id;
    state._pendingResumePage = rec.lastPage || 1;
    _libCloseDialog();
    notify('📂 Select "' + (rec.title || rec.name) + '" from your device to open it');
    setTimeout(_libAskForFile, 50);
  } catch (err) {
    if (loading) hideLoading();
    console.error('openFromLibrary failed:', err);
    notify('Could not open: ' + sanitizeErrMsg(errorMessage(err)));
  }
}

// Opens a library book from the book store at `page`, asking nothing of the
// user (no file chooser): answers whether it could. For a reopen that the
// user did not ask for, such as after the reader was restarted.
async function openStoredBookAt(id, page) {
  const rec = await libGet(id);
  if (!rec || !IS_NATIVE || rec._nativeFs !== true) return false;
  showLoading('Opening from library…', 10);
  let file = null;
  try {
    file = await _libLoadStoredBook(rec);
  } finally {
    if (!file) hideLoading();
  }
  if (!file) return false;
  _libOpenFile({ ...rec, lastPage: page }, file);
  return true;
}

function deleteFromLibrary(id) {
  showConfirm('Remove this book from your library?', () => { _libRemoveBook(id); });
}

async function _libRemoveBook(id) {
  if (IS_NATIVE) {
    try {
      const rec = await libGet(id);
      if (rec) await NorvaStorage.deleteFile(rec);
    } catch (err) {
      console.warn('[library] stored file not removed:', err);
    }
  }
  try {
    await libDelete(id);
  } catch (err) {
    notify('Remove failed: ' + sanitizeErrMsg(errorMessage(err)));
    return;
  }
  _libForgetOpenRecord([id]);
  _libRefreshViews();
}
