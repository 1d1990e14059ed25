// The backup dialog (export to and import from a ".norva" file, with its
// status line) and the help dialog that it, the menu and the storage
// warning open.

const BAK_MIME = 'application/json';

function setBackupStatus(msg, isError) {
  const el = document.getElementById('backup-status');
  if (!el) return;
  el.textContent = msg == null ? '' : String(msg);
  el.classList.toggle('backup-status-error', Boolean(isError));
}

function openNorvaBackup() {
  const modal = document.getElementById('norva-backup-modal');
  if (!modal) return;
  modal.classList.add('open');
  setBackupStatus('Ready — click Export to download your .norva file');
  callByName('backup', 'norvaCloudRefreshUI');
}

function closeNorvaBackup() {
  const modal = document.getElementById('norva-backup-modal');
  if (modal) modal.classList.remove('open');
}

function openNorvaHelp() {
  const modal = document.getElementById('norva-help-modal');
  if (modal) modal.classList.add('open');
}

function closeNorvaHelp() {
  const modal = document.getElementById('norva-help-modal');
  if (modal) modal.classList.remove('open');
}

function openBackupFromHelp() {
  closeNorvaHelp();
  openNorvaBackup();
}

// The backup dialog closes on a click of its veil, not of its box.
(function closeBackupOnVeil() {
  const modal = document.getElementById('norva-backup-modal');
  if (modal) modal.addEventListener('click', (e) => { if (e.target === modal) closeNorvaBackup(); });
})();

function _bakExportText(doc) {
  let text = '✓ Exported: ' + countOf(doc.books.length, 'book') + ', ' +
    countOf(doc.highlights.length, 'highlight') + ', ' + countOf(doc.bookmarks.length, 'bookmark');
  if (doc.folders.length) text += ', ' + countOf(doc.folders.length, 'folder');
  return text;
}

function norvaBackupFileName(exportedAt) {
  return 'norva-backup-' + String(exportedAt).slice(0, 10) + '.norva';
}

async function norvaExport() {
  setBackupStatus('Gathering data…');
  try {
    const doc = await buildNorvaBackup();
    const json = JSON.stringify(doc, null, 2);
    saveDownload(new Blob([json], { type: BAK_MIME }), norvaBackupFileName(doc.exportedAt), BAK_MIME);
    setBackupStatus(_bakExportText(doc));
  } catch (err) {
    console.warn('[backup] export failed:', err);
    setBackupStatus('Export failed: ' + sanitizeErrMsg(errorMessage(err)), true);
  }
}

function norvaImportPick() {
  const input = document.getElementById('norva-import-input');
  if (input) input.click();
}

function _bakExportedOn(exportedAt) {
  if (typeof exportedAt !== 'string' || exportedAt === '') return '';
  const d = new Date(exportedAt);
  return Number.isNaN(d.getTime()) ? '' : ' (exported ' + d.toLocaleDateString() + ')';
}

async function norvaImportFile(event) {
  const input = event && event.target;
  const file = input && input.files ? input.files[0] : null;
  if (!file) return;
  try {
    setBackupStatus('Reading file…');
    const data = JSON.parse(await file.text());
    // The whole document's shape is checked before any of it is applied.
    if (!_bakIsPlainObject(data) || data._norva !== true || !bakShapeOk(data)) {
      setBackupStatus(BAK_NOT_VALID, true);
      return;
    }
    // The warning stays with the result: a status line that the result
    // replaced at once would never be read.
    let warning = '';
    if (typeof data.version === 'number' && data.version > NORVA_FORMAT_VERSION) {
      warning = 'File is from a newer version (v' + data.version + '). Some data may not restore correctly.';
      setBackupStatus(warning);
    }
    const r = await applyNorvaData(data, { fileName: file.name, onProgress: (text) => setBackupStatus(text) });
    let text = '✓ Restored' + _bakExportedOn(data.exportedAt) + ': ' + r.books + ' new book records, ' +
      r.highlights + ' highlights, ' + r.bookmarks + ' bookmarks, ' + r.tags + ' tags';
    if (r.limits.length) {
      const notice = 'Not everything was imported: ' + r.limits.join('; ') + '.';
      text += '. ' + notice;
      notify(notice);
    }
    setBackupStatus(warning ? text + '. ' + warning : text);
  } catch (err) {
    console.warn('[backup] import failed:', err);
    setBackupStatus('Import failed: ' + sanitizeErrMsg(errorMessage(err)), true);
  } finally {
    // The same file can then be chosen again.
    input.value = '';
  }
}
