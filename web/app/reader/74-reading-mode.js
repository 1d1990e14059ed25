// Reading mode hides the frame around the book; with the strip setting on,
// the reading strip above it offers the open book, its chapters and other
// library books.

const STRIP_CHAPTERS = 24;
const STRIP_LIBRARY = 8;
const READING_CHART_MS = 100;

let _showReadingStrip = true;

function _stripCut(text, keep, max) {
  const t = String(text || '');
  return t.length > max ? t.slice(0, keep) + '…' : t;
}

function _readingBarShown() {
  const bar = document.getElementById('reading-bar');
  if (bar) bar.classList.toggle('hidden', !(state.readingMode && _showReadingStrip));
}

function toggleReadingMode() {
  state.readingMode = !state.readingMode;
  const on = state.readingMode;
  document.body.classList.toggle('reading-mode', on);
  const btn = document.getElementById('reading-mode-btn');
  if (btn) btn.classList.toggle('active', on);
  const sidebar = document.getElementById('sidebar');
  if (sidebar) sidebar.classList.toggle('collapsed', on || !state.sidebarOpen);
  const panel = document.getElementById('panel');
  if (panel) panel.classList.toggle('collapsed', on || !state.panelOpen);
  const exit = document.getElementById('exit-read-btn');
  if (exit) exit.classList.toggle('hidden', !on);
  _readingBarShown();
  if (on) {
    if (_showReadingStrip) runLogged('reading-mode', 'buildReadingStrip', buildReadingStrip);
  } else {
    clearReadingStrip();
    if (state.nlp) setTimeout(() => runLogged('reading-mode', 'renderChapterChart', renderChapterChart), READING_CHART_MS);
  }
}

function initStripSetting() {
  _showReadingStrip = storedGet(STORED.readingStrip) !== 'off';
  const on = document.getElementById('strip-toggle-on');
  const off = document.getElementById('strip-toggle-off');
  if (on) on.classList.toggle('active', _showReadingStrip);
  if (off) off.classList.toggle('active', !_showReadingStrip);
}

function setReadingStrip(show) {
  storedSet(STORED.readingStrip, show ? 'on' : 'off');
  initStripSetting();
  _readingBarShown();
  if (state.readingMode && _showReadingStrip) runLogged('reading-mode', 'buildReadingStrip', buildReadingStrip);
}

function clearReadingStrip() {
  const strip = document.getElementById('reading-strip');
  if (strip) strip.replaceChildren();
}

function _stripTab(classes, text, tip, onClick) {
  const tab = document.createElement('button');
  tab.type = 'button';
  tab.className = 'rs-tab ' + classes;
  tab.title = tip;
  const label = document.createElement('span');
  label.className = 'rs-title';
  label.textContent = text;
  tab.append(label);
  tab.addEventListener('click', onClick);
  return tab;
}

function _stripThumb(cover) {
  if (cover) {
    const img = document.createElement('img');
    img.className = 'rs-thumb';
    img.alt = '';
    img.src = cover;
    return img;
  }
  const ph = document.createElement('span');
  ph.className = 'rs-thumb-placeholder';
  ph.textContent = '📖';
  return ph;
}

function _stripDivider(label) {
  const div = document.createElement('span');
  div.className = 'rs-divider';
  const text = document.createElement('span');
  text.className = 'rs-label';
  text.textContent = label;
  return [div, text];
}

// Where a chapter tab leads: its address in a live EPUB, else the page at
// its share of the book.
function _stripGoToChapter(i, tab) {
  const ch = state.chapterTexts[i];
  if (state.fileType === 'epub' && ch && ch.href && state.epubRendition) {
    runLogged('reading-strip', 'display', () => state.epubRendition.display(ch.href));
  } else {
    const n = state.chapterTexts.length;
    const f = ch && typeof ch.pos === 'number' && state.fullText.length ? ch.pos / state.fullText.length : i / n;
    goToPage(Math.max(1, Math.round(f * state.totalPages)));
  }
  document.querySelectorAll('#reading-strip .rs-chapter').forEach((el) => el.classList.toggle('active', el === tab));
  tab.scrollIntoView({ behavior: 'smooth', inline: 'center', block: 'nearest' });
}

async function buildReadingStrip() {
  const strip = document.getElementById('reading-strip');
  if (!strip) return;
  strip.replaceChildren();
  let records;
  try { records = await libGetAll(); } catch (_) { records = null; }
  if (!Array.isArray(records)) records = [];
  // Reading mode left while the library was read: the strip stays empty.
  if (!state.readingMode) return;
  const parts = [];
  const libId = state._libId;
  if (state.fileName) {
    const title = state.bookTitle || cleanFileName(state.fileName);
    const rec = libId ? records.find((r) => r && r.id === libId) : null;
    const tab = _stripTab('rs-book active', _stripCut(title, 20, 22), state.bookTitle || state.fileName, () => goToPage(1));
    tab.prepend(_stripThumb(rec && rec.cover));
    parts.push(tab);
  }
  const chapters = state.chapterTexts || [];
  if (chapters.length > 1) {
    parts.push(..._stripDivider('Chapters'));
    chapters.slice(0, STRIP_CHAPTERS).forEach((ch, i) => {
      const title = ch && ch.title ? String(ch.title) : '';
      const tab = _stripTab('rs-chapter', _stripCut(title || 'Ch. ' + (i + 1), 16, 18), title || 'Chapter ' + (i + 1), () => _stripGoToChapter(i, tab));
      tab.dataset.chidx = String(i);
      parts.push(tab);
    });
  }
  const others = records.filter((r) => r && r.id !== libId).slice(0, STRIP_LIBRARY);
  if (others.length) {
    parts.push(..._stripDivider('Library'));
    for (const rec of others) {
      const title = rec.title || cleanFileName(rec.name);
      const id = rec.id;
      const tab = _stripTab('rs-library', _stripCut(title, 14, 16), rec.title || rec.name || '', () => {
        toggleReadingMode();
        openFromLibrary(id);
      });
      tab.prepend(_stripThumb(rec.cover));
      parts.push(tab);
    }
  }
  strip.replaceChildren(...parts);
  updateReadingStripActive();
}

function _stripAddress(href) {
  return String(href || '').split('#')[0].replace(/^\//, '');
}

function _stripCurrentChapter() {
  const chapters = state.chapterTexts;
  if (state.fileType === 'epub' && state.epubRendition) {
    const loc = state.epubRendition.currentLocation && state.epubRendition.currentLocation();
    const at = _stripAddress(loc && loc.start && loc.start.href);
    if (at) {
      const i = chapters.findIndex((c) => {
        const h = _stripAddress(c && c.href);
        return h && (h === at || at.includes(h) || h.includes(at));
      });
      if (i >= 0) return i;
    }
  }
  const f = state.totalPages > 0 ? state.currentPage / state.totalPages : 0;
  return Math.min(Math.floor(f * chapters.length), chapters.length - 1);
}

function updateReadingStripActive() {
  if (!state.readingMode || !state.chapterTexts || !state.chapterTexts.length) return;
  const want = String(_stripCurrentChapter());
  let active = null;
  document.querySelectorAll('#reading-strip .rs-chapter').forEach((el) => {
    const on = el.dataset.chidx === want;
    el.classList.toggle('active', on);
    if (on) active = el;
  });
  if (active) active.scrollIntoView({ behavior: 'smooth', inline: 'center', block: 'nearest' });
}
