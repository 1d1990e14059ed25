// The in-book search: one scan of the extracted text per keystroke, a list
// of hits with an estimated page, and the gold marks on the page shown.

const SEARCH_MAX_HITS = 100;
const SEARCH_CONTEXT_CHARS = 60;
const SEARCH_MARK_CLASS = 'norva-search';
const SEARCH_PENDING_TEXT = 'still reading the text';

// The largest page index whose text starts at or before pos; pages whose
// text could not be read repeat the next offset, and of equal offsets the
// last page is the one that holds the text.
function pdfPageIndexOf(offsets, pos) {
  let lo = 0;
  let hi = offsets.length - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] <= pos) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

// The page that holds a place of the full text: PDF pages and EPUB
// sections by where their text starts, text pages by the viewer's bounds,
// else the page its share of the text would be on.
function bookPageOfPos(pos, textLength) {
  const offsets = state.pdfPageOffsets;
  if (state.fileType === 'pdf' && Array.isArray(offsets) && offsets.length) {
    return pdfPageIndexOf(offsets, pos) + 1;
  }
  const starts = state.epubTextStarts;
  if (state.fileType === 'epub' && Array.isArray(starts) && starts.length) {
    return starts[pdfPageIndexOf(starts.map((s) => s[0]), pos)][1];
  }
  const pages = Array.isArray(state.txtPages) ? state.txtPages.length : 0;
  // The text viewer knows where each of its pages begins: the hit is on the
  // page that holds it, not where its share of the text would put it.
  const bounds = state._txtBounds;
  if (pages > 0 && Array.isArray(bounds) && bounds.length === pages + 1) return txtPageOfPos(bounds, pos);
  if (pages > 0 && textLength > 0) return Math.min(pages, Math.floor((pos / textLength) * pages) + 1);
  return null;
}

// Hits never overlap: the next scan starts after the previous hit.
function findSearchHits(text, query) {
  const hay = text.toLowerCase();
  const needle = query.toLowerCase();
  const hits = [];
  let from = 0;
  while (hits.length < SEARCH_MAX_HITS) {
    const pos = hay.indexOf(needle, from);
    if (pos === -1) break;
    const start = Math.max(0, pos - SEARCH_CONTEXT_CHARS);
    const end = Math.min(text.length, pos + query.length + SEARCH_CONTEXT_CHARS);
    hits.push({
      pos,
      ctx: text.slice(start, end).replace(/\r\n|[\r\n]/g, ' '),
      query,
      approxPage: bookPageOfPos(pos, text.length),
    });
    from = pos + query.length;
  }
  return hits;
}

function doSearch(query) {
  let q;
  if (query === undefined || query === null) {
    const input = document.getElementById('search-input');
    q = input ? input.value : '';
  } else {
    q = String(query);
  }
  q = q.trim();
  const pending = state.fileType === 'pdf' ? state._pdfTextPending : isTextViewerType(state.fileType) && state._txtPagesPending;
  if (q && pending) {
    // The PDF's first page is shown before its text is read, and a long
    // text's pages are found while it opens; the search runs again by
    // itself once the text or the pages are there.
    state._lastSearch = q;
    state.searchResults = [];
    renderSearchResults();
    const count = document.getElementById('search-count');
    if (count) count.textContent = SEARCH_PENDING_TEXT;
    return;
  }
  const text = state.fullText;
  if (!q || !text) return;
  state._lastSearch = q;
  state.searchResults = findSearchHits(text, q);
  renderSearchResults();
  if (state.fileType === 'pdf') setTimeout(() => paintPDFSearchHighlights(q), 30);
}

// The context is escaped piece by piece around the query's occurrences in
// the raw text, so a query such as "&" or "amp" marks what the reader sees,
// never the inside of an escape.
function searchContextHtml(ctx, query) {
  const re = new RegExp(escRegex(query), 'gi');
  let html = '';
  let last = 0;
  let m;
  while ((m = re.exec(ctx)) !== null) {
    if (m[0].length === 0) { re.lastIndex++; continue; }
    html += escHtml(ctx.slice(last, m.index)) + '<mark>' + escHtml(m[0]) + '</mark>';
    last = m.index + m[0].length;
  }
  return html + escHtml(ctx.slice(last));
}

function _searchCountText(n) {
  if (n === 0) return 'No results';
  return n === 1 ? '1 result found' : n + ' results found';
}

// The page of a hit is marked again once it has been drawn, unless the
// search has been closed (or changed) meanwhile: no mark outlives its box.
function _searchOpenHit(hit) {
  if (hit.approxPage == null) return;
  const stillOn = () => state._lastSearch === hit.query;
  if (isTextViewerType(state.fileType)) {
    renderTxtPage(hit.approxPage);
    setTimeout(() => { if (stillOn()) highlightSearchInTxt(hit.query); }, 100);
  } else if (state.fileType === 'pdf') {
    goToPage(hit.approxPage);
    setTimeout(() => { if (stillOn()) paintPDFSearchHighlights(hit.query); }, 300);
  }
}

function renderSearchResults() {
  const hits = Array.isArray(state.searchResults) ? state.searchResults : [];
  const count = document.getElementById('search-count');
  if (count) count.textContent = _searchCountText(hits.length);
  const list = document.getElementById('search-results');
  if (!list) return;
  list.replaceChildren();
  hits.forEach((hit, i) => {
    const item = document.createElement('div');
    item.className = 'search-result';
    const pg = document.createElement('div');
    pg.className = 'search-result-pg';
    pg.textContent = hit.approxPage != null ? 'Page ~' + hit.approxPage : 'Result ' + (i + 1);
    const ctx = document.createElement('div');
    ctx.className = 'search-result-ctx';
    ctx.innerHTML = '…' + searchContextHtml(hit.ctx, hit.query) + '…';
    item.append(pg, ctx);
    item.addEventListener('click', () => _searchOpenHit(hit));
    list.appendChild(item);
  });
  list.hidden = hits.length === 0;
}

// --- marks ----------------------------------------------------------------------

// Only a page that has been marked is walked: the reset before every open
// unmarks the book being closed, and looking through a long book's page
// node by node for a mark costs a stall of its own (20-30 ms for a 4 MB
// book's page even when it holds none).
const _searchMarkedRoots = new WeakSet();

function _searchUnmark(root) {
  if (!root || !_searchMarkedRoots.has(root)) return;
  _searchMarkedRoots.delete(root);
  try {
    new window.Mark(root).unmark({ className: SEARCH_MARK_CLASS });
  } catch (_) { /* a page without marks is still a page */ }
}

function _searchMark(root, query, each) {
  if (!root) return;
  _searchMarkedRoots.add(root);
  try {
    const marker = new window.Mark(root);
    marker.unmark({
      className: SEARCH_MARK_CLASS,
      done: () => {
        try {
          const opts = {
            className: SEARCH_MARK_CLASS,
            separateWordSearch: false,
            caseSensitive: false,
            diacritics: true,
            acrossElements: true,
          };
          // An absent option must stay absent: the library's own default
          // would be replaced by undefined.
          if (each) opts.each = each;
          marker.mark(String(query), opts);
        } catch (_) { /* the page shows without search marks */ }
      },
    });
  } catch (_) { /* the page shows without search marks */ }
}

function highlightSearchInTxt(query) {
  if (!query) return;
  _searchMark(document.getElementById('txt-viewer'), query, (el) => {
    el.style.background = 'rgba(184,134,11,0.3)';
    el.style.borderRadius = '2px';
  });
}

function _searchPdfTextLayers() {
  return Array.from(document.querySelectorAll('.pdf-page-wrap .textLayer'));
}

function paintPDFSearchHighlights(query) {
  if (!query) return;
  for (const layer of _searchPdfTextLayers()) _searchMark(layer, query);
}

function clearPDFSearchHighlights() {
  for (const layer of _searchPdfTextLayers()) _searchUnmark(layer);
}

// --- the box ----------------------------------------------------------------------

function openSearch() {
  const box = document.getElementById('search-box');
  if (box) box.hidden = false;
  setTimeout(() => {
    const input = document.getElementById('search-input');
    if (!input) return;
    input.focus();
    input.select();
  }, 30);
}

function closeSearch() {
  const box = document.getElementById('search-box');
  if (box) box.hidden = true;
  const list = document.getElementById('search-results');
  if (list) {
    list.hidden = true;
    list.replaceChildren();
  }
  const input = document.getElementById('search-input');
  if (input) input.value = '';
  const count = document.getElementById('search-count');
  if (count) count.textContent = '';
  state._lastSearch = null;
  clearPDFSearchHighlights();
  _searchUnmark(document.getElementById('txt-viewer'));
}

function searchForWord(word) {
  const input = document.getElementById('search-input');
  if (input) input.value = word == null ? '' : String(word);
  openSearch();
  doSearch(word == null ? '' : String(word));
}
