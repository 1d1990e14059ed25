// The strip of open-book tabs: one tab per book opened in this page, in the
// order first opened, kept across restarts for the books in the library.

let _openTabs = [];
let _activeTabId = null;
// The open the active tab was made for, and its key then: a book is keyed
// once per open, so a library id found after the tab was made re-keys that
// tab instead of adding a second one.
let _tabOpen = { seq: -1, id: null };

function _tabStore() {
  storedSet(STORED.openTabs, _openTabs);
}

// The open book's tab key: its library id, else the library-id form of its
// file name and size.
function currentBookKey() {
  if (state._libId != null && state._libId !== '') return String(state._libId);
  if (!state.fileName) return null;
  const size = state.currentFile && Number.isFinite(state.currentFile.size)
    ? state.currentFile.size
    : (state.currentAB ? byteLengthOf(state.currentAB) : 0);
  return bookId(state.fileName, size);
}

function _tabTitle() {
  return state.bookTitle || cleanFileName(state.fileName);
}

function registerOpenTab() {
  const key = currentBookKey();
  if (!state.fileName || !key) return;
  let tab = null;
  if (_tabOpen.seq === state._openSeq) tab = _openTabs.find((t) => t.id === _tabOpen.id) || null;
  if (tab && tab.id !== key) {
    // The library id arrived after the tab was made: that tab takes it, and
    // an older tab of the same book goes.
    _openTabs = _openTabs.filter((t) => t === tab || t.id !== key);
    tab.id = key;
  }
  if (!tab) tab = _openTabs.find((t) => t.id === key) || null;
  if (!tab) {
    tab = { id: key, title: '', fileType: '' };
    _openTabs.push(tab);
  }
  tab.title = _tabTitle();
  tab.fileType = state.fileType || '';
  _activeTabId = key;
  _tabOpen = { seq: state._openSeq, id: key };
  if (state.currentFile) _sessionFileCache.set(key, { file: state.currentFile, ab: state.currentAB });
  _tabStore();
  renderTabStrip();
}

// The menu refresh follows every change of the open book's library id.
function syncOpenTabKey() {
  if (_tabOpen.seq !== state._openSeq || !state.fileName) return;
  if (currentBookKey() !== _tabOpen.id) registerOpenTab();
}

function renderTabStrip() {
  const strip = document.getElementById('tab-strip');
  if (!strip) return;
  if (_openTabs.length < 2) {
    strip.classList.add('hidden');
    strip.replaceChildren();
    return;
  }
  const rows = _openTabs.map((tab) => {
    const el = document.createElement('div');
    el.className = 'nv-tab' + (tab.id === _activeTabId ? ' active' : '');
    el.title = tab.title;
    const type = document.createElement('span');
    type.className = 'nv-tab-type';
    type.textContent = String(tab.fileType || '').toUpperCase();
    const name = document.createElement('span');
    name.className = 'nv-tab-name';
    name.textContent = tab.title;
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'nv-tab-close';
    close.title = 'Close tab';
    close.textContent = '×';
    const id = tab.id;
    close.addEventListener('click', (e) => {
      e.stopPropagation();
      closeTab(id);
    });
    el.addEventListener('click', () => switchToTab(id));
    el.append(type, name, close);
    return el;
  });
  strip.replaceChildren(...rows);
  strip.classList.remove('hidden');
}

async function switchToTab(id) {
  if (id === _activeTabId && state.fileName) return;
  let rec;
  try { rec = await libGet(id); } catch (_) { rec = null; }
  if (rec) {
    openFromLibrary(id);
    return;
  }
  const cached = _sessionFileCache.get(id);
  if (cached && cached.file) {
    loadFile(cached.file);
    return;
  }
  notify('Could not reopen this tab — please open the book again');
  closeTab(id);
}

function clearReaderToEmpty() {
  showNoBook();
  showReaderMode('empty');
  const canvas = document.getElementById('canvas-area');
  if (canvas) canvas.querySelectorAll('.pdf-page-wrap').forEach((el) => el.remove());
}

function closeTab(id) {
  const at = _openTabs.findIndex((t) => t.id === id);
  if (at < 0) return;
  _openTabs.splice(at, 1);
  _tabStore();
  if (id === _activeTabId) {
    const next = _openTabs[at] || _openTabs[at - 1] || null;
    if (next) {
      renderTabStrip();
      switchToTab(next.id);
    } else {
      _activeTabId = null;
      _tabOpen = { seq: -1, id: null };
      clearReaderToEmpty();
    }
  }
  renderTabStrip();
}

async function loadTabsFromStorage() {
  const stored = storedGet(STORED.openTabs).filter((t) => t && typeof t.id === 'string');
  let kept = stored;
  try {
    const ids = new Set((await libGetAll()).map((r) => r && r.id));
    kept = stored.filter((t) => ids.has(t.id));
  } catch (err) {
    console.warn('[tabs] library not read:', err);
  }
  // A book opened while the list was read keeps its tab, after the others.
  const opened = _openTabs.filter((t) => !kept.some((k) => k.id === t.id));
  _openTabs = [...kept, ...opened];
  if (_openTabs.length !== stored.length || opened.length) _tabStore();
  renderTabStrip();
}
