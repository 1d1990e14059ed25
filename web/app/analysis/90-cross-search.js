// Cross-book search: the open book's live text and the cached text of every
// other library book (88-text-cache.js), searched by sentence, at most 15
// hits a book, the open book first. Typing waits 300 ms for a pause; a newer
// search, or closing the dialog, stops an older one wherever it is, so an
// older search's results never replace a newer one's. The scan gives the
// page back every few milliseconds, and the library is read once an
// opening (again only after it changed), so typing never stalls on a large
// library.

const XS_DEBOUNCE_MS = 300;
const XS_HITS_PER_BOOK = 15;
const XS_MIN_QUERY = 2;
const XS_MIN_SENTENCE = 20;
const XS_SLICE_MS = 8;
const XS_IDLE_TEXT = 'Type to search your library';
// Result rows drawn at once: the first few screens; the rest as the list
// is scrolled towards them.
const XS_ROWS_AT_ONCE = 40;
const XS_LOOKAHEAD = '0px 0px 600px 0px';

let _xsTimer = null;
// Raised by every search, opening and closing: a search that finds it
// raised since it began stops.
let _xsSeq = 0;
// The open book's lower-cased text, kept while that text stays.
let _xsOpenLower = { text: null, lower: '' };
// A hit in another book, to go to once that book has loaded.
let _xsPendingJump = null;
// The library records of this opening: { changes, read } with read the
// promise of libGetAll made while libChanges() was `changes`.
let _xsLibrary = null;
// The rows of the results shown that are not drawn yet.
let _xsFeed = null;

function _xsEl(id) {
  return document.getElementById(id);
}

function _xsSetStatus(text) {
  const el = _xsEl('xs-status');
  if (el) el.textContent = text;
}

function _xsClearResults() {
  _xsStopFeed();
  const el = _xsEl('xs-results');
  if (el) el.replaceChildren();
  _xsEl('xsearch-modal').classList.remove('has-results');
}

// The library records, read once while the dialog is open and again only
// when the library was written since (a sync or an import can land while
// it is open). A failed read is tried again by the next search.
function _xsRecords() {
  const changes = libChanges();
  if (!_xsLibrary || _xsLibrary.changes !== changes) {
    const read = libGetAll();
    const held = { changes, read };
    _xsLibrary = held;
    read.catch(() => {
      if (_xsLibrary === held) _xsLibrary = null;
    });
  }
  return _xsLibrary.read;
}

function _xsCancelTimer() {
  if (_xsTimer !== null) clearTimeout(_xsTimer);
  _xsTimer = null;
}

// The library's texts read into memory and lower-cased while the reader
// types the first query, a book at a time between the page's other work.
async function _xsWarm() {
  const records = await _xsRecords();
  const entries = await fullTextEntries(records.filter((r) => r && r.id != null).map((r) => r.id));
  let slice = performance.now();
  for (const entry of entries.values()) {
    if (performance.now() - slice > XS_SLICE_MS) {
      await _xsPause();
      slice = performance.now();
    }
    if (entry.lower === null) entry.lower = entry.text.toLowerCase();
  }
}

function openXSearch() {
  _xsCancelTimer();
  _xsSeq++;
  _xsLibrary = null;
  runLogged('xsearch', 'warm the text cache', _xsWarm);
  const modal = _xsEl('xsearch-modal');
  if (!modal) return;
  modal.classList.add('open');
  const input = _xsEl('xsearch-input');
  input.value = '';
  input.focus();
  _xsSetStatus(XS_IDLE_TEXT);
  _xsClearResults();
}

function closeXSearch() {
  _xsCancelTimer();
  _xsSeq++;
  _xsLibrary = null;
  _xsStopFeed();
  const modal = _xsEl('xsearch-modal');
  if (modal) modal.classList.remove('open');
}

// A click on the dimmed layer itself, not on the panel, closes the dialog.
function xsearchLayerClick(event) {
  if (event.target === event.currentTarget) closeXSearch();
}

function xsearchInput() {
  _xsCancelTimer();
  const text = _xsEl('xsearch-input').value.trim();
  _xsTimer = setTimeout(() => {
    _xsTimer = null;
    runLogged('xsearch', 'runXSearch', runXSearch, text);
  }, XS_DEBOUNCE_MS);
}

function xsearchKey(event) {
  if (event.key === 'Escape') {
    event.preventDefault();
    closeXSearch();
  }
}

function openXSearchForTag(tag) {
  openXSearch();
  setTimeout(() => {
    const input = _xsEl('xsearch-input');
    input.value = '#' + tag;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, 50);
}

// --- the search ---------------------------------------------------------------

function _xsIsTerminator(code) {
  return code === 46 || code === 33 || code === 63; // . ! ?
}

// The sentence that holds position i: a run of at least 20 characters other
// than ".", "!" and "?", with the run of those that follows it. Null when
// the run there is shorter.
function _xsSentenceAt(text, i) {
  const n = text.length;
  let coreEnd = i;
  if (_xsIsTerminator(text.charCodeAt(i))) {
    while (coreEnd > 0 && _xsIsTerminator(text.charCodeAt(coreEnd - 1))) coreEnd--;
  } else {
    while (coreEnd < n && !_xsIsTerminator(text.charCodeAt(coreEnd))) coreEnd++;
  }
  let start = Math.min(i, coreEnd);
  while (start > 0 && !_xsIsTerminator(text.charCodeAt(start - 1))) start--;
  if (coreEnd - start < XS_MIN_SENTENCE) return null;
  let end = coreEnd;
  while (end < n && _xsIsTerminator(text.charCodeAt(end))) end++;
  return { start, end };
}

function _xsHit(text, start, end) {
  const raw = text.slice(start, end);
  const sentence = raw.trim();
  return { sentence, pos: start + (raw.length - raw.trimStart().length) };
}

// Where lower-casing changed the text's length, positions in the lower-cased
// copy are no positions in the text: each sentence is then lower-cased alone.
function _xsHitsBySentence(text, q, max) {
  const hits = [];
  const re = /[^.!?]{20,}[.!?]*/g;
  let m;
  while (hits.length < max && (m = re.exec(text)) !== null) {
    if (m[0].toLowerCase().includes(q)) hits.push(_xsHit(text, m.index, m.index + m[0].length));
  }
  return hits;
}

// The first `max` sentences of the text that hold q (lower-cased), in order.
function xsearchSentenceHits(text, lower, q, max) {
  if (lower.length !== text.length) return _xsHitsBySentence(text, q, max);
  const hits = [];
  let from = 0;
  let last = null;
  while (hits.length < max) {
    const i = lower.indexOf(q, from);
    if (i < 0) break;
    const s = last && i >= last.start && i < last.end ? last : _xsSentenceAt(text, i);
    last = s;
    if (s && i + q.length <= s.end) {
      hits.push(_xsHit(text, s.start, s.end));
      from = s.end;
    } else {
      from = i + 1;
    }
  }
  return hits;
}

function _xsOpenBookTarget() {
  if (!state.fullText || !state.fileName) return null;
  if (_xsOpenLower.text !== state.fullText) _xsOpenLower = { text: state.fullText, lower: state.fullText.toLowerCase() };
  return {
    id: state._libId != null ? state._libId : 'current',
    title: state.bookTitle || cleanFileName(state.fileName),
    entry: _xsOpenLower,
    totalPages: state.totalPages,
    open: true,
  };
}

function _xsPause() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// The groups of one search; null when a newer search (or closing) stopped it.
async function _xsFindGroups(seq, q, targets) {
  const groups = [];
  let slice = performance.now();
  for (const t of targets) {
    if (performance.now() - slice > XS_SLICE_MS) {
      await _xsPause();
      if (seq !== _xsSeq) return null;
      slice = performance.now();
    }
    const entry = t.entry;
    if (entry.lower === null) entry.lower = entry.text.toLowerCase();
    const found = xsearchSentenceHits(entry.text, entry.lower, q, XS_HITS_PER_BOOK);
    if (!found.length) continue;
    const len = entry.text.length;
    const hits = found.map((h) => {
      const frac = len ? h.pos / len : 0;
      let page = t.totalPages > 0 ? Math.max(1, Math.round(frac * t.totalPages)) : null;
      if (t.open && page !== null) page = bookPageOfPos(h.pos, len) || page;
      return { sentence: h.sentence, page, frac, id: t.id };
    });
    groups.push({ title: t.title, id: t.id, open: Boolean(t.open), hits });
  }
  return groups;
}

async function runXSearch(query) {
  const seq = ++_xsSeq;
  const text = String(query == null ? '' : query);
  if (text.length < XS_MIN_QUERY) {
    _xsSetStatus(XS_IDLE_TEXT);
    _xsClearResults();
    return;
  }
  _xsSetStatus('Searching…');
  _xsClearResults();
  let records;
  try {
    records = await _xsRecords();
  } catch (err) {
    console.warn('[xsearch] library not read:', err);
    if (seq === _xsSeq) _xsSetStatus('Library unavailable');
    return;
  }
  if (seq !== _xsSeq) return;
  const open = _xsOpenBookTarget();
  const others = (records || []).filter((r) => r && r.id != null && (!open || r.id !== open.id));
  const entries = await fullTextEntries(others.map((r) => r.id));
  if (seq !== _xsSeq) return;
  const targets = open ? [open] : [];
  for (const rec of others) {
    const entry = entries.get(rec.id);
    if (entry) targets.push({ id: rec.id, title: rec.title || rec.name || '', entry, totalPages: Number(rec.totalPages) || 0 });
  }
  const groups = await _xsFindGroups(seq, text.toLowerCase(), targets);
  if (groups === null || seq !== _xsSeq) return;
  _xsRender(text, groups);
}

// --- the results ----------------------------------------------------------------

function _xsNode(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// The sentence as text, every occurrence of the query (any letter case) in
// a mark.
function _xsMarked(sentence, query) {
  const frag = document.createDocumentFragment();
  const re = new RegExp(escRegex(query), 'gi');
  let at = 0;
  let m;
  while ((m = re.exec(sentence)) !== null) {
    if (m[0] === '') {
      re.lastIndex++;
      continue;
    }
    frag.append(sentence.slice(at, m.index), _xsNode('mark', '', m[0]));
    at = m.index + m[0].length;
  }
  frag.append(sentence.slice(at));
  return frag;
}

function _xsGroupNode(g) {
  const group = _xsNode('div', 'xs-book-group');
  const header = _xsNode('div', 'xs-book-header');
  header.append(_xsNode('span', 'xs-book-icon', '📚'), _xsNode('span', 'xs-book-title', g.title),
    _xsNode('span', 'xs-book-count', '(' + g.hits.length + ')'));
  const hits = _xsNode('div', 'xs-book-hits');
  header.addEventListener('click', () => { hits.hidden = !hits.hidden; });
  group.append(header, hits);
  return { group, hits };
}

function _xsHitNode(g, h, query) {
  const row = _xsNode('div', 'xs-hit');
  row.append(_xsNode('div', 'xs-hit-loc', h.page !== null ? 'p. ' + h.page : Math.round(h.frac * 100) + '%'),
    _xsMarked(h.sentence, query));
  row.addEventListener('click', () => runLogged('xsearch', 'open hit', _xsOpenHit, g, h));
  return row;
}

// Draws the next n rows of the feed (a book's header counts as one), each
// book's rows added to the page in one piece.
function _xsDrawRows(feed, n) {
  const books = document.createDocumentFragment();
  let left = n;
  while (left > 0 && feed.g < feed.groups.length) {
    const g = feed.groups[feed.g];
    if (feed.hits === null) {
      const { group, hits } = _xsGroupNode(g);
      books.appendChild(group);
      feed.hits = hits;
      left--;
    }
    const rows = document.createDocumentFragment();
    for (; left > 0 && feed.h < g.hits.length; feed.h++, left--) rows.appendChild(_xsHitNode(g, g.hits[feed.h], feed.query));
    feed.hits.appendChild(rows);
    if (feed.h >= g.hits.length) {
      feed.g++;
      feed.h = 0;
      feed.hits = null;
    }
  }
  feed.list.insertBefore(books, feed.marker);
  if (feed.g >= feed.groups.length) _xsStopFeed();
}

function _xsStopFeed() {
  if (!_xsFeed) return;
  _xsFeed.observer.disconnect();
  _xsFeed.marker.remove();
  _xsFeed = null;
}

function _xsOnMarker(entries, observer) {
  const feed = _xsFeed;
  if (!feed || feed.observer !== observer || !entries.some((e) => e.isIntersecting)) return;
  _xsDrawRows(feed, XS_ROWS_AT_ONCE);
  // Still in sight after a batch (a tall window): look again.
  if (_xsFeed === feed) {
    observer.unobserve(feed.marker);
    observer.observe(feed.marker);
  }
}

// The status line and the first screens of rows at once; the rest are
// drawn as the list is scrolled towards them, so a search never builds a
// thousand and more rows that nobody looks at, and the next search has only
// the rows drawn to take away.
function _xsRender(query, groups) {
  const list = _xsEl('xs-results');
  _xsClearResults();
  if (!groups.length) {
    list.appendChild(_xsNode('div', 'xs-empty', 'No results for "' + query + '"'));
    _xsSetStatus('No results');
    return;
  }
  _xsEl('xsearch-modal').classList.add('has-results');
  const total = groups.reduce((n, g) => n + g.hits.length, 0);
  _xsSetStatus(total + ' result' + (total === 1 ? '' : 's') + ' in ' + groups.length + ' book' + (groups.length === 1 ? '' : 's'));
  const marker = _xsNode('div', 'xs-more');
  list.appendChild(marker);
  const observer = new IntersectionObserver(_xsOnMarker, { root: list, rootMargin: XS_LOOKAHEAD });
  _xsFeed = { list, groups, query, g: 0, h: 0, hits: null, marker, observer };
  _xsDrawRows(_xsFeed, XS_ROWS_AT_ONCE);
  if (_xsFeed) observer.observe(marker);
}

// The page of the loaded book that holds the hit's sentence; where the text
// differs from the cached one, the page its share of the text is on.
function _xsPageOfHit(hit) {
  const text = state.fullText || '';
  const at = text.indexOf(hit.sentence);
  const page = bookPageOfPos(at >= 0 ? at : Math.round(hit.frac * text.length), text.length);
  return page || (state.totalPages > 0 ? Math.max(1, Math.round(hit.frac * state.totalPages)) : null);
}

async function _xsOpenHit(group, hit) {
  closeXSearch();
  const openId = state._libId != null ? state._libId : 'current';
  if (group.open && group.id === openId) {
    if (hit.page !== null) goToPage(hit.page);
    return;
  }
  _xsPendingJump = hit.page !== null ? { id: group.id, hit } : null;
  await openFromLibrary(group.id);
}

// --- after every book load (called by updateStatus) ----------------------------

// The open book's text goes into the cache under its library id, once the
// record of that id is known to be this book's: the id of an open can still
// change while its content hash is compared, and a newer open may begin
// while the record is read. A hit waiting for this book is gone to.
async function cacheOpenBookText() {
  const pending = _xsPendingJump;
  _xsPendingJump = null;
  const id = state._libId;
  const text = state.fullText;
  if (pending && id === pending.id && text) goToPage(_xsPageOfHit(pending.hit));
  if (id == null || !text) return false;
  const seq = state._openSeq;
  const name = state.fileName;
  let rec;
  try {
    rec = await libGet(id);
  } catch (err) {
    console.warn('[xsearch] record not read:', err);
    return false;
  }
  if (!rec || !isCurrentOpen(seq) || state._libId !== id || state.fullText !== text) return false;
  const hash = state._contentHash;
  const same = rec.contentHash && hash ? rec.contentHash === hash : rec.name === name;
  if (!same) return false;
  return fullTextPut(id, text);
}
