// The EPUB's text and chapters, read section by section after the book is
// shown: each section is loaded, read and let go before the next, so the
// whole book is never held as documents at once.

const EPUB_SECTION_TIMEOUT = 8000;
const EPUB_SECTION_MIN_TEXT = 80;
const EPUB_CHAPTER_MIN_TEXT = 100;
const EPUB_FRAME_MIN_TEXT = 50;
const EPUB_SECTIONS_AT_ONCE = 8;

// Runs of white space read as one blank; a no-break space is a letter of
// the text and stays. Only the runs that are not already one blank are
// replaced: replacing every blank between two words costs the engine many
// times the text in garbage. The blank left at either end is cut off by a
// slice, not a second pass that would copy every section's text once more.
const _EPUB_SPACE_RUN = / [ \t\n\r\f\v\u2028\u2029]+|[\t\n\r\f\v\u2028\u2029][ \t\n\r\f\v\u2028\u2029]*/g;
function _epubFoldSpace(text) {
  const folded = String(text || '').replace(_EPUB_SPACE_RUN, ' ');
  const from = folded.charCodeAt(0) === 0x20 ? 1 : 0;
  const to = folded.charCodeAt(folded.length - 1) === 0x20 ? folded.length - 1 : folded.length;
  return from === 0 && to === folded.length ? folded : folded.slice(from, Math.max(from, to));
}

function _epubPlainText(el) {
  if (!el) return '';
  return _epubFoldSpace(el.innerText || el.textContent);
}

function _epubBodyOf(el) {
  if (!el) return null;
  if (String(el.localName || '').toLowerCase() === 'body') return el;
  const body = el.querySelector ? el.querySelector('body') : null;
  return body || (el.getElementsByTagName && el.getElementsByTagName('body')[0]) || el;
}

function _epubLastSegment(path) {
  const parts = String(path || '').split('#')[0].split('/');
  return parts[parts.length - 1] || '';
}

function _epubChapterTitle(href, idref, count) {
  const map = state._tocLabelMap || {};
  const key = String(href || '').split('#')[0].replace(/^\/+/, '');
  const last = _epubLastSegment(key);
  if (map[key]) return map[key];
  if (last && map[last]) return map[last];
  for (const [target, label] of Object.entries(map)) {
    if (epubHrefMatch(target, key) === 'suffix') return label;
  }
  const cleaned = cleanChapterTitle(idref || last.replace(/\.(x?html?|xhtm)$/i, ''));
  return cleaned || 'Section ' + (count + 1);
}

// Each distinct section once: a spine that lists one section many times is
// read once.
function _epubDistinctSections(book) {
  const seen = new Set();
  const out = [];
  for (const section of epubSpineItems(book)) {
    const key = section && (section.href || section.url);
    if (!key || seen.has(key)) continue;
    seen.add(key);
    out.push(section);
  }
  return out;
}

// A section's text read from its markup, for a section the renderer would
// parse as XHTML; null when it is to be read as a document.
async function _epubMarkupSectionText(book, section) {
  const url = section && section.url;
  if (!url || !book.archive || _epubExtension(_epubRequestPath(url)) !== 'xhtml') return null;
  try {
    const read = book.archive.getText(url);
    if (!read) return null;
    const text = epubSectionMarkupText(await withTimeout(read, EPUB_SECTION_TIMEOUT, 'section load'));
    return text === null ? null : _epubFoldSpace(text);
  } catch {
    return null;
  }
}

// One section's text, or '' when it does not load in time; a section read
// as a document is let go at once.
async function _epubSectionText(book, section) {
  const quick = await _epubMarkupSectionText(book, section);
  if (quick !== null) return quick;
  try {
    const loaded = await withTimeout(section.load(book.load.bind(book)), EPUB_SECTION_TIMEOUT, 'section load');
    return _epubPlainText(_epubBodyOf(loaded));
  } catch {
    return '';
  } finally {
    runLogged('epub', 'unload', () => section.unload());
  }
}

// What the reading gathers, section by section: each section's text once,
// with its chapter's title and href. The full text is joined from these
// once at the end, and each chapter's text is then a slice of it, which
// the engine keeps as a view of the full text's characters rather than a
// second copy of the book.
function _epubGathered() {
  return { parts: [], chapters: [], spineIndex: null };
}

function _epubGather(got, section, text, title, href) {
  if (!got.spineIndex) got.spineIndex = new Map(epubSpineItems(state.epubBook).map((item, i) => [item, i]));
  const index = got.spineIndex.get(section);
  got.parts.push(text);
  got.chapters.push({ title, length: text.length, href, page: index === undefined ? 0 : index + 1 });
}

// The full text, its chapters (as slices of it) and where each section's
// text starts in it, with its page (one page a section), so that a place in
// the text names the page that holds it.
function _epubSettleText(got) {
  const fullText = got.parts.join('\n\n');
  const chapters = [];
  const starts = [];
  let offset = 0;
  for (const c of got.chapters) {
    if (c.page) starts.push([offset, c.page]);
    const chapter = { title: c.title, text: fullText.slice(offset, offset + c.length) };
    if (c.href !== undefined) chapter.href = c.href;
    chapters.push(chapter);
    offset += c.length + 2;
  }
  return { fullText, chapters, starts };
}

// A few sections are read at a time, in order: a book of thousands of small
// sections spends most of each load waiting, never more than a few are held.
// The loads settle without a turn of the event loop between them, so the
// page is given its turns here.
async function _epubSectionTexts(book, seq, got) {
  const sections = _epubDistinctSections(book);
  const pace = loaderPacer(seq);
  for (let at = 0; at < sections.length; at += EPUB_SECTIONS_AT_ONCE) {
    if (!(await pace())) return;
    const batch = sections.slice(at, at + EPUB_SECTIONS_AT_ONCE);
    const texts = await Promise.all(batch.map((section) => _epubSectionText(book, section)));
    batch.forEach((section, i) => {
      const text = texts[i];
      if (text.length <= EPUB_SECTION_MIN_TEXT) return;
      _epubGather(got, section, text, _epubChapterTitle(section.href, section.idref, got.chapters.length), section.href);
    });
  }
}

// The archive's files read directly, for a book whose sections would not
// load through the renderer.
async function _epubArchiveTexts(book, seq, got) {
  try {
    const pace = loaderPacer(seq);
    for (const section of _epubDistinctSections(book)) {
      if (!(await pace())) return;
      try {
        const path = String(section.url || section.href || '').replace(/^\/+/, '');
        let read = book.archive.getText('/' + path);
        if (!read) {
          let decoded = path;
          try { decoded = decodeURIComponent(path); } catch { /* as written */ }
          read = book.archive.getText('/' + decoded);
        }
        if (!read) continue;
        const doc = cleanEpubSection(new DOMParser().parseFromString(await read, 'text/html'));
        const text = _epubPlainText(_epubBodyOf(doc.documentElement));
        if (text.length > EPUB_SECTION_MIN_TEXT) _epubGather(got, section, text, _epubChapterTitle(path, section.idref, got.chapters.length));
      } catch {
        // A file that cannot be read is left out.
      }
    }
  } catch (err) {
    console.warn('Archive fallback error:', err);
  }
}

async function extractEpubText(book, seq = state._openSeq) {
  try {
    const got = _epubGathered();
    await _epubSectionTexts(book, seq, got);
    if (!got.parts.length && book.archive) await _epubArchiveTexts(book, seq, got);
    if (isStaleOpen(seq)) return;
    if (!got.parts.length) {
      const frames = [];
      for (const frame of document.querySelectorAll('#epub-container iframe')) {
        const text = String((frame.contentDocument && frame.contentDocument.body && frame.contentDocument.body.innerText) || '').trim();
        if (text.length > EPUB_FRAME_MIN_TEXT) frames.push(text + '\n\n');
      }
      state.fullText = frames.join('').trim();
      state.epubTextStarts = [];
      state.chapterTexts = [];
      return;
    }
    const { fullText, chapters, starts } = _epubSettleText(got);
    state.fullText = fullText;
    state.epubTextStarts = starts;
    state.chapterTexts = chapters.filter((c) => c.text.trim().length > EPUB_CHAPTER_MIN_TEXT);
  } catch (err) {
    console.warn('Text extraction error:', err);
  }
}
