// File intake on the page: the Open and per-format buttons, the hidden file
// input and files dropped on the window. Everything ends in loadFile, which
// refuses and reports by itself what it cannot open.

const DROP_NOTICE = 'Please drop a PDF, EPUB, MOBI, FB2, CBZ, TXT, DOCX, HTML or MD file';
const DIALOG_BOOK_EXTS = ['pdf', 'epub', 'txt', 'doc', 'docx', 'mobi', 'azw', 'azw3', 'fb2', 'cbz', 'html', 'htm', 'md', 'nrv', 'norva'];
// No backup here: a library backup is restored from its own dialog.
const DROP_EXT_RE = /\.(pdf|epub|txt|doc|docx|mobi|azw|azw3|fb2|cbz|html|htm|md|nrv)$/i;

const NorvaFiles = {
  // Resolves to a File, or null when the dialog is cancelled or the chosen
  // file cannot be read (which the reader is told); a failing dialog
  // rejects.
  async openPicker(options) {
    const native = window.NorvaNative;
    if (!native) return null;
    const o = options || {};
    const filters = o.filters || [{ name: 'Books', extensions: DIALOG_BOOK_EXTS.slice() }];
    let picked = await native.openDialog({ multiple: false, directory: false, filters });
    if (Array.isArray(picked)) picked = picked[0];
    if (picked == null || picked === '') return null;
    // The bridge reads it, or refuses by its size alone a file too large to
    // open, the same way as a dropped or handed-over document.
    const path = String(picked);
    try {
      return await native.fileAt(path);
    } catch (err) {
      console.warn('could not read the chosen file:', err);
      refuseUnreadableFile();
      return null;
    }
  },
};
window.NorvaFiles = NorvaFiles;

function _intakeOpenPicked(options) {
  NorvaFiles.openPicker(options).then(
    (file) => { if (file) loadFile(file); },
    // No notice: the open book stays and nothing else changes.
    (err) => console.warn('file dialog failed:', err),
  );
}

function openFileFromButton() {
  if (IS_NATIVE) {
    _intakeOpenPicked();
    return;
  }
  const input = document.getElementById('file-input');
  if (input) input.click();
}

// The accept list and change handler that a per-format button narrowed,
// kept until the next change so that pressing a second button before then
// cannot make the narrowed list the one to restore.
let _intakeRestore = null;

function openFileOfType(exts, mime) {
  const list = String(exts == null ? '' : exts);
  if (IS_NATIVE) {
    const extensions = list.split(',').map((e) => e.trim().replace(/^\./, '')).filter((e) => e !== '');
    _intakeOpenPicked({ filters: [{ name: 'Books', extensions }] });
    return;
  }
  const input = document.getElementById('file-input');
  if (!input) return;
  if (!_intakeRestore) _intakeRestore = { accept: input.getAttribute('accept'), onchange: input.onchange };
  input.setAttribute('accept', list);
  input.onchange = (event) => {
    const restore = _intakeRestore;
    _intakeRestore = null;
    if (restore) {
      if (restore.accept == null) input.removeAttribute('accept');
      else input.setAttribute('accept', restore.accept);
      input.onchange = restore.onchange;
    }
    handleFileSelect(event);
  };
  input.click();
}

function handleFileSelect(event) {
  const input = event && event.target;
  const file = input && input.files ? input.files[0] : null;
  if (!file) return;
  if (state._pendingLibraryId != null) {
    _intakeOpenPickedForRecord(file);
    return;
  }
  loadFile(file);
}

// The picked file was asked for on behalf of a library record; it opens as
// that record's book only if it is that book. Another file is opened, when
// the user wants it, as a book of its own: its bytes are never stored under
// the record, which keeps the name and hash of the book it names.
async function _intakeOpenPickedForRecord(file) {
  const id = state._pendingLibraryId;
  const page = state._pendingResumePage == null ? 1 : state._pendingResumePage;
  const resave = state._needsAutoSaveToDisk;
  // Taken now: nothing opened while the file is being checked inherits them.
  dropPendingHandOver();
  let rec = null;
  let same = false;
  try {
    rec = await libGet(id);
    same = Boolean(rec) && await libFileMatchesRecord(rec, file);
  } catch (err) {
    console.warn('[intake] picked file not checked:', err);
  }
  if (same) {
    // The id goes through the state: loadFile takes it from there as this
    // open's library id.
    state._pendingLibraryId = id;
    state._resumePage = page;
    state._needsAutoSaveToDisk = resave;
    _sessionFileCache.set(id, { file, ab: null });
    loadFile(file);
    return;
  }
  if (!rec) {
    loadFile(file);
    return;
  }
  const title = rec.title || rec.name;
  const open = await showConfirm('"' + file.name + '" is not "' + title + '" from your library. ' +
    'Open it as a separate book? The library keeps its record of "' + title + '" as it is.', null,
  { confirmLabel: 'Open anyway' });
  if (open) loadFile(file);
}

// A chooser opened for a library re-open and then cancelled must not hand
// that record's id, page or re-save request to whatever opens next.
function dropPendingHandOver() {
  state._pendingLibraryId = null;
  state._pendingResumePage = null;
  state._resumePage = null;
  state._needsAutoSaveToDisk = null;
}

function isSupportedFile(name) {
  return DROP_EXT_RE.test(String(name == null ? '' : name));
}

function _intakeDragHasFiles(e) {
  const types = e.dataTransfer && e.dataTransfer.types;
  return Boolean(types) && Array.prototype.indexOf.call(types, 'Files') !== -1;
}

function handleDrop(e) {
  const files = e.dataTransfer && e.dataTransfer.files;
  // An internal drag (a book card moved between folders) carries no files
  // and belongs to the drop target under it.
  if (!files || files.length === 0) return;
  e.preventDefault();
  document.body.classList.remove('drag-over');
  const file = files[0];
  if (isSupportedFile(file.name)) loadFile(file);
  else notify(DROP_NOTICE);
}

window.addEventListener('dragover', (e) => {
  if (!_intakeDragHasFiles(e)) return;
  e.preventDefault();
  document.body.classList.add('drag-over');
});
window.addEventListener('dragleave', (e) => {
  if (!e.relatedTarget) document.body.classList.remove('drag-over');
});
window.addEventListener('drop', handleDrop);

(function watchChooserCancel() {
  const input = document.getElementById('file-input');
  if (input) input.addEventListener('cancel', dropPendingHandOver);
})();
