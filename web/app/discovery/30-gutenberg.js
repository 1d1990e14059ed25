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
const _gbPanel = makeCataloguePanel({ panel: 'gutenberg-panel', status: 'gb-status', results: 'gb-results', paging: 'gb-pagination' });

// The service pages by 32 books: an answer that holds more is drawn one page
// long.
const GB_PAGE_SIZE = 32;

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
  return catalogueBase(STORED.gutendexBase, GUTENDEX_BASE);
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

// A page of the catalogue as the service writes it: an object whose
// `results` is a list of books.
function gbReadBookList(res) {
  return catalogueReadJsonList(res);
}

// --- the panel ---------------------------------------------------------------------------

function _gbPageUrl(query) {
  return gutendexBase() + '?' + query;
}

function gutenbergPopular(btn) {
  _gbPanel.markPill(btn);
  return gutenbergLoad(_gbPageUrl('sort=popular&languages=en'));
}

function gutenbergBySubject(subject, btn) {
  _gbPanel.markPill(btn);
  return gutenbergLoad(_gbPageUrl('topic=' + encodeURIComponent(subject) + '&languages=en&sort=popular'));
}

// Topics (bookshelves and subject headings) first; a topic that finds
// nothing, or a probe that fails, falls back to titles and authors.
async function gutenbergSearch() {
  const input = document.getElementById('gb-search');
  const text = input ? input.value.trim() : '';
  if (!text) return;
  const token = _gbPanel.begin();
  _gbPanel.clearPills();
  _gbPanel.empty();
  _gbPanel.showStatus('Searching Gutenberg for "' + text + '"…');
  const topicUrl = _gbPageUrl('topic=' + encodeURIComponent(text) + '&languages=en&sort=popular');
  try {
    const res = await fetch(topicUrl);
    if (res.ok) {
      const data = await gbReadBookList(res);
      if (!_gbPanel.current(token)) return;
      if (data && Array.isArray(data.results) && data.results.length > 0) {
        _gbPanel.hideStatus();
        gutenbergRenderResults(data, topicUrl);
        return;
      }
    }
  } catch (err) {
    console.warn('[gutenberg] topic search failed, trying keywords:', err);
  }
  if (!_gbPanel.current(token)) return;
  await gutenbergLoad(_gbPageUrl('search=' + encodeURIComponent(text) + '&languages=en'));
}

// Enter in the search field runs the search.
function gutenbergSearchKey(event) {
  if (event && event.key === 'Enter') gutenbergSearch();
}

function _gbShowFailure(err) {
  const msg = errorMessage(err);
  if (err instanceof CatalogueAnswerError) {
    _gbPanel.showStatus(msg);
    if (msg === CAT_ANSWER_TOO_LARGE) notify(msg);
  } else if (/Too many redirects/.test(msg)) {
    _gbPanel.showStatus('The catalogue keeps redirecting');
  } else if (/Failed to fetch|NetworkError/.test(msg)) {
    _gbPanel.showStatus('⚠ Could not reach Gutenberg — check internet connection.', 'Gutendex API requires network access.');
  } else {
    _gbPanel.showStatus('Error: ' + msg);
  }
}

async function gutenbergLoad(url) {
  const token = _gbPanel.begin();
  _gbCurrentUrl = url;
  _gbPanel.empty();
  _gbPanel.showStatus('Searching Gutenberg…');
  try {
    const res = await fetch(url);
    if (!res.ok) throw new Error('Gutendex returned ' + res.status);
    const data = await gbReadBookList(res);
    if (!_gbPanel.current(token)) return;
    _gbPanel.hideStatus();
    _gbDrawPage(data);
  } catch (err) {
    if (!_gbPanel.current(token)) return;
    console.warn('[gutenberg] load failed:', err);
    _gbShowFailure(err);
  }
}

function gutenbergRenderResults(data, url) {
  _gbCurrentUrl = url;
  _gbPanel.empty();
  _gbDrawPage(data);
}

function _gbPagingButton(caption, className, url) {
  return catalogueButton(caption, className, null, () => gutenbergLoad(url));
}

function _gbDrawPage(data) {
  const list = _gbPanel.results();
  if (!list) return;
  const books = data && Array.isArray(data.results) ? data.results.slice(0, GB_PAGE_SIZE) : [];
  if (books.length === 0) {
    list.appendChild(makeEl('div', 'gb-none', 'No books found — try a different search'));
    return;
  }
  for (const book of books) list.appendChild(buildGbCard(book));
  const buttons = [];
  const prev = catalogueWebUrl(data.previous);
  const next = catalogueWebUrl(data.next);
  if (prev) buttons.push(_gbPagingButton('← Prev', 'gb-btn', prev));
  if (next) buttons.push(_gbPagingButton('Next →', 'gb-btn primary', next));
  _gbPanel.drawPaging(catalogueNumber(Number(data.count) || 0) + ' books', buttons);
}

// --- the card -------------------------------------------------------------------------------

function _gbCover(book, title) {
  return catalogueCover(gbCoverUrl(book), title);
}

function _gbOpenButton(book, format, url, caption, className, tip) {
  return catalogueButton(caption, className, tip, (btn) => gutenbergOpenBook(book, format, url, btn));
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
    count.title = catalogueNumber(b.download_count) + ' downloads';
    actions.appendChild(count);
  }
  actions.appendChild(buildHeartBtn(gbReadingListItem(b)));
  info.appendChild(actions);

  card.appendChild(info);
  return card;
}
