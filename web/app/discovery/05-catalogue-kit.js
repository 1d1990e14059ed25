// What every catalogue tab of the library dialog shares: reading an answer
// within bounds, the panel's status line, result list and paging bar, the
// pill marks, buttons, and covers fetched once as data addresses.
//
// Catalogue answers are outside input: every field enters the page as text,
// and an answer that is too large or of the wrong shape is refused before it
// is drawn.

// A catalogue pages by tens of entries: an answer past these sizes is no page
// of one (100,000 results took the web process to gigabytes and the window
// with it).
const CAT_ANSWER_MAX_BYTES = 4 * 1024 * 1024;
const CAT_ANSWER_MAX_RESULTS = 10000;
const CAT_NOT_A_LIST = "The catalogue's answer is not a book list";
const CAT_ANSWER_TOO_LARGE = "The catalogue's answer is too large to show";

// A catalogue answer that is no page of entries; its message says which way.
class CatalogueAnswerError extends Error {}

// The answer's text, given up as soon as it passes the byte limit.
async function catalogueAnswerText(res) {
  const declared = Number(res.headers.get('content-length'));
  if (declared > CAT_ANSWER_MAX_BYTES) throw new CatalogueAnswerError(CAT_ANSWER_TOO_LARGE);
  const decoder = new TextDecoder('utf-8');
  if (!res.body || typeof res.body.getReader !== 'function') {
    const all = await res.arrayBuffer();
    if (all.byteLength > CAT_ANSWER_MAX_BYTES) throw new CatalogueAnswerError(CAT_ANSWER_TOO_LARGE);
    return decoder.decode(all);
  }
  const reader = res.body.getReader();
  let text = '';
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > CAT_ANSWER_MAX_BYTES) {
      reader.cancel().catch(() => {});
      throw new CatalogueAnswerError(CAT_ANSWER_TOO_LARGE);
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

// Refuses a list of entries that no page of a catalogue holds.
function catalogueCheckCount(list) {
  if (!Array.isArray(list)) throw new CatalogueAnswerError(CAT_NOT_A_LIST);
  if (list.length > CAT_ANSWER_MAX_RESULTS) throw new CatalogueAnswerError(CAT_ANSWER_TOO_LARGE);
  return list;
}

// A JSON answer whose `results` is a list of entries.
async function catalogueReadJsonList(res) {
  const text = await catalogueAnswerText(res);
  let data;
  try {
    data = JSON.parse(text);
  } catch (_) {
    throw new CatalogueAnswerError(CAT_NOT_A_LIST);
  }
  if (!data || typeof data !== 'object') throw new CatalogueAnswerError(CAT_NOT_A_LIST);
  catalogueCheckCount(data.results);
  return data;
}

// The catalogue's address: the stored setting when it holds a web address
// (the row's check), else the public service.
function catalogueBase(row, fallback) {
  return storedGet(row) || fallback;
}

// Only web addresses are fetched or handed to the browser: a catalogue field
// naming a file, a script or another scheme is left out.
function catalogueWebUrl(v) {
  const t = typeof v === 'string' ? v.trim() : '';
  return /^https?:\/\/[^\s]+$/i.test(t) ? t : '';
}

// --- the panel -----------------------------------------------------------------------

// One tab's parts by element id: { panel, status, results, paging }. Each
// load takes a number; an answer that a newer load has overtaken is not
// drawn.
function makeCataloguePanel(ids) {
  const byId = (id) => document.getElementById(id);
  return {
    token: 0,
    begin() { return ++this.token; },
    current(token) { return token === this.token; },
    results() { return byId(ids.results); },
    paging() { return byId(ids.paging); },
    clearPills() {
      const panel = byId(ids.panel);
      if (panel) panel.querySelectorAll('.gb-pill').forEach((p) => p.classList.remove('active'));
    },
    markPill(btn) {
      this.clearPills();
      if (btn && btn.classList) btn.classList.add('active');
    },
    showStatus(text, hint) {
      const status = byId(ids.status);
      if (!status) return;
      status.replaceChildren();
      if (text != null) status.textContent = text;
      if (hint) status.appendChild(makeEl('div', 'gb-status-hint', hint));
      status.style.display = 'block';
    },
    hideStatus() {
      const status = byId(ids.status);
      if (status) status.style.display = 'none';
    },
    empty() {
      const list = byId(ids.results);
      if (list) list.replaceChildren();
      const paging = byId(ids.paging);
      if (paging) paging.replaceChildren();
    },
    // The bar: the count text at the left, the given buttons at the right.
    drawPaging(countText, buttons) {
      const paging = byId(ids.paging);
      if (!paging) return;
      paging.replaceChildren();
      paging.appendChild(makeEl('span', 'gb-count', countText));
      const nav = makeEl('span', 'gb-page-nav');
      for (const b of buttons) nav.appendChild(b);
      paging.appendChild(nav);
    },
  };
}

// A button whose click stays on it (cards open things of their own).
function catalogueButton(caption, className, tip, onClick) {
  const btn = makeEl('button', className, caption);
  btn.type = 'button';
  if (tip) btn.title = tip;
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick(btn, e);
  });
  return btn;
}

function catalogueNumber(n) {
  return Number(n).toLocaleString('en-US');
}

// Opens a downloaded file and marks it to be saved at once; answers whether
// loadFile took it as a new open. A file it refused leaves no mark behind
// for the book opened next.
function catalogueHandOver(file) {
  const before = state._openSeq;
  loadFile(file);
  if (state._openSeq !== before + 1 || state.fileName !== file.name) return false;
  state._autoSaveLocal = true;
  return true;
}

// --- covers ----------------------------------------------------------------------------

// Covers are fetched once each, through the same request path as every
// outside address (the host's client on the desktop), and shown and stored
// as data addresses: the page never loads a catalogue image itself.
const _CAT_COVER_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp'];
const _CAT_COVER_CACHE_MAX = 300;
const _catCoverCache = new Map();

async function _catFetchCover(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error('cover answered ' + res.status);
  const type = String(res.headers.get('content-type') || '').split(';')[0].trim().toLowerCase();
  if (!_CAT_COVER_TYPES.includes(type)) throw new Error('cover is not an image: ' + type);
  const raw = await blobToDataUrl(new Blob([await res.arrayBuffer()], { type }));
  const cover = await cropToDataUrl(raw, COVER_W, COVER_H);
  if (!cover) throw new Error('cover does not decode');
  return cover;
}

// Answers the cover as a data address, or null when there is none to have.
function catalogueCoverDataUrl(address) {
  const url = catalogueWebUrl(address);
  if (!url) return Promise.resolve(null);
  if (_catCoverCache.has(url)) return _catCoverCache.get(url);
  const pending = _catFetchCover(url).catch((err) => {
    // A later card or save may try again.
    _catCoverCache.delete(url);
    console.warn('[catalogue] cover not fetched:', err);
    return null;
  });
  if (_catCoverCache.size >= _CAT_COVER_CACHE_MAX) _catCoverCache.delete(_catCoverCache.keys().next().value);
  _catCoverCache.set(url, pending);
  return pending;
}

function makePlaceholder(title) {
  const ph = makeEl('div', 'gb-cover-placeholder');
  const first = title ? Array.from(String(title))[0] : '';
  ph.textContent = first ? first.toUpperCase() : '📖';
  return ph;
}

// The placeholder stands until the cover has arrived; a cover that cannot
// be had leaves it there.
function catalogueCover(url, title) {
  const ph = makePlaceholder(title);
  if (!url) return ph;
  catalogueCoverDataUrl(url).then((src) => {
    if (!src || !ph.isConnected) return;
    const img = makeEl('img', 'gb-cover');
    img.alt = title;
    img.addEventListener('error', () => img.replaceWith(makePlaceholder(title)));
    img.src = src;
    ph.replaceWith(img);
  });
  return ph;
}
