// The Saved tab of the library dialog: the reading list of catalogue items
// hearted on a Gutenberg or Research card, and the library books marked
// "To read". The list keeps its items oldest first; an item is known by its
// source and the first of its names (the same rule the backup merges by).

function getReadingList() {
  const list = storedGet(STORED.readingList);
  return Array.isArray(list) ? list.filter((item) => item && typeof item === 'object') : [];
}

// A write that fails leaves the list as it was.
function saveReadingList(list) {
  storedSet(STORED.readingList, Array.isArray(list) ? list : []);
}

function _readlistKey(item) {
  return _storedReadlistKey(item);
}

function isInReadingList(item) {
  if (!item) return false;
  const key = _readlistKey(item);
  return getReadingList().some((entry) => _readlistKey(entry) === key);
}

// Hearts are found by comparing their identity as data, never through a
// selector built from it: identities hold quotes and brackets.
function _readlistHearts(key) {
  return Array.from(document.querySelectorAll('.heart-btn')).filter((btn) => btn.dataset.rlkey === key);
}

function _readlistPaintHeart(btn, saved) {
  btn.classList.toggle('saved', saved);
  btn.textContent = saved ? '♥' : '♡';
  btn.title = saved ? 'Remove from Saved' : 'Save to ★ Saved tab';
}

function _readlistRenderIfShown() {
  if (_gbActiveTab === 'readlist') renderReadingList().catch((err) => console.warn('[saved] render failed:', err));
}

function toggleReadingListItem(item) {
  if (!item) return false;
  const key = _readlistKey(item);
  const list = getReadingList();
  const at = list.findIndex((entry) => _readlistKey(entry) === key);
  const added = at < 0;
  if (added) list.push(Object.assign({}, item, { savedAt: Date.now() }));
  else list.splice(at, 1);
  saveReadingList(list);
  updateReadlistCount();
  for (const btn of _readlistHearts(key)) _readlistPaintHeart(btn, added);
  _readlistRenderIfShown();
  return added;
}

function clearReadingList() {
  saveReadingList([]);
  updateReadlistCount();
  for (const btn of document.querySelectorAll('.heart-btn.saved')) _readlistPaintHeart(btn, false);
  _readlistRenderIfShown();
}

async function _readlistWantBooks() {
  try {
    const all = await libGetAll();
    return (Array.isArray(all) ? all : []).filter((b) => b && b.id != null && b.readStatus === 'want');
  } catch (err) {
    console.warn('[saved] records unreadable:', err);
    return [];
  }
}

async function updateReadlistCount() {
  const total = getReadingList().length + (await _readlistWantBooks()).length;
  const badge = document.getElementById('readlist-count');
  if (!badge) return;
  // Empty, the badge is hidden by the style sheet.
  badge.textContent = total > 0 ? String(total) : '';
}

function buildHeartBtn(item) {
  const btn = makeEl('button', 'heart-btn');
  btn.type = 'button';
  btn.dataset.rlkey = _readlistKey(item);
  _readlistPaintHeart(btn, isInReadingList(item));
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    toggleReadingListItem(item);
  });
  return btn;
}

// --- the tab -----------------------------------------------------------------------------

const _READLIST_SOURCES = { arxiv: 'arXiv', openalex: 'OpenAlex', gutenberg: 'Gutenberg' };

function _readlistText(v) {
  return v == null ? '' : String(v);
}

function _readlistLibCard(book) {
  const card = makeEl('div', 'readlist-libcard');
  const info = makeEl('div', 'readlist-info');
  info.appendChild(makeEl('div', 'readlist-title', _readlistText(book.title || book.name) || 'Untitled'));
  let meta = (book.fileType ? String(book.fileType) : 'pdf').toUpperCase();
  const subjects = Array.isArray(book.subjects) ? book.subjects.filter((s) => typeof s === 'string') : [];
  if (subjects.length) meta += ' · ' + subjects.slice(0, 2).join(', ');
  info.appendChild(makeEl('div', 'readlist-meta', meta));
  card.appendChild(info);
  card.appendChild(catalogueButton('×', 'readlist-untag', "Remove 'To read' tag", async () => {
    try {
      const rec = await libGet(book.id);
      if (rec) {
        rec.readStatus = null;
        await libPut(rec);
      }
      await renderReadingList();
      await updateReadlistCount();
    } catch (err) {
      console.warn('[saved] untag failed:', err);
    }
  }));
  card.appendChild(catalogueButton('Open', 'readlist-open', 'Open book', () => openFromLibrary(book.id)));
  return card;
}

function _readlistOpenItem(item, btn) {
  const url = [item.pdfUrl, item.url, item.absUrl, item.epubUrl].map(catalogueWebUrl).find((u) => u);
  if (!url) {
    notify('No URL stored for this item');
    return;
  }
  if (item.source === 'arxiv' || item.source === 'openalex') researchOpenPDF(url, _readlistText(item.title) || 'paper', btn);
  else callByName('saved', 'openExternalUrl', url);
}

function _readlistSavedCard(item) {
  const card = makeEl('div', 'readlist-savedcard');
  const info = makeEl('div', 'readlist-info');
  info.appendChild(makeEl('div', 'readlist-title', _readlistText(item.title) || 'Untitled'));
  const meta = makeEl('div', 'readlist-meta');
  const source = _readlistText(item.source);
  meta.appendChild(makeEl('span', 'readlist-savedcard-src', _READLIST_SOURCES[source] || source));
  let rest = '';
  const authors = Array.isArray(item.authors) ? item.authors.map(_readlistText).filter((a) => a) : [];
  if (authors.length) rest += ' · ' + authors.slice(0, 3).join(', ');
  if (item.year != null && item.year !== '') rest += ' (' + _readlistText(item.year) + ')';
  if (rest) meta.appendChild(document.createTextNode(rest));
  info.appendChild(meta);
  card.appendChild(info);
  card.appendChild(catalogueButton('Open', 'readlist-open', 'Open in Norva', (btn) => _readlistOpenItem(item, btn)));
  card.appendChild(catalogueButton('♥ Remove', 'readlist-remove', 'Remove from saved', () => toggleReadingListItem(item)));
  return card;
}

function _readlistPanelBody() {
  const panel = document.getElementById('readlist-panel');
  if (!panel) return null;
  let body = document.getElementById('readlist-panel-body');
  if (body) return body;
  const head = makeEl('div', 'readlist-head');
  head.appendChild(makeEl('div', 'readlist-head-title', '★ Saved books & papers'));
  head.appendChild(catalogueButton('Clear all', 'readlist-clear', 'Remove every hearted item (library tags untouched)',
    () => showConfirm('Clear all saved items?', clearReadingList)));
  body = makeEl('div', 'readlist-panel-body');
  body.id = 'readlist-panel-body';
  panel.append(head, body);
  return body;
}

let _readlistRenderToken = 0;

async function renderReadingList() {
  const token = ++_readlistRenderToken;
  const body = _readlistPanelBody();
  if (!body) return;
  body.replaceChildren();
  const books = await _readlistWantBooks();
  if (token !== _readlistRenderToken) return;
  const saved = getReadingList().reverse();
  if (books.length) {
    body.appendChild(makeEl('div', 'readlist-section-hdr', '📌 In your library'));
    for (const b of books) body.appendChild(_readlistLibCard(b));
  }
  if (saved.length) {
    const hdr = makeEl('div', 'readlist-section-hdr' + (books.length ? ' readlist-section-next' : ''), '♡ Saved from Gutenberg & Research');
    body.appendChild(hdr);
    for (const item of saved) body.appendChild(_readlistSavedCard(item));
  }
  if (!books.length && !saved.length) {
    const note = makeEl('div', 'readlist-empty');
    note.append('Nothing saved yet. Tag library books ', makeEl('b', null, '📌 To read'), ' or hit ', makeEl('b', null, '♡'),
      ' on Gutenberg / Research cards.');
    body.appendChild(note);
  }
}
