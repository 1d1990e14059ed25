// Exporting the open book as a ".nrv" bundle and opening one like a book.
// The format itself is in 40-bundle-format.js, the received marks' sandbox
// in 50-bundle-sandbox.js.

const NRV_NAME_MAX = 40;

// The open book's bytes: in memory, else the library record's own, else
// (inside the desktop host) the copy in the book store.
async function _nrvBookBytes(rec) {
  if (byteLengthOf(state.currentAB) > 0) return state.currentAB;
  if (rec && byteLengthOf(rec.data) > 0) return rec.data;
  if (IS_NATIVE && rec && rec._nativeFs === true) {
    try {
      const bytes = await NorvaStorage.loadFile(rec);
      if (byteLengthOf(bytes) > 0) return bytes;
    } catch (err) {
      console.warn('[exportNrvBundle] NorvaStorage read failed:', err);
    }
  }
  return null;
}

// The marks of the open book under every key it may have been filed by,
// and those filed under none.
function _nrvBookMarks() {
  const size = state.currentFile ? state.currentFile.size : byteLengthOf(state.currentAB);
  const keys = new Set([getCurrentBookKey(), state._libId, state._contentHash, bookId(state.fileName, size || 0)]
    .filter((k) => k != null && k !== ''));
  const mine = (m) => m && (!m.bookKey || keys.has(m.bookKey));
  const stored = (row, fallback) => {
    const list = storedGet(row);
    return Array.isArray(list) ? list : fallback;
  };
  return {
    highlights: stored(STORED.highlights, state.highlights).filter(mine),
    bookmarks: stored(STORED.bookmarks, state.bookmarks).filter(mine),
  };
}

async function _nrvLibraryRecord() {
  if (!state._libId) return null;
  try { return await libGet(state._libId); } catch (_) { return null; }
}

async function exportNrvBundle() {
  if (!state.fileName) {
    notify('Open a book first');
    return;
  }
  if (!state.currentAB && !state.currentFile) {
    notify('File data not available — re-open the book to export');
    return;
  }
  notify('Building .nrv bundle…');
  try {
    const rec = await _nrvLibraryRecord();
    const bytes = await _nrvBookBytes(rec);
    if (!bytes) {
      throw new Error('Book file not available — use "Save file" storage mode, or re-open the book before exporting');
    }
    const title = state.bookTitle || cleanFileName(state.fileName);
    const entries = buildNrvEntries(
      {
        bytes, fileName: state.fileName, fileType: state.fileType, title, contentHash: state._contentHash,
        totalPages: state.totalPages, lastPage: state.currentPage,
      },
      _nrvBookMarks(),
      {
        nlp: state.nlp, chapters: state.chapterTexts, subjects: rec && Array.isArray(rec.subjects) ? rec.subjects : [],
        labels: getHlLabels(), style: getHlStyle(),
      },
    );
    const zip = new window.JSZip();
    for (const [name, data] of entries) zip.file(name, data);
    const blob = await zip.generateAsync({ type: 'blob', compression: 'DEFLATE', compressionOptions: { level: 6 } });
    const name = nrvSafeBase(title, 'book').slice(0, NRV_NAME_MAX);
    saveDownload(blob, name + '.nrv', 'application/zip');
    notify('Exported ' + name + '.nrv (' + Math.round(blob.size / 1024) + 'KB) ✓');
  } catch (err) {
    notify('Export failed: ' + sanitizeErrMsg(errorMessage(err)));
    console.error('.nrv export error:', err);
  }
}

// --- opening ------------------------------------------------------------------

// One entry's bytes, never past `cap` nor past what the directory declares;
// null when the archive has no such entry at the top level.
function _nrvEntryBytes(zip, entries, name, cap) {
  const entry = zip.file(name);
  if (!entry || entry.dir) return Promise.resolve(null);
  return inflateZipEntry(entry, Math.min(cap, zipEntryCap(entries, name, NRV_LIMITS)));
}

async function _nrvEntryText(zip, entries, name) {
  const bytes = await _nrvEntryBytes(zip, entries, name, NRV_JSON_MAX_BYTES);
  return bytes == null ? null : new TextDecoder('utf-8').decode(bytes);
}

// A damaged optional entry counts as empty; one that unpacks past its limit
// is a bomb, and the bundle is refused.
async function _nrvOptionalText(zip, entries, name) {
  try {
    return await _nrvEntryText(zip, entries, name);
  } catch (err) {
    if (err instanceof ZipGuardError) throw err;
    console.warn('[loadNrvBundle] ' + name + ' unreadable:', err);
    return null;
  }
}

// Reads and checks everything first: the sandbox is filled only once the
// whole bundle has passed.
async function _nrvRead(arrayBuffer) {
  const { zip, entries } = await openGuardedZip(arrayBuffer, { limits: NRV_LIMITS });
  const manifestText = await _nrvEntryText(zip, entries, 'manifest.json');
  if (manifestText == null) throw new Error('Not a valid .nrv file — missing manifest.json');
  const manifest = readNrvManifest(manifestText);
  const marks = readNrvAnnotations(await _nrvOptionalText(zip, entries, 'annotations.json'));
  const subjects = readNrvSubjects(await _nrvOptionalText(zip, entries, 'subjects.json'));
  const entryName = nrvBookEntryName(entries.map((e) => e.name), manifest.fileType);
  if (!entryName) throw new Error('Book file not found in .nrv bundle');
  const bytes = await _nrvEntryBytes(zip, entries, entryName, MAX_FILE_BYTES);
  if (bytes == null) throw new Error('Book file not found in .nrv bundle');
  return { manifest, marks, subjects, entryName, bytes };
}

// seq: the open this bundle belongs to; a newer open makes it stale.
async function loadNrvBundle(arrayBuffer, seq) {
  const stale = () => seq != null && !isCurrentOpen(seq);
  showLoading('Opening .nrv bundle…', 10);
  try {
    const b = await _nrvRead(arrayBuffer);
    if (stale()) return;
    const source = b.manifest.title || b.manifest.fileName;
    state._nrvSandboxAnnotations = {
      highlights: b.marks.highlights,
      bookmarks: b.marks.bookmarks,
      hlStyle: b.marks.hlStyle,
      subjects: b.subjects,
      source,
    };
    state._nrvSandboxIntegrated = false;
    state._pendingNrvSource = source || null;
    state._pendingNrvSubjects = [];
    const file = new File([b.bytes], nrvBookFileName(b.manifest, b.entryName));
    hideLoading();
    loadFile(file, { fromBundle: true, title: b.manifest.title || cleanFileName(file.name) });
  } catch (err) {
    if (stale()) return;
    failOpen('.nrv error: ' + sanitizeErrMsg(errorMessage(err)));
    console.error('.nrv load error:', err);
  }
}
