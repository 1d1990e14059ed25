// Where a library book's bytes live. Mode "local" (shown as "File") keeps
// them: in the host's book store on the desktop, inline in the record in a
// plain browser (up to 50 MiB). Mode "locate" (shown as "Location") keeps the
// record only, and the user picks the file again to open the book.

// The browser keeps a book's bytes inline only below this size.
const BROWSER_INLINE_LIMIT = 52428800;

function _libAsArrayBuffer(bytes) {
  if (bytes instanceof ArrayBuffer) return bytes;
  const view = asByteView(bytes);
  if (view.byteOffset === 0 && view.byteLength === view.buffer.byteLength) return view.buffer;
  return view.slice().buffer;
}

function _libStoreCall(cmd, args) {
  return window.NorvaNative.invoke(cmd, args);
}

const NorvaStorage = {
  // Desktop only. The record's mode fields change only once the bytes are
  // really in the store; a failed write leaves the record as it was.
  async saveFile(record, bytes, mode) {
    if (mode === 'locate') {
      record.data = null;
      record.needsReopen = true;
      record._nativeFs = false;
      return record;
    }
    if (byteLengthOf(bytes) > 0) {
      // A Uint8Array crosses to the host as one parcel, not as a JSON array
      // of numbers.
      await _libStoreCall('book_save', { id: record.id, bytes: asByteView(bytes) });
      record.data = null;
      record.needsReopen = false;
      record._nativeFs = true;
    }
    return record;
  },

  async loadFile(record) {
    if (IS_NATIVE && record && record._nativeFs === true) {
      const bytes = await _libStoreCall('book_load', { id: record.id });
      return _libAsArrayBuffer(bytes);
    }
    return record && record.data ? record.data : null;
  },

  // The stored file may be gone already; removing it is never an error.
  async deleteFile(record) {
    if (!IS_NATIVE || !record || record._nativeFs !== true) return;
    try {
      await _libStoreCall('book_delete', { id: record.id });
    } catch (err) {
      console.warn('[storage] book_delete failed:', err);
    }
  },

  // Whether the stored file of a record is still there. A failed check is
  // not an answer, so it rejects rather than saying "missing".
  async exists(record) {
    return (await _libStoreCall('book_exists', { id: record.id })) === true;
  },
};

function getDefaultStorage() {
  return storedGet(STORED.defaultStorage) === 'locate' ? 'locate' : 'local';
}

function setDefaultStorage(mode) {
  const value = mode === 'locate' ? 'locate' : 'local';
  storedSet(STORED.defaultStorage, value);
  return updateStorageUI();
}

function _libSetActive(id, on) {
  const el = document.getElementById(id);
  if (el) el.classList.toggle('active', Boolean(on));
}

// The pressed button becomes the chosen one of its group.
function _libMarkStorageButton(btn) {
  if (!btn || typeof btn.closest !== 'function') return;
  const group = btn.closest('.lib-card-storage, .lib-list-storage, .menu-setting-row, .menu-pills');
  const buttons = group ? group.querySelectorAll('button') : [btn];
  buttons.forEach((b) => b.classList.toggle('active', b === btn));
}

function _libStorageHintText(rec, mode) {
  if (mode === 'locate') return 'Location only saved. Switch to store file locally.';
  const len = byteLengthOf(rec.data);
  const size = len > 0 ? (len / 1048576).toFixed(1) : '?';
  return 'File stored (' + size + ' MB). Switch to free up space.';
}

async function updateStorageUI() {
  const def = getDefaultStorage();
  _libSetActive('def-store-local', def === 'local');
  _libSetActive('def-store-locate', def === 'locate');

  const row = document.getElementById('book-storage-row');
  if (!row) return;
  const id = state._libId;
  if (!id) {
    row.classList.add('hidden');
    return;
  }
  row.classList.remove('hidden');

  let rec;
  try { rec = await libGet(id); } catch (_) { return; }
  // Another book may have opened while the record was read.
  if (!rec || state._libId !== id) return;
  const mode = rec.needsReopen ? 'locate' : 'local';
  _libSetActive('book-store-local', mode === 'local');
  _libSetActive('book-store-locate', mode === 'locate');

  const holder = document.getElementById('book-storage-hint') || row;
  let hint = holder.querySelector('.storage-hint');
  if (!hint) {
    hint = document.createElement('div');
    hint.className = 'storage-hint';
    holder.appendChild(hint);
  }
  hint.textContent = _libStorageHintText(rec, mode);
}

// Asked before the switch to "Location" throws away the kept bytes: after it
// the book opens only if the user still has the file.
const MSG_CONFIRM_DROP_FILE = 'Remove the stored file of this book? Only its location stays in the library, and you will need to select the file to open it.';

async function libChangeStorage(id, newMode, btn) {
  try {
    const libId = id == null ? state._libId : id;
    let rec = libId ? await libGet(libId) : null;
    if (!rec) {
      notify('Book not in library');
      return;
    }
    const stored = !rec.needsReopen && (byteLengthOf(rec.data) > 0 || rec._nativeFs === true);

    if (newMode === 'locate' && stored) {
      const confirmed = await showConfirm(MSG_CONFIRM_DROP_FILE, null, { confirmLabel: 'Remove file', destructive: true });
      if (!confirmed) return;
      // The record may have been written while the question was up.
      rec = await libGet(rec.id);
      if (!rec) {
        notify('Book not in library');
        return;
      }
      if (IS_NATIVE && rec._nativeFs === true) {
        await NorvaStorage.deleteFile(rec);
        rec._nativeFs = false;
      }
      rec.data = null;
      rec.needsReopen = true;
      await libPut(rec);
      _libMarkStorageButton(btn);
      notify('File data removed — location saved');
    } else if (newMode === 'local' && rec.needsReopen) {
      const isOpen = state._libId === rec.id || (Boolean(state.fileName) && state.fileName === rec.name);
      let bytes = null;
      if (isOpen) {
        bytes = state.currentAB || (state._lastPendingSave ? state._lastPendingSave.ab : null);
      }
      const len = byteLengthOf(bytes);
      const limit = IS_NATIVE ? Infinity : BROWSER_INLINE_LIMIT;
      if (len > 0 && len < limit) {
        if (IS_NATIVE) {
          await NorvaStorage.saveFile(rec, bytes, 'local');
        } else {
          rec.data = bytes;
          rec.needsReopen = false;
        }
        await libPut(rec);
        _libMarkStorageButton(btn);
        notify('File stored locally ✓');
      } else if (len >= limit) {
        notify('File too large to store locally (> 50 MB)');
      } else {
        notify('Open this book first, then switch to File storage');
      }
    } else {
      _libMarkStorageButton(btn);
    }

    const menu = document.getElementById('app-menu');
    if (menu && menu.classList.contains('open')) await updateStorageUI();
  } catch (err) {
    notify('Storage change failed: ' + sanitizeErrMsg(errorMessage(err)));
  }
}

// The open book's record is gone: it is no longer "in the library".
function _libForgetOpenRecord(ids) {
  if (state._libId == null || !ids.includes(state._libId)) return;
  state._libId = null;
  updateMenuState();
}

function _libRefreshViews() {
  runLogged('library', 'renderLibrary', renderLibrary);
  runLogged('library', 'updateLibraryCount', updateLibraryCount);
}

async function clearLibrary() {
  let all;
  try { all = await libGetAll(); } catch (_) { all = []; }
  if (!all.length) {
    notify('Library is already empty');
    return;
  }
  const count = all.length === 1 ? '1 book' : all.length + ' books';
  const message = 'Remove ' + count + ' from your library? This cannot be undone.\n\n' +
    'Tip: export a .norva backup first to keep your data.';
  const confirmed = await showConfirm(message, null, { confirmLabel: 'Clear all', destructive: true });
  if (!confirmed) return;
  try {
    // Read again: a book saved while the question was up goes too, and its
    // stored file with it.
    try { all = await libGetAll(); } catch (_) { /* remove what was listed */ }
    if (IS_NATIVE) {
      for (const rec of all) await NorvaStorage.deleteFile(rec);
    }
    await libClear();
    _libForgetOpenRecord(all.map((r) => r.id));
    _libRefreshViews();
    notify('Library cleared — ' + count + ' removed');
  } catch (err) {
    notify('Clear library failed: ' + sanitizeErrMsg(errorMessage(err)));
  }
}

// Only the last segment of the stored name: a name that came from a backup
// or a bundle must not choose a folder.
function _libDownloadName(rec) {
  const base = String(rec.name == null ? '' : rec.name).split(/[/\\]/).pop();
  return base && base !== '.' && base !== '..' ? base : rec.id;
}

async function downloadCurrentFile() {
  try {
    const id = state._libId;
    if (!id) {
      notify('File not in library');
      return;
    }
    const rec = await libGet(id);
    if (!rec) {
      notify('Library record missing');
      return;
    }
    let bytes = byteLengthOf(rec.data) > 0 ? rec.data : null;
    if (!bytes && IS_NATIVE && rec._nativeFs === true) {
      try {
        bytes = await NorvaStorage.loadFile(rec);
      } catch (err) {
        console.warn('[storage] stored file unreadable:', err);
      }
    }
    if (byteLengthOf(bytes) === 0 && byteLengthOf(state.currentAB) > 0) bytes = state.currentAB;
    if (byteLengthOf(bytes) === 0) {
      notify('This book uses location-only storage — open it once first, then try again');
      return;
    }
    saveDownload(bytes, _libDownloadName(rec));
  } catch (err) {
    notify('Download failed: ' + sanitizeErrMsg(errorMessage(err)));
  }
}
