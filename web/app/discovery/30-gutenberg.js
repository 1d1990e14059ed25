// The Gutenberg tab of the library dialog: popular books, books of a topic
// and a search over the Gutendex catalogue, one card per book, and the
// rules that turn the catalogue's subject headings into our subject labels.
//
// Paging follows the catalogue's own next/previous addresses, so a page
// repeats the query and the sort of the page before it. Catalogue fields are
// outside text: they enter the page as text only.

const GUTENDEX_BASE = 'https://gutendex.com/books/';

// The address on show; null until the tab is first visited, which then
// loads the popular list.
let _gbCurrentUrl = null;
// Each load takes a number; an answer that a newer load has overtaken is
// not drawn.
let _gbLoadToken = 0;

// The service pages by 32 books: an answer that holds more is drawn one page
// long. An answer past these sizes is no page of a catalogue (100,000
// results took the web process to gigabytes and the window with it): it is
// refused before it is parsed or drawn.
const GB_PAGE_SIZE = 32;
const GB_ANSWER_MAX_BYTES = 4 * 1024 * 1024;
const GB_ANSWER_MAX_RESULTS = 10000;
const GB_NOT_A_BOOK_LIST = "The catalogue's answer is not a book list";
const GB_ANSWER_TOO_LARGE = "The catalogue's answer is too large to show";

// A catalogue answer that is no page of books; its message says which way.
class GbAnswerError extends Error {}

// Heading rules, tried in this order; a heading gives the label of the first
// rule that matches anywhere in it.
const GB_SUBJECT_RULES = [
  [/detective|mystery|crime fiction/i, 'Crime & Mystery'],
  [/science fiction/i, 'Science Fiction'],
  [/love stories|romance/i, 'Romance'],
  [/historical fiction/i, 'Historical Fiction'],
  [/adventure/i, 'Adventure'],
  [/philosophy/i, 'Philosophy 101'],
  [/economics|political economy/i, 'Economics 101'],
  [/psychology|psychiatry/i, 'Psychology 101'],
  [/history/i, 'Modern History'],
  [/biology|natural history/i, 'Biology 101'],
  [/physics|astronomy/i, 'Physics 101'],
  [/mathematics/i, 'Mathematics'],
  [/ethics|moral/i, 'Ethics & Morality'],
  [/political science|politics/i, 'Political Science'],
  [/sociology/i, 'Sociology'],
  [/poetry/i, 'Poetry & Verse'],
  [/religion|christianity|bible/i, 'Religious Studies'],
  [/travel/i, 'Geography'],
  [/children|juvenile/i, "Children's"],
  [/war/i, 'War & Conflict'],
  [/satire/i, 'Literature & Fiction'],
];

// A heading of its own becomes a label only when it is this short.
const GB_OWN_LABEL_MAX = 30;

// The catalogue's address: the setting when it holds a web address, else
// the public service.
function gutendexBase() {
  return storedGet(STORED.gutendexBase) || GUTENDEX_BASE;
}

function parseGbSubjects(headings) {
  const list = Array.isArray(headings) ? headings.filter((h) => typeof h === 'string') : [];
  const labels = [];
  for (const heading of list) {
    const rule = GB_SUBJECT_RULES.find(([re]) => re.test(heading));
    if (rule && !labels.includes(rule[1])) labels.push(rule[1]);
  }
  if (labels.length === 0 && list.length > 0) {
    const own = list[0].split(' -- ')[0].trim();
    if (own && own.length < GB_OWN_LABEL_MAX) labels.push(own);
  }
  return labels;
}

// --- the book's fields ---------------------------------------------------------------

function _gbFormats(book) {
  return book && book.formats && typeof book.formats === 'object' ? book.formats : {};
}

function _gbFormat(book, type) {
  const url = _gbFormats(book)[type];
  return typeof url === 'string' ? url : '';
}

function _gbFirstPlainText(book) {
  const formats = _gbFormats(book);
  const key = Object.keys(formats).find((k) => k.startsWith('text/plain') && typeof formats[k] === 'string');
  return key ? formats[key] : '';
}

function gbEpubUrl(book) {
  return _gbFormat(book, 'application/epub+zip');
}

function gbTextUrl(book) {
  return _gbFormat(book, 'text/plain; charset=utf-8') || _gbFormat(book, 'text/plain; charset=us-ascii') ||
    _gbFirstPlainText(book);
}

function gbCoverUrl(book) {
  return _gbFormat(book, 'image/jpeg') || _gbFormat(book, 'image/png');
}

function _gbAuthors(book) {
  return book && Array.isArray(book.authors) ? book.authors.filter((a) => a && typeof a.name === 'string') : [];
}

// "Melville, Herman" reads "Herman Melville"; a name of any other shape is
// left as the catalogue gives it.
function gbAuthorName(name) {
  const parts = String(name).split(', ');
  return parts.length === 2 ? parts[1] + ' ' + parts[0] : String(name);
}

function gbAuthorsText(book) {
  return _gbAuthors(book).map((a) => gbAuthorName(a.name)).join(', ');
}

function _gbYear(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function gbAuthorLine(book) {
  const authors = _gbAuthors(book);
  let line = gbAuthorsText(book);
  const first = authors[0];
  const born = first ? _gbYear(first.birth_year) : null;
  if (born !== null) {
    const died = _gbYear(first.death_year);
    line += ' (' + born + '–' + (died === null ? '' : died) + ')';
  }
  return line;
}

function gbDownloadsText(count) {
  return (count > 1000 ? Math.round(count / 1000) + 'k' : String(count)) + ' ↓';
}

// The reading-list entry a card's heart saves.
function gbReadingListItem(book) {
  const first = _gbAuthors(book)[0];
  const born = first ? _gbYear(first.birth_year) : null;
  const epub = gbEpubUrl(book);
  return {
    source: 'gutenberg',
    id: book && book.id != null ? 'gb-' + book.id : null,
    title: book && book.title ? String(book.title) : '',
    authors: _gbAuthors(book).map((a) => a.name),
    year: born === null ? '' : born,
    venue: '',
    url: epub || gbTextUrl(book),
    epubUrl: epub,
    cover: gbCoverUrl(book),
  };
}

// --- covers ----------------------------------------------------------------------------

// Covers are fetched once each, through the same request path as every
// outside address (the host's client on the desktop), and shown and stored
// as data addresses: the page never loads a catalogue image itself.
const _GB_COVER_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp'];
const _GB_COVER_CACHE_MAX = 300;
const _gbCoverCache = new Map();

async function _gbFetchCover(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error('cover answered ' + res.status);
  const type = String(res.headers.get('content-type') || '').split(';')[0].trim().toLowerCase();
  if (!_GB_COVER_TYPES.includes(type)) throw new Error('cover is not an image: ' + type);
  const raw = await blobToDataUrl(new Blob([await res.arrayBuffer()], { type }));
  const cover = await cropToDataUrl(raw, COVER_W, COVER_H);
  if (!cover) throw new Error('cover does not decode');
  return cover;
}

// Answers the cover as a data address, or null when there is none to have.
function gbCoverDataUrl(url) {
  if (!url) return Promise.resolve(null);
  if (_gbCoverCache.has(url)) return _gbCoverCache.get(url);
  const pending = _gbFetchCover(url).catch((err) => {
    // A later card or save may try again.
    _gbCoverCache.delete(url);
    console.warn('[gutenberg] cover not fetched:', err);
    return null;
  });
  if (_gbCoverCache.size >= _GB_COVER_CACHE_MAX) _gbCoverCache.delete(_gbCoverCache.keys().next().value);
  _gbCoverCache.set(url, pending);
  return pending;
}

// --- reading an answer ---------------------------------------------------------------------

// The answer's text, given up as soon as it passes the byte limit.
async function _gbAnswerText(res) {
  const declared = Number(res.headers.get('content-length'));
  if (declared > GB_ANSWER_MAX_BYTES) throw new GbAnswerError(GB_ANSWER_TOO_LARGE);
  const decoder = new TextDecoder('utf-8');
  if (!res.body || typeof res.body.getReader !== 'function') {
    const all = await res.arrayBuffer();
    if (all.byteLength > GB_ANSWER_MAX_BYTES) throw new GbAnswerError(GB_ANSWER_TOO_LARGE);
    return decoder.decode(all);
  }
  const reader = res.body.getReader();
  let text = '';
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > GB_ANSWER_MAX_BYTES) {
      reader.cancel().catch(() => {});
      throw new GbAnswerError(GB_ANSWER_TOO_LARGE);
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

// A page of the catalogue as the service writes it: an object whose
// `results` is a list of books.
async function gbReadBookList(res) {
  const text = await _gbAnswerText(res);
  let data;
  try {
    data = JSON.parse(text);
  } catch (_) {
    throw new GbAnswerError(GB_NOT_A_BOOK_LIST);
  }
  if (!data || typeof data !== 'object' || !Array.isArray(data.results)) throw new GbAnswerError(GB_NOT_A_BOOK_LIST);
  if (data.results.length > GB_ANSWER_MAX_RESULTS) throw new GbAnswerError(GB_ANSWER_TOO_LARGE);
  return data;
}

// --- the panel ---------------------------------------------------------------------------

function _gbById(id) {
  return document.getElementById(id);
}

function _gbClearPills() {
  const panel = _gbById('gutenberg-panel');
  if (panel) panel.querySelectorAll('.gb-pill').forEach((p) => p.classList.remove('active'));
}

function _gbMarkPill(btn) {
  _gbClearPills();
  if (btn && btn.classList) btn.classList.add('active');
}

function _gbShowStatus(text) {
  const status = _gbById('gb-status');
  if (!status) return;
  status.replaceChildren();
  if (text != null) status.textContent = text;
  status.style.display = 'block';
}

function _gbHideStatus() {
  const status = _gbById('gb-status');
  if (status) status.style.display = 'none';
}

function _gbEmptyResults() {
  const list = _gbById('gb-results');
  if (list) list.replaceChildren();
  const paging = _gbById('gb-pagination');
  if (paging) paging.replaceChildren();
}

function _gbPageUrl(query) {
  return gutendexBase() + '?' + query;
}

function gutenbergPopular(btn) {
  _gbMarkPill(btn);
  return gutenbergLoad(_gbPageUrl('sort=popular&languages=en'));
}

function gutenbergBySubject(subject, btn) {
  _gbMarkPill(btn);
  return gutenbergLoad(_gbPageUrl('topic=' + encodeURIComponent(subject) + '&languages=en&sort=popular'));
}

// Topics (bookshelves and subject headings) first; a topic that finds
// nothing, or a probe that fails, falls back to titles and authors.
async function gutenbergSearch() {
  const input = _gbById('gb-search');
  const text = input ? input.value.trim() : '';
  if (!text) return;
  const token = ++_gbLoadToken;
  _gbClearPills();
  _gbEmptyResults();
  _gbShowStatus('Searching Gutenberg for "' + text + '"…');
  const topicUrl = _gbPageUrl('topic=' + encodeURIComponent(text) + '&languages=en&sort=popular');
  try {
    const res = await fetch(topicUrl);
    if (res.ok) {
      const data = await gbReadBookList(res);
      if (token !== _gbLoadToken) return;
      if (data && Array.isArray(data.results) && data.results.length > 0) {
        _gbHideStatus();
        gutenbergRenderResults(data, topicUrl);
        return;
      }
    }
  } catch (err) {
    console.warn('[gutenberg] topic search failed, trying keywords:', err);
  }
  if (token !== _gbLoadToken) return;
  await gutenbergLoad(_gbPageUrl('search=' + encodeURIComponent(text) + '&languages=en'));
}

// Enter in the search field runs the search.
function gutenbergSearchKey(event) {
  if (event && event.key === 'Enter') gutenbergSearch();
}

function _gbShowFailure(err) {
  const msg = errorMessage(err);
  if (err instanceof GbAnswerError) {
    _gbShowStatus(msg);
    if (msg === GB_ANSWER_TOO_LARGE) notify(msg);
  } else if (/Too many redirects/.test(msg)) {
    _gbShowStatus('The catalogue keeps redirecting');
  } else if (/Failed to fetch|NetworkError/.test(msg)) {
    _gbShowStatus('⚠ Could not reach Gutenberg — check internet connection.');
    _gbById('gb-status').appendChild(makeEl('div', 'gb-status-hint', 'Gutendex API requires network access.'));
  } else {
    _gbShowStatus('Error: ' + msg);
  }
}

async function gutenbergLoad(url) {
  const token = ++_gbLoadToken;
  _gbCurrentUrl = url;
  _gbEmptyResults();
  _gbShowStatus('Searching Gutenberg…');
  try {
    const res = await fetch(url);
    if (!res.ok) throw new Error('Gutendex returned ' + res.status);
    const data = await gbReadBookList(res);
    if (token !== _gbLoadToken) return;
    _gbHideStatus();
    _gbDrawPage(data);
  } catch (err) {
    if (token !== _gbLoadToken) return;
    console.warn('[gutenberg] load failed:', err);
    _gbShowFailure(err);
  }
}

function gutenbergRenderResults(data, url) {
  _gbCurrentUrl = url;
  _gbEmptyResults();
  _gbDrawPage(data);
}

function _gbPagingButton(caption, className, url) {
  const btn = makeEl('button', className, caption);
  btn.type = 'button';
  btn.addEventListener('click', () => gutenbergLoad(url));
  return btn;
}

function _gbDrawPage(data) {
  const list = _gbById('gb-results');
  if (!list) return;
  const books = data && Array.isArray(data.results) ? data.results.slice(0, GB_PAGE_SIZE) : [];
  if (books.length === 0) {
    list.appendChild(makeEl('div', 'gb-none', 'No books found — try a different search'));
    return;
  }
  for (const book of books) list.appendChild(buildGbCard(book));
  const paging = _gbById('gb-pagination');
  if (!paging) return;
  const count = Number(data.count) || 0;
  paging.appendChild(makeEl('span', 'gb-count', count.toLocaleString('en-US') + ' books'));
  const nav = makeEl('span', 'gb-page-nav');
  if (typeof data.previous === 'string' && data.previous) nav.appendChild(_gbPagingButton('← Prev', 'gb-btn', data.previous));
  if (typeof data.next === 'string' && data.next) nav.appendChild(_gbPagingButton('Next →', 'gb-btn primary', data.next));
  paging.appendChild(nav);
}

// --- the card -------------------------------------------------------------------------------

function makePlaceholder(title) {
  const ph = makeEl('div', 'gb-cover-placeholder');
  const first = title ? Array.from(String(title))[0] : '';
  ph.textContent = first ? first.toUpperCase() : '📖';
  return ph;
}

function _gbCover(book, title) {
  const url = gbCoverUrl(book);
  const ph = makePlaceholder(title);
  if (!url) return ph;
  // The placeholder stands until the cover has arrived; a cover that cannot
  // be had leaves it there.
  gbCoverDataUrl(url).then((src) => {
    if (!src || !ph.isConnected) return;
    const img = makeEl('img', 'gb-cover');
    img.alt = title;
    img.addEventListener('error', () => img.replaceWith(makePlaceholder(title)));
    img.src = src;
    ph.replaceWith(img);
  });
  return ph;
}

function _gbOpenButton(book, format, url, caption, className, tip) {
  const btn = makeEl('button', className, caption);
  btn.type = 'button';
  btn.title = tip;
  btn.addEventListener('click', () => gutenbergOpenBook(book, format, url, btn));
  return btn;
}

function buildGbCard(book) {
  const b = book || {};
  const title = b.title ? String(b.title) : '';
  const card = makeEl('div', 'gb-card');
  card.appendChild(_gbCover(b, title));

  const info = makeEl('div', 'gb-info');
  const titleEl = makeEl('div', 'gb-title', title || 'Untitled');
  titleEl.title = title;
  info.appendChild(titleEl);
  info.appendChild(makeEl('div', 'gb-author', gbAuthorLine(b)));

  const labels = parseGbSubjects(b.subjects).slice(0, 3);
  if (labels.length) {
    const row = makeEl('div', 'gb-subjects');
    for (const label of labels) row.appendChild(makeEl('span', 'gb-subject-chip', label));
    info.appendChild(row);
  }

  const actions = makeEl('div', 'gb-actions');
  const epub = gbEpubUrl(b);
  const text = gbTextUrl(b);
  if (epub) actions.appendChild(_gbOpenButton(b, 'epub', epub, 'Open EPUB', 'gb-btn primary', 'Download and open in Norva'));
  if (text) actions.appendChild(_gbOpenButton(b, 'txt', text, 'Open TXT', 'gb-btn', 'Open plain text version'));
  if (!epub && !text) actions.appendChild(makeEl('span', 'gb-no-format', 'No downloadable format'));
  if (typeof b.download_count === 'number' && Number.isFinite(b.download_count)) {
    const count = makeEl('span', 'gb-downloads', gbDownloadsText(b.download_count));
    count.title = b.download_count.toLocaleString('en-US') + ' downloads';
    actions.appendChild(count);
  }
  const heart = callByName('gutenberg', 'buildHeartBtn', gbReadingListItem(b));
  if (heart instanceof Node) actions.appendChild(heart);
  info.appendChild(actions);

  card.appendChild(info);
  return card;
}
