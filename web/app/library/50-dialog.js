// The library dialog: its four tabs, the Library tab's toolbar (view,
// grouping, sort) and the render of the saved books, filtered, sorted and
// grouped by folder or by a theme guessed from the title.

// View state for this run only; every start begins with the defaults.
let _libView = 'grid';
let _libGrouped = true;
let _gbActiveTab = 'local';

const LIB_UNCATEGORISED = 'Uncategorised';
const _LIB_TABS = ['local', 'gutenberg', 'research', 'readlist'];
const _LIB_PANELS = { gutenberg: 'gutenberg-panel', research: 'research-panel', readlist: 'readlist-panel' };

// Each render takes a number; only the newest one draws, so renders that
// overlap never mix their cards or bring back a book removed meanwhile.
let _libRenderToken = 0;

function _libModal() {
  return document.getElementById('library-modal');
}

function toggleLibrary() {
  const modal = _libModal();
  if (!modal) return;
  const open = !modal.classList.contains('open');
  modal.classList.toggle('open', open);
  if (open) renderLibrary().catch((err) => console.warn('Library render failed:', err));
}

function closeLibrary() {
  const modal = _libModal();
  if (modal && modal.classList.contains('open')) modal.classList.remove('open');
}

function libAddFile() {
  toggleLibrary();
  setTimeout(() => {
    const input = document.getElementById('file-input');
    if (input) input.click();
  }, 80);
}

function _libShow(id, shown, display) {
  const el = typeof id === 'string' ? document.getElementById(id) : id;
  if (el) el.style.display = shown ? (display || '') : 'none';
}

function _libShowSubjectBar() {
  _libShow('lib-filter-bar', isSubjectFilterVisible());
}

function switchLibTab(tab) {
  _gbActiveTab = _LIB_TABS.includes(tab) ? tab : 'local';
  for (const t of _LIB_TABS) {
    const btn = document.getElementById('lib-tab-' + t);
    if (btn) btn.classList.remove('active');
  }
  for (const panel of Object.values(_LIB_PANELS)) _libShow(panel, false);
  const modal = _libModal();
  const localParts = modal ? [modal.querySelector('.lib-toolbar'), 'lib-status-filter', 'lib-body', modal.querySelector('.lib-footer')] : [];

  if (_gbActiveTab !== 'local') {
    for (const part of localParts) _libShow(part, false);
    _libShow('lib-filter-bar', false);
    _libShow(_LIB_PANELS[_gbActiveTab], true, 'flex');
    const btn = document.getElementById('lib-tab-' + _gbActiveTab);
    if (btn) btn.classList.add('active');
    if (_gbActiveTab === 'gutenberg') {
      if (_gbCurrentUrl == null) gutenbergPopular(document.getElementById('gb-pill-popular'));
    } else if (_gbActiveTab === 'research') {
      const results = document.getElementById('research-results');
      if (!results || !results.children.length) researchBrowse('recent', document.getElementById('rp-recent'));
    } else {
      runLogged('library', 'renderReadingList', renderReadingList);
    }
    return;
  }
  for (const part of localParts) _libShow(part, true);
  _libShowSubjectBar();
  const btn = document.getElementById('lib-tab-local');
  if (btn) btn.classList.add('active');
}

function _libMarkPair(onId, offId) {
  const on = document.getElementById(onId);
  const off = document.getElementById(offId);
  if (on) on.classList.add('active');
  if (off) off.classList.remove('active');
}

function setLibView(view) {
  _libView = view === 'list' ? 'list' : 'grid';
  if (_libView === 'list') _libMarkPair('lib-btn-list', 'lib-btn-grid');
  else _libMarkPair('lib-btn-grid', 'lib-btn-list');
  renderLibrary().catch(() => {});
}

function setLibGrouped(grouped) {
  _libGrouped = Boolean(grouped);
  if (_libGrouped) _libMarkPair('lib-btn-grouped', 'lib-btn-ungrouped');
  else _libMarkPair('lib-btn-ungrouped', 'lib-btn-grouped');
  renderLibrary().catch(() => {});
}

// --- sorting, theme guess, grouping ---------------------------------------------

function _libNum(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function _libProgressRatio(b) {
  const total = _libNum(b.totalPages);
  return total > 0 ? _libNum(b.lastPage) / total : 0;
}

// Array.prototype.sort is stable: ties keep the store's order.
function libSortBooks(books, order) {
  let list = books.slice();
  if (order === 'shared') list = list.filter((b) => b._fromNrv === true);
  switch (order) {
    case 'recent':
    case 'shared':
      return list.sort((a, b) => _libNum(b.lastOpened) - _libNum(a.lastOpened));
    case 'added':
      return list.sort((a, b) => _libNum(b.addedAt) - _libNum(a.addedAt));
    case 'title':
      return list.sort((a, b) => String(a.title || '').localeCompare(String(b.title || '')));
    case 'progress':
      return list.sort((a, b) => _libProgressRatio(b) - _libProgressRatio(a));
    default:
      return list;
  }
}

// Which themes of the analysis module's table (theme name to seed words)
// have each seed word (their places in table order), made once for each
// table: a render guesses the theme of every book in the library, so a
// guess costs a look-up per word of the title and name.
let _libSeedTable = null;
let _libThemeNames = [];
let _libSeedIndex = new Map();

function _libThemeIndex() {
  const table = THEME_SEEDS;
  if (table !== _libSeedTable) {
    _libSeedTable = table;
    _libThemeNames = Object.keys(table);
    _libSeedIndex = new Map();
    _libThemeNames.forEach((theme, i) => {
      for (const w of new Set(table[theme])) {
        if (!_libSeedIndex.has(w)) _libSeedIndex.set(w, []);
        _libSeedIndex.get(w).push(i);
      }
    });
  }
  return _libSeedIndex;
}

function assignBookTheme(book) {
  const b = book || {};
  const text = (String(b.title || '') + ' ' + String(b.name || '')).toLowerCase();
  const index = _libThemeIndex();
  // Each seed word counts once, however often it occurs.
  let scores = null;
  let counted = null;
  for (const token of text.split(/[^a-z0-9_]+/)) {
    const themes = index.get(token);
    if (!themes || (counted && counted.has(token))) continue;
    if (!scores) {
      scores = new Array(_libThemeNames.length).fill(0);
      counted = new Set();
    }
    counted.add(token);
    for (const i of themes) scores[i]++;
  }
  let best = null;
  let bestScore = 0;
  // On a tie the theme listed first wins.
  if (scores) {
    scores.forEach((score, i) => {
      if (score > bestScore) {
        best = _libThemeNames[i];
        bestScore = score;
      }
    });
  }
  if (best) return best;
  const type = String(b.fileType || '').toLowerCase();
  if (type === 'epub') return 'Fiction & Literature';
  if (type === 'pdf') return 'Documents & Research';
  return LIB_UNCATEGORISED;
}

// Sections as [name, books]: largest first, equal sizes in the order first
// met, "Uncategorised" always last; folders without books are kept.
function libGroupBooks(books, folders) {
  const groups = new Map();
  for (const b of books) {
    const key = b.folder ? String(b.folder) : assignBookTheme(b);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(b);
  }
  for (const f of folders) if (!groups.has(f)) groups.set(f, []);
  const entries = Array.from(groups.entries());
  const rest = entries.filter(([name]) => name !== LIB_UNCATEGORISED).sort((a, b) => b[1].length - a[1].length);
  const last = entries.filter(([name]) => name === LIB_UNCATEGORISED);
  return rest.concat(last);
}

function _libFolderList() {
  const list = getFolderList();
  return Array.isArray(list) ? list.filter((f) => typeof f === 'string' && f !== '') : [];
}

// --- drawing the cards -----------------------------------------------------------

// Cards are drawn a batch at a time: the first ones at once, so the top of
// the view is full when the render ends, and each further batch when the
// marker after the last card drawn comes near the visible part of the list.
// A library of any size so costs what the reader looks at; covers of cards
// not drawn are never made or read.
const LIB_BATCH = 24;
const _LIB_LOOKAHEAD = '0px 0px 800px 0px';
let _libObserver = null;
// How many cards the render in progress still draws at once.
let _libFirstLeft = LIB_BATCH;
const _libFeeds = new WeakMap();

function _libDrawMore(feed, n) {
  const end = Math.min(feed.books.length, feed.next + n);
  const cards = [];
  for (; feed.next < end; feed.next++) {
    const b = feed.books[feed.next];
    cards.push(_libView === 'list' ? buildListItem(b) : buildGridCard(b));
  }
  feed.host.append(...cards);
  if (feed.next < feed.books.length) return;
  if (_libObserver) _libObserver.unobserve(feed.marker);
  feed.marker.remove();
}

function _libOnMarkers(entries, observer) {
  for (const entry of entries) {
    const feed = _libFeeds.get(entry.target);
    if (!entry.isIntersecting || !feed) continue;
    _libDrawMore(feed, LIB_BATCH);
    // Still near the view after a batch (a tall window): look again.
    if (feed.next < feed.books.length) {
      observer.unobserve(entry.target);
      observer.observe(entry.target);
    }
  }
}

// Appends `host` to `parent` and draws the cards of `books` into it, the
// rest of them a batch at a time as the reader scrolls.
function libFeedCards(parent, host, books) {
  parent.appendChild(host);
  const feed = { host, books, next: 0, marker: document.createElement('div') };
  feed.marker.className = 'lib-more';
  const first = Math.min(books.length, _libFirstLeft);
  _libFirstLeft -= first;
  _libDrawMore(feed, first);
  if (feed.next >= books.length) return;
  parent.appendChild(feed.marker);
  _libFeeds.set(feed.marker, feed);
  if (_libObserver) _libObserver.observe(feed.marker);
}

// A fresh start for the cards of a new render; the old one's markers stop.
function _libStartDrawing() {
  if (_libObserver) _libObserver.disconnect();
  _libObserver = null;
  const root = document.getElementById('lib-body');
  if (typeof IntersectionObserver === 'function' && root) {
    _libObserver = new IntersectionObserver(_libOnMarkers, { root, rootMargin: _LIB_LOOKAHEAD });
  }
  // Without an observer nothing would draw the rest later.
  _libFirstLeft = _libObserver ? LIB_BATCH : Infinity;
}

function _libCountText(n) {
  if (!n) return '';
  return n + (n === 1 ? ' book' : ' books');
}

async function renderLibrary() {
  return _libRender(true);
}

// After a change made elsewhere (a merged backup): the cards only when the
// dialog is open, else the toolbar's count alone, as opening the dialog
// draws its cards anyway. Cards drawn into the closed dialog would cost the
// window their covers and layout for nothing.
function refreshLibraryView() {
  const modal = _libModal();
  return _libRender(Boolean(modal && modal.classList.contains('open')));
}

async function _libRender(withCards) {
  const token = ++_libRenderToken;
  renderLibStatusFilter();
  let all;
  try {
    all = await libGetAllForView();
  } catch (err) {
    console.warn('[library] records unreadable:', err);
    all = [];
  }
  if (withCards && _coverMode === 'art') await coverFontReady();
  if (token !== _libRenderToken) return;

  let books = Array.isArray(all) ? all.filter((b) => b && b.id != null) : [];
  const status = getReadStatusFilter();
  if (status) books = books.filter((b) => b.readStatus === status);
  const subject = getSubjectFilter();
  if (subject) books = books.filter((b) => Array.isArray(b.subjects) && b.subjects.includes(subject));
  const select = document.getElementById('lib-sort');
  books = libSortBooks(books, (select && select.value) || 'recent');
  const count = document.getElementById('lib-count');
  if (count) count.textContent = _libCountText(books.length);
  if (!withCards) return;

  const folders = _libFolderList();
  const groups = _libGrouped && (books.length > 1 || folders.length > 0) ? libGroupBooks(books, folders) : null;
  // The generated tiles of the first cards, drawn before the cards with a
  // turn of the page between a few of them; the cards then take them ready.
  if (_coverMode === 'art') {
    const drawnFirst = (groups ? groups.flatMap((g) => g[1]) : books).filter((b) => !libSafeCover(b.customCover));
    await coverArtPrepare(drawnFirst.slice(0, LIB_BATCH));
    if (token !== _libRenderToken) return;
  }

  const empty = document.getElementById('lib-empty');
  const content = document.getElementById('lib-content');
  if (!content) return;
  _libShow(empty, books.length === 0);
  _libShow(content, books.length > 0);
  content.replaceChildren();
  _libStartDrawing();

  if (!groups) {
    const flat = document.createElement('div');
    flat.className = _libView === 'list' ? 'lib-list' : 'lib-grid';
    libFeedCards(content, flat, books);
  } else {
    _libShow(empty, false);
    _libShow(content, true);
    for (const [name, members] of groups) {
      content.appendChild(buildSection(name, members, folders.includes(name)));
    }
  }
  // The first cards show with their covers; later batches fill theirs as
  // they come.
  await libCoversRead();
}

// `records` may be a read of the library already under way; without one the
// records are counted, not read.
async function updateLibraryCount(records) {
  try {
    const all = records ? await records : null;
    const n = records ? (Array.isArray(all) ? all.length : 0) : await libCount();
    const btn = document.getElementById('library-btn');
    if (!btn) return;
    const text = n ? n + (n === 1 ? ' book' : ' books') + ' in library' : 'Your library';
    btn.setAttribute('data-tip', text);
  } catch (_) { /* the tooltip stays as it was */ }
}
