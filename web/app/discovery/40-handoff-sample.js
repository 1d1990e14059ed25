// A catalogue book goes from its card into the reader and the library: the
// download (EPUB, falling back to plain text), the hand-over to loadFile, the
// at-once save mark and the catalogue data written into the book's record.
// Also the first-run offer of the built-in sample text.
//
// The mark and the catalogue data belong to the one open that the download
// started: they are set only once loadFile has accepted the file (so its
// reader reset has already run), they carry that open's number, and every
// later reset clears them. A download that fails, a book that fails to load
// or another book opened meanwhile therefore never hands a title, an author
// or a cover to another book, nor saves one silently.

// A prefix for a cross-origin proxy, used only outside the desktop host.
const GB_CORS_PROXY = '';
const GB_FILE_NAME_MAX = 40;
const GB_SUBJECTS_MAX = 5;
const GB_TEXT_RETRY_MS = 500;
const SAMPLE_FILE_NAME = 'Moby-Dick-excerpt.txt';

function gbProxify(url) {
  if (IS_NATIVE) return url;
  if (/^https?:\/\/(www\.)?gutenberg\.org\/files\/.*\.txt$/i.test(url)) return url;
  return GB_CORS_PROXY ? GB_CORS_PROXY + encodeURIComponent(url) : url;
}

function gbDownloadFileName(title, ext) {
  const stem = String(title || 'book').replace(/[^A-Za-z0-9]/gu, '_').slice(0, GB_FILE_NAME_MAX);
  return stem + '_gutenberg.' + ext;
}

// The text a failed EPUB falls back to.
function _gbFallbackTextUrl(book) {
  return _gbFormat(book, 'text/plain; charset=utf-8') || _gbFirstPlainText(book);
}

function _gbPendingMeta(book) {
  return {
    title: book.title ? String(book.title) : '',
    author: gbAuthorsText(book),
    gutId: book.id != null ? book.id : null,
    subjects: parseGbSubjects(book.subjects).slice(0, GB_SUBJECTS_MAX),
    cover: _gbFormat(book, 'image/jpeg'),
  };
}

// Opens the downloaded file; answers whether loadFile took it as a new open.
function _gbHandOver(file, meta) {
  if (!catalogueHandOver(file)) return false;
  state._pendingGbMeta = Object.assign(meta, { seq: state._openSeq });
  return true;
}

async function gutenbergOpenBook(book, format, rawUrl, btn) {
  const b = book || {};
  const isEpub = format === 'epub';
  const caption = btn ? btn.textContent : '';
  if (btn) {
    btn.disabled = true;
    btn.textContent = 'Fetching…';
  }
  const restore = () => {
    if (!btn) return;
    btn.disabled = false;
    btn.textContent = caption;
  };
  try {
    const res = await fetch(isEpub ? gbProxify(rawUrl) : rawUrl);
    if (!res.ok) throw new Error('HTTP ' + res.status + ' from ' + (isEpub ? 'proxy' : 'Gutenberg'));
    const bytes = await res.arrayBuffer();
    const file = new File([bytes], gbDownloadFileName(b.title, isEpub ? 'epub' : 'txt'), {
      type: isEpub ? 'application/epub+zip' : 'text/plain',
    });
    restore();
    closeLibrary();
    if (_gbHandOver(file, _gbPendingMeta(b))) notify('Opening "' + (b.title || '') + '"…');
  } catch (err) {
    restore();
    const msg = errorMessage(err);
    console.warn('[gutenberg] download failed:', err);
    if (isEpub && /CORS|Failed to fetch|proxy/.test(msg)) {
      const text = _gbFallbackTextUrl(b);
      if (text) {
        notify('EPUB blocked by browser CORS — trying plain text version…');
        setTimeout(() => gutenbergOpenBook(b, 'txt', text, btn), GB_TEXT_RETRY_MS);
      } else {
        notify('EPUB download blocked by browser — this will work in the desktop app. Try TXT if available.');
      }
      return;
    }
    notify('Could not fetch book: ' + msg.slice(0, 60));
  }
}

// The master subject list belongs to the subjects module; until that is in
// the page the book keeps its labels all the same.
function _gbJoinSubjectList(labels) {
  const list = getSubjectList();
  saveSubjectList(list.concat(labels.filter((s) => !list.includes(s))));
}

// Called when a book has finished loading and by the at-once save once the
// record is stored. The data stays pending until the record exists, so a
// call that comes while the save is still running leaves it for the save's
// own call. Failures leave the book with what the save gave it.
async function applyGutenbergMeta() {
  const meta = state._pendingGbMeta;
  if (!meta) return;
  if (meta.seq !== state._openSeq) {
    state._pendingGbMeta = null;
    return;
  }
  // Not in the library yet: the save that follows the load applies it.
  if (state._libId == null) return;
  const id = state._libId;
  try {
    // Fetched before the record is read, so the read and the write stay close.
    const cover = meta.cover ? await catalogueCoverDataUrl(meta.cover) : null;
    const rec = await libGet(id);
    if (state._pendingGbMeta !== meta || state._libId !== id || !rec) return;
    state._pendingGbMeta = null;
    if (meta.title) rec.title = meta.title;
    if (meta.author) rec.author = meta.author;
    if (meta.gutId != null && meta.gutId !== '') rec.gutId = meta.gutId;
    if (cover) rec.cover = cover;
    const hasSubjects = Array.isArray(rec.subjects) && rec.subjects.length > 0;
    if (meta.subjects.length && !hasSubjects) {
      rec.subjects = meta.subjects.slice();
      _gbJoinSubjectList(meta.subjects);
    }
    await libPut(rec);
  } catch (err) {
    console.warn('[gutenberg] catalogue data not written:', err);
    return;
  }
  renderLibrary().catch((err) => console.warn('[gutenberg] library not redrawn:', err));
}

// --- the sample text -----------------------------------------------------------

// `records` may be a read of the library already under way.
async function maybeShowSampleOffer(records) {
  // Also when storage cannot be read: the offer would come back on every start.
  if (storedHas(STORED.seenSample) !== false) return;
  let all;
  try {
    all = await (records || libGetAll());
  } catch (err) {
    console.warn('[sample] library unreadable:', err);
    return;
  }
  if (Array.isArray(all) && all.length > 0) {
    storedSet(STORED.seenSample, '1');
    return;
  }
  const line = document.querySelector('#drop-zone .drop-sub');
  if (!line) return;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'drop-sample-btn';
  btn.textContent = 'try a sample';
  btn.addEventListener('click', loadSampleText);
  line.replaceChildren('PDF · EPUB · TXT · DOCX', '\u00a0·\u00a0', btn);
}

function loadSampleText() {
  storedSet(STORED.seenSample, '1');
  loadFile(new File([NORVA_SAMPLE_TEXT], SAMPLE_FILE_NAME, { type: 'text/plain' }));
}
