// The two open-access paper catalogues of the Research tab: the arXiv query
// service (an Atom feed) and OpenAlex works (JSON). Which request a browse
// category or a search becomes, how answers are read into one entry shape
// for the cards, the retry on rate limiting and the status texts.
//
// Every request is an ordinary fetch; inside the desktop host the bridge
// sends it through the host's HTTP client.

const ARXIV_API = 'https://export.arxiv.org/api/query';
const OPENALEX_API = 'https://api.openalex.org/works';
const OPENALEX_EMAIL = 'norva-reader@users.noreply.github.com';
const _ARXIV_SITE = 'https://arxiv.org';
const _OPENALEX_SITE = 'https://openalex.org/';
const _DOI_RESOLVER = 'https://doi.org/';
const RESEARCH_PER_PAGE = 20;

let _researchSource = 'arxiv';
let _researchQuery = '';
let _researchCategory = 'recent';

const ARXIV_CATEGORIES = {
  recent: null, cs: 'cs', math: 'math', physics: 'physics', econ: 'econ', 'q-bio': 'q-bio', stat: 'stat', eess: 'eess',
};
const OPENALEX_TOPICS = {
  recent: 'sort=publication_date:desc',
  cs: 'search=computer science artificial intelligence',
  math: 'search=mathematics algebra geometry',
  physics: 'search=physics quantum mechanics',
  econ: 'search=economics macroeconomics finance',
  'q-bio': 'search=biology genetics neuroscience',
  stat: 'search=statistics machine learning data',
  eess: 'search=electrical engineering signal processing',
};

// The endpoints: a stored setting when it is a web address, else the public
// services.
function arxivApi() {
  return catalogueBase(STORED.arxivBase, ARXIV_API);
}

function openAlexApi() {
  return catalogueBase(STORED.openalexBase, OPENALEX_API);
}

// --- requests ------------------------------------------------------------------------

function arxivSearchQuery(query, category) {
  if (query) return 'all:' + query;
  if (!category || category === 'recent') return 'all';
  const own = Object.prototype.hasOwnProperty.call(ARXIV_CATEGORIES, category) ? ARXIV_CATEGORIES[category] : null;
  return 'cat:' + (own || category) + '.*';
}

function arxivRequestUrl({ query = '', category = 'recent', start = 0 } = {}) {
  const params = new URLSearchParams();
  params.set('search_query', arxivSearchQuery(query, category));
  params.set('start', String(start));
  params.set('max_results', String(RESEARCH_PER_PAGE));
  params.set('sortBy', query ? 'relevance' : 'submittedDate');
  params.set('sortOrder', 'descending');
  return arxivApi() + '?' + params.toString();
}

function openAlexRequestUrl({ query = '', category = 'recent', page = 1 } = {}) {
  const params = new URLSearchParams();
  params.set('filter', 'is_oa:true');
  params.set('per_page', String(RESEARCH_PER_PAGE));
  params.set('page', String(page));
  params.set('mailto', OPENALEX_EMAIL);
  if (query) {
    params.set('search', query);
    params.set('sort', 'relevance_score:desc');
  } else {
    const fragment = Object.prototype.hasOwnProperty.call(OPENALEX_TOPICS, category) ? OPENALEX_TOPICS[category] : OPENALEX_TOPICS.recent;
    if (fragment.startsWith('search=')) params.set('search', fragment.slice('search='.length));
    params.set('sort', 'publication_date:desc');
  }
  return openAlexApi() + '?' + params.toString();
}

// The wait before the next try after a 429: the answer's Retry-After in
// whole seconds (at most 10), else 0.8 s doubling per attempt plus up to
// 0.4 s at random.
function researchRetryWait(retryAfter, attempt, baseDelayMs = 800) {
  const text = retryAfter == null ? '' : String(retryAfter).trim();
  const secs = /^\d+$/.test(text) ? Number(text) : NaN;
  if (secs > 0) return Math.min(secs, 10) * 1000;
  return Math.round(baseDelayMs * 2 ** attempt + Math.random() * 400);
}

async function fetchWithBackoff(url, options, { retries = 2, baseDelayMs = 800 } = {}) {
  for (let attempt = 0; ; attempt++) {
    const res = await fetch(url, options);
    if (res.status !== 429 || attempt >= retries) return res;
    const wait = researchRetryWait(res.headers.get('retry-after'), attempt, baseDelayMs);
    setResearchStatus('arXiv rate-limited — retrying in ' + Math.ceil(wait / 1000) + 's…');
    await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

// --- reading answers -------------------------------------------------------------------

function _researchChildText(el, name) {
  const child = Array.from(el.children).find((c) => c.localName === name);
  return child ? child.textContent.trim() : '';
}

function _arxivEntry(entry) {
  const rawId = _researchChildText(entry, 'id');
  const id = rawId.replace(/^https?:\/\/arxiv\.org\/abs\//i, '');
  const links = Array.from(entry.children).filter((c) => c.localName === 'link');
  const pdf = links.find((l) => l.getAttribute('title') === 'pdf');
  const cats = Array.from(entry.getElementsByTagName('*')).filter((c) => c.localName === 'primary_category' || c.localName === 'category');
  const primary = cats.find((c) => c.localName === 'primary_category' && c.getAttribute('term'));
  const first = cats.find((c) => c.getAttribute('term'));
  return {
    id,
    title: _researchChildText(entry, 'title'),
    summary: _researchChildText(entry, 'summary'),
    published: _researchChildText(entry, 'published').slice(0, 10),
    authors: Array.from(entry.children).filter((c) => c.localName === 'author').map((a) => _researchChildText(a, 'name')),
    pdfLink: catalogueWebUrl(pdf ? pdf.getAttribute('href') : '') || _ARXIV_SITE + '/pdf/' + id,
    absLink: _ARXIV_SITE + '/abs/' + id,
    category: (primary || first) ? (primary || first).getAttribute('term') : '',
    source: 'arxiv',
  };
}

function parseArxivXML(xml) {
  const doc = new DOMParser().parseFromString(String(xml), 'application/xml');
  if (doc.getElementsByTagName('parsererror').length) throw new CatalogueAnswerError(CAT_NOT_A_LIST);
  const feed = doc.documentElement;
  if (!feed || feed.localName !== 'feed') throw new CatalogueAnswerError(CAT_NOT_A_LIST);
  const entries = catalogueCheckCount(Array.from(feed.children).filter((c) => c.localName === 'entry'));
  return entries.map(_arxivEntry).filter((e) => e.title && !/error/i.test(e.title));
}

function parseArxivTotal(xml) {
  const m = /<opensearch:totalResults[^>]*>\s*(\d+)/.exec(String(xml));
  return m ? parseInt(m[1], 10) : 0;
}

function openAlexAbstract(index) {
  try {
    if (!index || typeof index !== 'object' || Array.isArray(index)) return '';
    const pairs = [];
    for (const [word, positions] of Object.entries(index)) {
      if (!Array.isArray(positions)) return '';
      for (const p of positions) {
        if (!Number.isInteger(p) || p < 0) return '';
        pairs.push([p, word]);
      }
    }
    return pairs.sort((a, b) => a[0] - b[0]).map((p) => p[1]).join(' ');
  } catch (_) {
    return '';
  }
}

function _oaText(v) {
  return typeof v === 'string' ? v : '';
}

function _oaNames(list, max, pick) {
  return (Array.isArray(list) ? list.slice(0, max) : []).map((x) => _oaText(pick(x || {}))).filter((n) => n);
}

function openAlexToEntry(work) {
  const w = work && typeof work === 'object' ? work : {};
  const title = _oaText(w.title) || _oaText(w.display_name);
  if (!title) return null;
  const location = w.primary_location && typeof w.primary_location === 'object' ? w.primary_location : {};
  const oa = w.open_access && typeof w.open_access === 'object' ? w.open_access : {};
  const id = _oaText(w.id);
  const doi = _oaText(w.doi).replace(/^https?:\/\/(dx\.)?doi\.org\//i, '');
  return {
    title,
    pdfUrl: catalogueWebUrl(location.pdf_url) || catalogueWebUrl(oa.oa_url),
    absUrl: id ? catalogueWebUrl(id.replace(/^https?:\/\/openalex\.org\//i, _OPENALEX_SITE + 'works/')) : '',
    doiUrl: doi ? _DOI_RESOLVER + doi : '',
    authors: _oaNames(w.authorships, 5, (a) => a.author && a.author.display_name),
    year: Number.isInteger(w.publication_year) ? w.publication_year : '',
    venue: location.source && typeof location.source === 'object' ? _oaText(location.source.display_name) : '',
    oaStatus: _oaText(oa.oa_status) || 'unknown',
    cited: Number.isFinite(w.cited_by_count) ? w.cited_by_count : 0,
    topics: _oaNames(w.topics, 3, (t) => t.display_name),
    abstract: openAlexAbstract(w.abstract_inverted_index),
    source: 'openalex',
  };
}

function networkErrMsg(err, source) {
  const msg = errorMessage(err);
  if (/Failed to fetch|NetworkError/.test(msg)) return 'Could not reach ' + source + ' — check internet connection';
  return source + ' error: ' + msg.slice(0, 80);
}

// --- loading ---------------------------------------------------------------------------

async function loadArxiv({ query = '', category = 'recent', start = 0 } = {}) {
  const token = researchBeginLoad('Searching arXiv…');
  try {
    const res = await fetchWithBackoff(arxivRequestUrl({ query, category, start }));
    if (res.status === 429) throw new Error('arXiv is rate-limiting requests. Wait ~30s and try again.');
    if (!res.ok) throw new Error('arXiv returned ' + res.status);
    const xml = await catalogueAnswerText(res);
    const entries = parseArxivXML(xml);
    const total = parseArxivTotal(xml);
    if (!researchLoadCurrent(token)) return;
    clearResearchStatus();
    if (!entries.length) {
      setResearchStatus('No results — try a different search term');
      return;
    }
    researchDrawEntries(entries, 'arxiv');
    buildResearchPagination(total, start, RESEARCH_PER_PAGE, (offset) => loadArxiv({ query, category, start: offset }));
  } catch (err) {
    if (researchLoadCurrent(token)) researchShowFailure(err, 'arXiv');
  }
}

async function loadOpenAlex({ query = '', category = 'recent', page = 1 } = {}) {
  const token = researchBeginLoad('Searching OpenAlex…');
  try {
    const res = await fetch(openAlexRequestUrl({ query, category, page }));
    if (!res.ok) throw new Error('OpenAlex returned ' + res.status);
    const data = await catalogueReadJsonList(res);
    if (!researchLoadCurrent(token)) return;
    clearResearchStatus();
    const works = data.results;
    if (!works.length) {
      setResearchStatus('No open access results — try different terms');
      return;
    }
    researchDrawEntries(works.map(openAlexToEntry).filter((e) => e), 'openalex');
    const total = data.meta && Number.isFinite(data.meta.count) ? data.meta.count : 0;
    buildResearchPagination(total, (page - 1) * RESEARCH_PER_PAGE, RESEARCH_PER_PAGE,
      (offset) => loadOpenAlex({ query, category, page: Math.floor(offset / RESEARCH_PER_PAGE) + 1 }));
  } catch (err) {
    if (researchLoadCurrent(token)) researchShowFailure(err, 'OpenAlex');
  }
}

function _researchLoadPageOne() {
  if (_researchSource === 'openalex') return loadOpenAlex({ query: _researchQuery, category: _researchCategory || 'recent', page: 1 });
  return loadArxiv({ query: _researchQuery, category: _researchCategory || 'recent', start: 0 });
}

function researchBrowse(category, btn) {
  _researchCategory = category || 'recent';
  _researchQuery = '';
  const input = document.getElementById('research-search');
  if (input) input.value = '';
  _researchPanel.markPill(btn);
  return _researchLoadPageOne();
}

function researchSearch() {
  const input = document.getElementById('research-search');
  const text = input ? input.value.trim() : '';
  if (!text) return undefined;
  _researchQuery = text;
  _researchCategory = '';
  _researchPanel.clearPills();
  return _researchLoadPageOne();
}

function setResearchSource(src, btn) {
  _researchSource = src === 'openalex' ? 'openalex' : 'arxiv';
  document.querySelectorAll('.research-src-btn').forEach((b) => b.classList.remove('active'));
  if (btn && btn.classList) btn.classList.add('active');
  const pill = document.querySelector('#research-pills .gb-pill.active') || document.getElementById('rp-recent');
  const category = _researchCategory || 'recent';
  return researchBrowse(category, pill);
}

// Enter in the search field runs the search.
function researchSearchKey(event) {
  if (event && event.key === 'Enter') researchSearch();
}
