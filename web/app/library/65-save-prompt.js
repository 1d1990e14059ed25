// Keeping a newly opened book: the "Add to library?" prompt that saves the
// book by itself after 30 seconds, the header's "Save", the menu's two save
// buttons and the palette's "Save to library". A catalogue download skips
// the prompt and is saved with its bytes at once.
//
// Every save action sets state._libId before its save starts, so a second
// action during a running save is refused, and puts it back to null when the
// save fails, so the book can be saved again.

const SAVE_PROMPT_SECONDS = 30;
const SAVE_PROMPT_FADE_MS = 220;
const SAVE_TITLE_MAX = 30;
const SAVE_LOCAL_TIP = 'Store the full file in your browser — one-click reopening forever';
const SAVE_TOO_LARGE_TIP = 'File too large to store in browser (> 50 MB)';

// The pending auto-save, the countdown and the hide that follows a
// dismissal's fade. A prompt shown during that fade cancels the hide.
let _savePromptTimer = null;
let _savePromptTicker = null;
let _savePromptHideTimer = null;
// Whether the prompt is meant to be up: a frame callback of a showing that
// was dismissed before it ran must not bring the prompt back.
let _savePromptUp = false;

function _saveEl(id) {
  return document.getElementById(id);
}

function _saveStopTimers() {
  clearTimeout(_savePromptTimer);
  _savePromptTimer = null;
  clearInterval(_savePromptTicker);
  _savePromptTicker = null;
}

// The bytes the prompt is about, in the order the size guard reads them.
function _saveBytesAtHand() {
  if (state._pendingLibrarySave) return state._pendingLibrarySave.ab;
  if (state._lastPendingSave) return state._lastPendingSave.ab;
  return state.currentAB;
}

// Outside the desktop host a book of 50 MiB or more cannot be kept in the
// browser; the prompt offers its location only.
function _saveLocalTooLarge() {
  return !IS_NATIVE && byteLengthOf(_saveBytesAtHand()) >= BROWSER_INLINE_LIMIT;
}

// The mode the auto-save will use: the default, unless the browser cannot
// keep this book's bytes, when saving "to browser" would keep none of them.
function _saveAutoMode() {
  const mode = getDefaultStorage();
  return mode === 'local' && _saveLocalTooLarge() ? 'locate' : mode;
}

function _saveModeWord(mode) {
  return mode === 'local' ? 'browser' : 'location';
}

function _saveCountdownText(seconds) {
  return 'Auto-saves to ' + _saveModeWord(_saveAutoMode()) + ' in ' + seconds + 's';
}

function _saveDisplayTitle() {
  const file = state.currentFile || (state._lastPendingSave && state._lastPendingSave.file);
  const fileName = state.fileName || (file && file.name) || '';
  let title = state.bookTitle || (fileName ? cleanFileName(fileName) : '') || 'this book';
  if (title.length > SAVE_TITLE_MAX) title = title.slice(0, SAVE_TITLE_MAX - 2) + '…';
  return title;
}

// The catalogue's save-at-once mark, taken (and so cleared) by the first
// prompt step. The hand-off sets it once loadFile has taken its download and
// the reader reset clears it, so it belongs to the open book.
function _saveTakeAtOnceMark() {
  const mark = Boolean(state._autoSaveLocal);
  state._autoSaveLocal = false;
  return mark;
}

function showSavePrompt() {
  const atOnce = _saveTakeAtOnceMark();
  // A catalogue download of a book already in the library uses up its mark
  // here too, and nothing is saved.
  if (state._libId) return;

  // The bytes survive a dismissal, for a later save from the header or menu.
  if (state._pendingLibrarySave) state._lastPendingSave = { ...state._pendingLibrarySave };
  else if (state.currentFile && (atOnce || !state._lastPendingSave)) state._lastPendingSave = { file: state.currentFile, ab: state.currentAB };
  if (atOnce) return _saveFromPrompt('local', true);

  const prompt = _saveEl('save-prompt');
  const backdrop = _saveEl('save-prompt-backdrop');
  if (!prompt) return undefined;

  const title = _saveEl('save-prompt-title');
  if (title) title.textContent = 'Add "' + _saveDisplayTitle() + '" to library?';
  const sub = _saveEl('save-prompt-sub');
  if (sub) sub.textContent = 'Choose how to save — auto-saves to ' + _saveModeWord(_saveAutoMode()) + ' in ' + SAVE_PROMPT_SECONDS + 's';

  const localBtn = _saveEl('save-btn-local');
  if (localBtn) {
    const tooLarge = _saveLocalTooLarge();
    localBtn.disabled = tooLarge;
    localBtn.style.opacity = tooLarge ? '0.4' : '';
    localBtn.setAttribute('data-tip', tooLarge ? SAVE_TOO_LARGE_TIP : SAVE_LOCAL_TIP);
  }

  clearTimeout(_savePromptHideTimer);
  _savePromptHideTimer = null;
  _savePromptUp = true;
  prompt.hidden = false;
  if (backdrop) backdrop.hidden = false;
  requestAnimationFrame(() => {
    if (!_savePromptUp) return;
    prompt.classList.add('visible');
    if (backdrop) backdrop.classList.add('visible');
  });

  _saveStopTimers();
  let left = SAVE_PROMPT_SECONDS;
  const countdown = _saveEl('save-prompt-countdown');
  if (countdown) countdown.textContent = _saveCountdownText(left);
  _savePromptTicker = setInterval(() => {
    left -= 1;
    if (countdown) countdown.textContent = _saveCountdownText(Math.max(left, 0));
    if (left <= 0) {
      clearInterval(_savePromptTicker);
      _savePromptTicker = null;
    }
  }, 1000);
  _savePromptTimer = setTimeout(() => {
    _savePromptTimer = null;
    if (state._libId) {
      dismissSavePrompt();
      return;
    }
    confirmSave(_saveAutoMode());
  }, SAVE_PROMPT_SECONDS * 1000);
  return undefined;
}

function dismissSavePrompt() {
  _saveStopTimers();
  _savePromptUp = false;
  const prompt = _saveEl('save-prompt');
  const backdrop = _saveEl('save-prompt-backdrop');
  for (const el of [prompt, backdrop]) {
    if (el) el.classList.remove('visible');
  }
  clearTimeout(_savePromptHideTimer);
  _savePromptHideTimer = setTimeout(() => {
    _savePromptHideTimer = null;
    for (const el of [prompt, backdrop]) {
      if (el) el.hidden = true;
    }
  }, SAVE_PROMPT_FADE_MS);
  state._pendingLibrarySave = null;
}

// The book's content hash and the id of a library record that holds the
// same content, or null. A book's content is one book however its file is
// named, so such a record means the book is in the library already.
// `checked` says the whole library was looked through, so the save need not
// look again.
async function _saveRecordWithSameContent(file, bytes) {
  let hash = state._contentHash;
  if (!hash && getFileType(file.name) !== 'txt' && byteLengthOf(bytes) > 0) hash = await computeContentHash(bytes);
  if (!hash) return { id: null, hash: null, checked: false };
  let records;
  try { records = await libGetAll(); } catch (_) { return { id: null, hash, checked: false }; }
  if (!Array.isArray(records)) return { id: null, hash, checked: false };
  const rec = records.find((r) => r && r.contentHash === hash);
  return { id: rec ? rec.id : null, hash, checked: true };
}

// The one save of the open book behind every action: claims the library id
// at once, stops when the same content is in the library already, and
// otherwise stores the book. Answers 'saved', 'known' or 'failed'. State
// is only touched while the book it was started for is still the open one.
async function _saveOpenBook(file, bytes, mode, knownMsg) {
  const seq = state._openSeq;
  state._libId = bookId(file.name, file.size);
  // A failed look-up counts as no match: the save itself finds the record.
  const same = await _saveRecordWithSameContent(file, bytes).catch(() => ({ id: null, hash: null, checked: false }));
  if (same.id) {
    if (isCurrentOpen(seq)) {
      state._libId = same.id;
      updateMenuState();
    }
    notify(knownMsg || 'Already in library');
    return 'known';
  }
  try {
    await saveToLibrary(file, bytes, mode, { hash: same.hash, contentChecked: same.checked });
  } catch (_) {
    // saveToLibrary has said why.
    if (isCurrentOpen(seq)) state._libId = null;
    return 'failed';
  }
  if (isCurrentOpen(seq)) updateMenuState();
  return 'saved';
}

// The book a save takes: the one the prompt kept, else the open one.
function _saveHeldBook() {
  const pending = state._lastPendingSave;
  return { file: (pending && pending.file) || state.currentFile, bytes: (pending && pending.ab) || state.currentAB };
}

async function _saveFromPrompt(mode, atOnce) {
  dismissSavePrompt();
  const { file, bytes } = _saveHeldBook();
  if (!file) {
    notify('Saving…');
    return saveCurrentToLib();
  }
  if (state._libId) {
    notify('Already in library');
    return undefined;
  }
  const seq = state._openSeq;
  const outcome = await _saveOpenBook(file, bytes, mode);
  if (outcome === 'saved') {
    if (isCurrentOpen(seq)) state._lastPendingSave = null;
    notify(mode === 'locate' ? 'Location saved to library ✓' : 'Saved to browser ✓');
  }
  if (atOnce) {
    // The catalogue data goes into the record this download now has, and
    // is never kept for another book.
    if (outcome === 'failed') state._pendingGbMeta = null;
    else if (isCurrentOpen(seq)) runLogged('save', 'applyGutenbergMeta', applyGutenbergMeta);
  }
  return undefined;
}

function confirmSave(mode) {
  return _saveFromPrompt(mode === 'locate' ? 'locate' : 'local', false);
}

function showSavePromptManual() {
  if (state._libId) {
    notify('Already in library');
    return undefined;
  }
  if (!state.fileName) {
    notify('Open a book first');
    return undefined;
  }
  if (state._pendingLibrarySave || state._lastPendingSave) return showSavePrompt();
  return saveCurrentToLib();
}

async function saveCurrentToLibAs(mode) {
  const m = mode === 'locate' ? 'locate' : 'local';
  if (!state.fileName) {
    notify('Open a book first');
    return;
  }
  if (state._libId) {
    if (_savePromptUp) dismissSavePrompt();
    notify('Already in library');
    return;
  }
  const { file, bytes } = _saveHeldBook();
  if (!file) {
    notify('Cannot save — please re-open the file');
    return;
  }
  // The prompt's own auto-save must not run after this save.
  if (_savePromptUp) dismissSavePrompt();
  notify('Saving to library…');
  const seq = state._openSeq;
  const outcome = await _saveOpenBook(file, bytes, m);
  if (outcome !== 'saved') return;
  if (isCurrentOpen(seq)) closeMenu();
  notify(m === 'locate' ? 'Location saved to library ✓' : 'File saved to library ✓');
}

async function saveCurrentToLib() {
  if (!state.fileName) {
    notify('No file open');
    return;
  }
  if (state._libId) {
    if (_savePromptUp) dismissSavePrompt();
    notify('Already saved to library');
    return;
  }
  const pick = (field) => {
    for (const held of [state._pendingLibrarySave, state._lastPendingSave]) {
      if (held && held[field]) return held[field];
    }
    return null;
  };
  const file = pick('file') || state.currentFile;
  const bytes = pick('ab') || state.currentAB;
  if (!file) {
    notify('Cannot save — please re-open the file');
    return;
  }
  if (_savePromptUp) dismissSavePrompt();
  notify('Saving to library…');
  const outcome = await _saveOpenBook(file, bytes, getDefaultStorage(), 'Already saved to library');
  if (outcome === 'saved') notify('Saved to library ✓');
}
