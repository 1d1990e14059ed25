// Two checks over the library's storage. At start-up: in a plain browser the
// library belongs to the place the page was opened from, so a library that
// existed and is now empty is most likely left behind at the old place, and
// the reader is told. From the menu: every book classified by where its
// bytes are, with a repair for books that claim bytes they do not have.

const HEALTH_WARNING_MS = 20000;
const HEALTH_FADE_OUT_MS = 280;
const HEALTH_SMALL_DATA = 100;

const MSG_LIBRARY_MOVED_TITLE = 'Library not found at this location';
const MSG_LIBRARY_MOVED = 'Your library is stored per-file-path. If you moved or renamed this file, your saved books are in the previous location. Import a .norva backup to restore your data here.';

let _healthDismissTimer = null;

// `records` may be a read of the library already under way.
async function checkStorageHealth(records) {
  try {
    const all = await (records || libGetAll());
    if (!all.length) {
      if (IS_NATIVE) return;
      if (storedGet(STORED.hadLibrary)) showStorageWarning(MSG_LIBRARY_MOVED_TITLE, MSG_LIBRARY_MOVED, true);
      return;
    }
    _libMarkHadLibrary();
    const small = all.filter((r) => r && r.data != null && byteLengthOf(r.data) < HEALTH_SMALL_DATA).length;
    if (small) console.warn(small + ' library entries have suspiciously small data');
  } catch (err) {
    console.warn('Storage health check failed:', err);
  }
}

function _healthButton(label, className, action) {
  const btn = makeEl('button', className, label);
  btn.type = 'button';
  btn.addEventListener('click', () => {
    dismissStorageWarning();
    if (action) action();
  });
  return btn;
}

function showStorageWarning(title, message, showBackupBtn) {
  // Without session storage the card may show again on reload.
  if (storedGet(STORED.storageWarned)) return;
  storedSet(STORED.storageWarned, '1');
  document.getElementById('storage-warning')?.remove();

  const card = makeEl('div', 'storage-warning');
  card.id = 'storage-warning';
  card.setAttribute('role', 'alert');
  const icon = makeEl('div', 'storage-warning-icon', '⚠');
  icon.setAttribute('aria-hidden', 'true');
  const body = makeEl('div', 'storage-warning-body');
  body.append(makeEl('div', 'storage-warning-title', title), makeEl('div', 'storage-warning-msg', message));
  if (showBackupBtn) {
    const actions = makeEl('div', 'storage-warning-actions');
    actions.append(
      _healthButton('Import backup', 'storage-warning-btn storage-warning-primary', openNorvaBackup),
      _healthButton('Learn more', 'storage-warning-btn', openNorvaHelp),
    );
    body.appendChild(actions);
  }
  const close = _healthButton('✕', 'storage-warning-close', null);
  close.title = 'Dismiss';
  close.setAttribute('aria-label', 'Dismiss');
  card.append(icon, body, close);
  document.body.appendChild(card);
  requestAnimationFrame(() => card.classList.add('show'));
  clearTimeout(_healthDismissTimer);
  _healthDismissTimer = setTimeout(dismissStorageWarning, HEALTH_WARNING_MS);
}

function dismissStorageWarning() {
  clearTimeout(_healthDismissTimer);
  _healthDismissTimer = null;
  const card = document.getElementById('storage-warning');
  if (!card) return;
  card.id = '';
  card.classList.remove('show');
  card.classList.add('leaving');
  setTimeout(() => card.remove(), HEALTH_FADE_OUT_MS);
}

// --- diagnostic ---------------------------------------------------------------

// Where a book's bytes are. Inside the host a record that names a book-store
// file is asked about that file: a file removed behind the library's back
// makes the book as unreadable as one that never had bytes.
async function _healthClassify(rec) {
  if (rec.needsReopen) return 'locate';
  if (byteLengthOf(rec.data) > 0) return 'stored';
  if (rec._nativeFs !== true) return 'corrupt';
  if (!IS_NATIVE) return 'stored';
  try {
    return (await NorvaStorage.exists(rec)) ? 'stored' : 'corrupt';
  } catch (err) {
    // No answer is not "missing": the book is left as it is.
    console.warn('[health] book_exists failed:', err);
    return 'stored';
  }
}

function _healthTitle(rec) {
  return String(rec.title || rec.name || 'Unknown').slice(0, 30);
}

function _healthLine(kind, rec) {
  const title = _healthTitle(rec);
  if (kind === 'stored') {
    const len = byteLengthOf(rec.data);
    return '✅ STORED  ' + title + ' (' + (len > 0 ? (len / 1048576).toFixed(1) : '?') + 'MB)';
  }
  if (kind === 'corrupt') return '⚠️ CORRUPT  ' + title + ' — marked stored but data missing';
  return '📂 LOCATE  ' + title + ' — needs file selection';
}

function _healthSummary(total, counts) {
  const where = IS_NATIVE ? ' stored in the book store, ' : ' stored in browser, ';
  let text = 'Library: ' + total + ' books — ' + counts.stored + where + counts.locate + ' location-only';
  if (counts.corrupt) text += ', ' + counts.corrupt + ' corrupt';
  return text;
}

async function diagLibrary() {
  let all;
  try {
    all = await libGetAll();
  } catch (err) {
    notify('Cannot read library: ' + sanitizeErrMsg(errorMessage(err)));
    return;
  }
  if (!all.length) {
    notify('Library is empty — no books saved yet');
    return;
  }
  const counts = { stored: 0, corrupt: 0, locate: 0 };
  const lines = [];
  const corrupt = [];
  for (const rec of all) {
    const kind = await _healthClassify(rec);
    counts[kind]++;
    lines.push(_healthLine(kind, rec));
    if (kind === 'corrupt') corrupt.push(rec.id);
  }
  const summary = _healthSummary(all.length, counts);
  console.log('=== NORVA LIBRARY DIAGNOSTIC ===');
  for (const line of lines) console.log(line);
  console.log(summary);
  notify(summary);
  if (corrupt.length) setTimeout(() => _healthOfferFix(corrupt), 500);
}

async function _healthOfferFix(ids) {
  const question = ids.length + ' book(s) are marked as "stored" but have no data. Reset them to location-mode?';
  if (!(await showConfirm(question, null, { confirmLabel: 'Fix now' }))) return;
  try {
    for (const id of ids) {
      const rec = await libGet(id);
      if (!rec || (await _healthClassify(rec)) !== 'corrupt') continue;
      rec.needsReopen = true;
      rec.data = null;
      rec._nativeFs = false;
      await libPut(rec);
    }
  } catch (err) {
    notify('Fix failed: ' + sanitizeErrMsg(errorMessage(err)));
    return;
  } finally {
    runLogged('health', 'renderLibrary', renderLibrary);
  }
  notify('Fixed — books reset to location mode');
}
