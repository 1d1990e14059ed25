// The Library tab's pieces: a section per folder or guessed theme, the grid
// card and the list row of one book. Records come from backups, cloud pulls
// and bundles and may carry any text, so every value goes in as text, ids
// stay bound values or data attributes, and an image source is set as a
// property and only when it is a picture the page holds itself.

const THEME_FOLDER_CLASS = {
  'War & Conflict': 'lib-folder-war',
  'Love & Desire': 'lib-folder-love',
  'Nature & Environment': 'lib-folder-nature',
  'Death & Mortality': 'lib-folder-death',
  'Power & Authority': 'lib-folder-power',
  'Religion & Faith': 'lib-folder-faith',
  'Society & Class': 'lib-folder-society',
  'Knowledge & Truth': 'lib-folder-death',
  'Freedom & Oppression': 'lib-folder-power',
  'Identity & Self': 'lib-folder-society',
  'Time & Memory': 'lib-folder-nature',
  'Technology & Progress': 'lib-folder-other',
  'Family & Kinship': 'lib-folder-love',
  'Fear & Anxiety': 'lib-folder-fear',
};

// The reader's own type words; anything else a record carries is shown as a
// plain "FILE" and never becomes part of a class name.
const LIB_TYPE_WORDS = ['pdf', 'epub', 'txt', 'docx', 'mobi', 'fb2', 'cbz', 'html', 'md'];

function libTypeWord(fileType) {
  if (fileType === undefined || fileType === null || fileType === '') return 'pdf';
  const t = String(fileType).toLowerCase();
  return LIB_TYPE_WORDS.includes(t) ? t : null;
}

function _libTypeBadge(fileType, className) {
  const word = libTypeWord(fileType);
  const badge = _libEl('span', className + (word ? ' lib-badge-' + word : ''), word ? word.toUpperCase() : 'FILE');
  return badge;
}

// Only pictures held in the page itself: a remote address in a record would
// make the web view fetch it on every render, outside the host's client.
function libSafeCover(src) {
  return typeof src === 'string' && /^data:image\/(jpeg|png|gif|webp|avif);/i.test(src) ? src : null;
}

function libProgressPct(book) {
  const total = Number(book.totalPages);
  if (!(total > 0)) return 0;
  return Math.round((100 * (Number(book.lastPage) || 0)) / total);
}

// The cover a card shows: the user's own first, then by the cover style
// (grid cards and list rows alike).
function libCardCover(book) {
  const custom = libSafeCover(book.customCover);
  if (custom) return custom;
  if (_coverMode === 'art') return generateColorCover(book);
  return libSafeCover(book.cover);
}

// Stored covers the library view's read left out, read for the cards drawn:
// one read for all the cards one batch queues.
let _libCoverQueue = [];
let _libCoverRead = Promise.resolve();

// Settles once the covers queued so far are in their cards.
function libCoversRead() {
  return _libCoverRead;
}

async function _libFetchCovers() {
  const queue = _libCoverQueue;
  _libCoverQueue = [];
  let covers;
  try {
    covers = await libGetCovers(queue.map((q) => q.id));
  } catch (err) {
    console.warn('[library] covers unreadable:', err);
    return;
  }
  for (const { slot, id, className } of queue) {
    const src = libSafeCover(covers.get(id));
    if (src && slot.isConnected) slot.replaceWith(_libCoverImage(src, className));
  }
}

// The picture of a card's cover box, or its placeholder; a stored cover
// that the read left out replaces the placeholder once it is read.
function _libCoverSlot(book, className) {
  const src = libCardCover(book);
  if (src) return _libCoverImage(src, className);
  const slot = _libCoverPlaceholder();
  if (book._coverOmitted === true && _coverMode !== 'art') {
    if (!_libCoverQueue.length) _libCoverRead = Promise.resolve().then(_libFetchCovers);
    _libCoverQueue.push({ slot, id: book.id, className });
  }
  return slot;
}

function _libEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = String(text);
  return el;
}

// A control inside a card: its click does not open the book.
function _libBtn(className, text, title, onClick) {
  const btn = _libEl('button', className, text);
  btn.type = 'button';
  if (title) btn.title = title;
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick(btn, e);
  });
  return btn;
}

function _libCoverImage(src, className) {
  const img = document.createElement('img');
  img.className = className;
  img.alt = '';
  img.loading = 'lazy';
  img.decoding = 'async';
  img.src = src;
  return img;
}

function _libCoverPlaceholder() {
  const ph = _libEl('div', 'lib-cover-ph');
  for (let i = 0; i < 3; i++) ph.appendChild(_libEl('span', 'lib-cover-spine'));
  return ph;
}

function _libStorageBadge(book) {
  if (book.needsReopen) {
    return _sessionFileCache.has(book.id)
      ? _libEl('span', 'lib-store-badge lib-store-session', '✓ SESSION')
      : _libEl('span', 'lib-store-badge lib-store-select', '📂 SELECT FILE');
  }
  return _libEl('span', 'lib-store-badge lib-store-saved', '💾 SAVED');
}

function _libStorageRow(book, className, labels) {
  const row = _libEl('div', className);
  const file = _libBtn('lib-store-btn', labels[0], labels[1], (btn) => libChangeStorage(book.id, 'local', btn));
  const loc = _libBtn('lib-store-btn', labels[2], labels[3], (btn) => libChangeStorage(book.id, 'locate', btn));
  file.classList.toggle('active', !book.needsReopen);
  loc.classList.toggle('active', Boolean(book.needsReopen));
  row.append(file, loc);
  return row;
}

function _libStatusPill(book) {
  let pill = buildStatusPill(book);
  // The pill's owner may answer its markup, which it builds escaped.
  if (typeof pill === 'string') {
    const tpl = document.createElement('template');
    tpl.innerHTML = pill;
    pill = tpl.content.firstElementChild;
  }
  if (!(pill instanceof Node)) return null;
  pill.addEventListener('click', (e) => e.stopPropagation());
  return pill;
}

function buildGridCard(book) {
  const id = book.id;
  const pct = libProgressPct(book);
  const card = _libEl('div', 'lib-card');
  card.dataset.bookId = String(id);
  card.title = book.needsReopen ? 'Click to open — you\'ll be asked to select the file' : String(book.title || book.name || '');

  const cover = _libEl('div', 'lib-card-cover');
  cover.appendChild(_libCoverSlot(book, 'lib-cover-img'));
  const badges = _libEl('div', 'lib-card-badges');
  if (book._fromNrv) {
    const shared = _libEl('span', 'lib-badge lib-badge-shared', 'SHARED');
    shared.title = 'Received via .nrv bundle from ' + (book._nrvSource || 'shared');
    badges.appendChild(shared);
  }
  badges.appendChild(_libTypeBadge(book.fileType, 'lib-badge'));
  cover.appendChild(badges);
  cover.appendChild(_libStorageBadge(book));
  const actions = _libEl('div', 'lib-card-actions');
  actions.appendChild(_libBtn('lib-card-del', '✕', 'Remove', () => deleteFromLibrary(id)));
  actions.appendChild(_libBtn('lib-card-cam', '📷', book.customCover ? 'Replace / remove custom cover' : 'Upload a custom cover',
    () => libEditCustomCover(id)));
  cover.appendChild(actions);
  card.appendChild(cover);

  const info = _libEl('div', 'lib-card-info');
  const title = _libEl('div', 'lib-card-title', book.title || book.name || '');
  title.title = String(book.title || book.name || '');
  info.appendChild(title);
  info.appendChild(_libEl('div', 'lib-card-meta', timeAgo(book.lastOpened)));
  const bar = _libEl('div', 'lib-progress');
  const fill = _libEl('div', 'lib-progress-fill');
  fill.style.width = Math.max(0, Math.min(100, pct)) + '%';
  bar.appendChild(fill);
  info.appendChild(bar);
  info.appendChild(_libEl('div', 'lib-card-pct', pct > 0 ? pct + '% read' : 'not started'));
  const pill = _libStatusPill(book);
  if (pill) info.appendChild(pill);
  const chips = _libEl('div', 'lib-card-subjects');
  for (const subject of Array.isArray(book.subjects) ? book.subjects : []) {
    if (typeof subject !== 'string') continue;
    chips.appendChild(_libBtn('lib-subject-chip', subject, null, () => setSubjectFilter(subject)));
  }
  chips.appendChild(_libBtn('lib-subject-chip lib-subject-add', '+ subject', 'Add subject tag',
    () => runLogged('library', 'addSubjectToBook', addSubjectToBook, id)));
  info.appendChild(chips);
  card.appendChild(info);
  card.appendChild(_libStorageRow(book, 'lib-card-storage', ['File', 'Store full file in browser', 'Location', 'Save location only']));

  card.addEventListener('click', () => openFromLibrary(id));
  card.draggable = true;
  card.addEventListener('dragstart', (e) => {
    if (e.dataTransfer) e.dataTransfer.setData('bookId', String(id));
    card.classList.add('dragging');
  });
  card.addEventListener('dragend', () => card.classList.remove('dragging'));
  card.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    showMoveToFolderMenu(id, e.clientX, e.clientY);
  });
  return card;
}

function _libSizeText(size) {
  return ((Number(size) || 0) / 1048576).toFixed(1) + ' MB';
}

function buildListItem(book) {
  const id = book.id;
  const pct = libProgressPct(book);
  const row = _libEl('div', 'lib-list-item');
  row.dataset.bookId = String(id);

  const coverBox = _libEl('div', 'lib-list-cover');
  coverBox.appendChild(_libCoverSlot(book, 'lib-cover-img'));
  row.appendChild(coverBox);

  const body = _libEl('div', 'lib-list-body');
  const title = _libEl('div', 'lib-list-title', book.title || book.name || '');
  title.title = String(book.title || book.name || '');
  body.appendChild(title);
  let meta = timeAgo(book.lastOpened) + ' · ' + _libSizeText(book.size);
  const words = Number(book.wordCount) || 0;
  if (words) meta += ' · ' + words.toLocaleString() + ' words';
  body.appendChild(_libEl('div', 'lib-list-meta', meta));
  const pill = _libStatusPill(book);
  if (pill) body.appendChild(pill);
  row.appendChild(body);

  row.appendChild(_libTypeBadge(book.fileType, 'lib-list-badge'));
  const progress = _libEl('div', 'lib-list-progress');
  progress.appendChild(_libEl('div', 'lib-list-pct', pct > 0 ? pct + '%' : '—'));
  const bar = _libEl('div', 'lib-list-bar');
  const fill = _libEl('div', 'lib-progress-fill');
  fill.style.width = Math.max(0, Math.min(100, pct)) + '%';
  bar.appendChild(fill);
  progress.appendChild(bar);
  row.appendChild(progress);
  row.appendChild(_libStorageRow(book, 'lib-list-storage', ['File', 'Store file', 'Loc.', 'Location only']));
  row.appendChild(_libBtn('lib-list-del', '✕', 'Remove', () => deleteFromLibrary(id)));
  row.addEventListener('click', () => openFromLibrary(id));
  return row;
}

function _libFolderIcon() {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('class', 'lib-folder-icon');
  svg.setAttribute('viewBox', '0 0 32 26');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  path.setAttribute('d', 'M2 5a3 3 0 0 1 3-3h7l3 3h12a3 3 0 0 1 3 3v13a3 3 0 0 1-3 3H5a3 3 0 0 1-3-3z');
  svg.appendChild(path);
  return svg;
}

function buildSection(name, books, isFolder) {
  const section = _libEl('div', 'lib-section fadein');
  const colour = Object.prototype.hasOwnProperty.call(THEME_FOLDER_CLASS, name) ? THEME_FOLDER_CLASS[name] : 'lib-folder-other';
  const header = _libEl('div', 'lib-section-header ' + colour);
  header.appendChild(_libFolderIcon());
  const label = _libEl('span', 'lib-section-name', name);
  header.appendChild(label);
  header.appendChild(_libEl('span', 'lib-section-count', String(books.length)));

  const userFolder = Boolean(isFolder) || (books.length > 0 && books[0].folder === name);
  if (userFolder) {
    header.classList.add('lib-section-folder');
    label.title = 'Double-click to rename';
    label.addEventListener('dblclick', (e) => {
      e.stopPropagation();
      libInlineRenameFolder(label, name);
    });
    header.appendChild(_libEl('span', 'lib-rename-hint', 'double-click to rename'));
    header.appendChild(_libBtn('lib-folder-btn lib-folder-rename', '✎', 'Rename folder (or double-click name)',
      () => libInlineRenameFolder(label, name)));
    header.appendChild(_libBtn('lib-folder-btn lib-folder-delete', '🗑', 'Delete folder (books stay)',
      () => libDeleteFolder(name)));
  }
  header.appendChild(_libEl('span', 'lib-section-chevron', '▾'));
  header.addEventListener('click', () => section.classList.toggle('collapsed'));
  section.appendChild(header);

  const body = _libEl('div', _libView === 'list' ? 'lib-list' : 'lib-grid');
  if (books.length) {
    libFeedCards(section, body, books);
  } else {
    body.appendChild(_libEl('div', 'lib-folder-empty-hint', 'Empty — drag a book here, or right-click a book → Move to folder.'));
    section.appendChild(body);
  }
  makeFolderDropTarget(section, name);
  return section;
}
