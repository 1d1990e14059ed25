// Folders and reading status: two ways to file library books by hand.
// A folder is a name a record carries (`folder`); the list of names keeps the
// order they were made in and the folders that hold no book yet. A reading
// status ('want', 'reading', 'read' or null) is a field of the record too,
// set from the pill on each card and used as a filter of the Library tab.

const READ_STATUSES = ['want', 'reading', 'read'];
const READ_STATUS_META = {
  want: { icon: '📌', label: 'To read' },
  reading: { icon: '📖', label: 'Reading' },
  read: { icon: '✓', label: 'Read' },
};

// The Library tab's status filter, for the running page only.
let _readStatusFilter = null;

// --- the folder list -----------------------------------------------------------

// The names of a stored name list (folders, subjects): non-empty texts, each
// once, the first kept. Two entries of one folder would draw its section
// twice and keep a deleted folder alive.
function libNameList(list) {
  const names = [];
  for (const s of Array.isArray(list) ? list : []) if (typeof s === 'string' && s !== '' && !names.includes(s)) names.push(s);
  return names;
}

function getFolderList() {
  return libNameList(storedGet(STORED.folders));
}

function saveFolderList(list) {
  storedSet(STORED.folders, libNameList(list));
}

function _folderAdd(name) {
  const list = getFolderList();
  if (!list.includes(name)) saveFolderList(list.concat([name]));
}

function _folderQuoted(name) {
  return '"' + name + '"';
}

function libCreateFolder() {
  showInlineInput('New folder name:', 'My Folder', (name) => {
    if (!name) return;
    notify('Folder ' + _folderQuoted(name) + ' created — drag books into it or right-click a book');
    _folderAdd(name);
    renderLibrary().catch((err) => console.warn('[folders] render failed:', err));
  });
}

async function _folderRecords(name) {
  const all = await libGetAll();
  return (Array.isArray(all) ? all : []).filter((b) => b && b.id != null && b.folder === name);
}

// Every record of the folder first, then the list: a rename stopped part way
// leaves the old name in the list, so no book is left in a folder nobody
// can see. Renaming onto another folder's name merges the two; the list
// keeps that name once, where it already was.
async function doRenameFolder(oldName, newName) {
  for (const rec of await _folderRecords(oldName)) {
    rec.folder = newName;
    await libPut(rec);
  }
  const list = getFolderList();
  const at = list.indexOf(oldName);
  if (list.includes(newName)) {
    if (at >= 0) list.splice(at, 1);
  } else if (at >= 0) {
    list[at] = newName;
  } else {
    list.push(newName);
  }
  saveFolderList(list);
  await renderLibrary();
  notify('Renamed to ' + _folderQuoted(newName));
}

function libInlineRenameFolder(nameEl, oldName) {
  if (!nameEl || nameEl.querySelector('input')) return;
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'lib-folder-rename-input';
  input.value = oldName;
  let cancelled = false;
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    const typed = input.value.trim();
    const shown = cancelled || !typed ? oldName : typed;
    nameEl.textContent = shown;
    if (!cancelled && typed && typed !== oldName) {
      doRenameFolder(oldName, typed).catch((err) => console.warn('[folders] rename failed:', err));
    }
  };
  // The field's clicks stay in the field (the header would fold the
  // section) and its keys stay out of the page's shortcuts.
  input.addEventListener('click', (e) => e.stopPropagation());
  input.addEventListener('dblclick', (e) => e.stopPropagation());
  input.addEventListener('mousedown', (e) => e.stopPropagation());
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      input.blur();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      cancelled = true;
      input.blur();
    }
  });
  input.addEventListener('keyup', (e) => e.stopPropagation());
  input.addEventListener('blur', finish);
  nameEl.replaceChildren(input);
  input.focus();
  input.select();
}

function libDeleteFolder(name) {
  return showConfirm('Delete folder ' + _folderQuoted(name) + '? Books will move to Uncategorised.', async () => {
    try {
      for (const rec of await _folderRecords(name)) {
        rec.folder = null;
        await libPut(rec);
      }
      saveFolderList(getFolderList().filter((f) => f !== name));
      await renderLibrary();
      notify('Folder ' + _folderQuoted(name) + ' deleted');
    } catch (err) {
      console.warn('[folders] delete failed:', err);
    }
  });
}

async function libMoveBookToFolder(id, name) {
  const rec = await libGet(id);
  if (!rec) return;
  const folder = typeof name === 'string' && name !== '' ? name : null;
  rec.folder = folder;
  await libPut(rec);
  if (folder) _folderAdd(folder);
  await renderLibrary();
  notify(folder ? 'Moved to ' + _folderQuoted(folder) : 'Removed from folder');
}

function _folderMove(id, name) {
  libMoveBookToFolder(id, name).catch((err) => console.warn('[folders] move failed:', err));
}

// --- the folder menu -------------------------------------------------------------

function _folderCloseMenu() {
  document.querySelectorAll('.move-to-folder-menu').forEach((m) => m.remove());
}

function _folderMenuItem(text, className, onChoose) {
  const item = makeEl('div', className, text);
  item.addEventListener('click', (e) => {
    e.stopPropagation();
    _folderCloseMenu();
    onChoose();
  });
  return item;
}

function showMoveToFolderMenu(id, x, y) {
  _folderCloseMenu();
  const menu = makeEl('div', 'move-to-folder-menu');
  menu.style.left = Math.max(0, Math.min(x, window.innerWidth - 180)) + 'px';
  menu.style.top = Math.max(0, Math.min(y, window.innerHeight - 200)) + 'px';
  menu.appendChild(makeEl('div', 'move-folder-label', 'Move to folder'));
  for (const name of getFolderList()) {
    menu.appendChild(_folderMenuItem('📁 ' + name, 'move-folder-item', () => _folderMove(id, name)));
  }
  menu.appendChild(makeEl('div', 'move-folder-sep'));
  menu.appendChild(_folderMenuItem('New folder…', 'move-folder-item', () => {
    showInlineInput('New folder name:', '', (name) => {
      if (name) _folderMove(id, name);
    });
  }));
  menu.appendChild(_folderMenuItem('No folder', 'move-folder-item move-folder-none', () => _folderMove(id, null)));
  menu.addEventListener('click', (e) => e.stopPropagation());
  document.body.appendChild(menu);
  setTimeout(() => document.addEventListener('click', _folderCloseMenu, { once: true }), 10);
}

// Cards carry their library id as drag data of type 'bookId'; a drop on a
// section files the book under the section's name. The drop is stopped here
// so the page's file intake never sees it.
function makeFolderDropTarget(section, name) {
  if (!section) return;
  const area = () => section.querySelector('.lib-grid, .lib-list') || section;
  section.addEventListener('dragover', (e) => {
    e.preventDefault();
    area().classList.add('folder-drag-target');
  });
  section.addEventListener('dragleave', (e) => {
    if (e.relatedTarget instanceof Node && section.contains(e.relatedTarget)) return;
    area().classList.remove('folder-drag-target');
  });
  section.addEventListener('drop', (e) => {
    e.preventDefault();
    e.stopPropagation();
    area().classList.remove('folder-drag-target');
    const id = e.dataTransfer ? e.dataTransfer.getData('bookId') : '';
    if (id) _folderMove(id, name);
  });
}

// --- reading status ----------------------------------------------------------------

function _statusValue(v) {
  return READ_STATUSES.includes(v) ? v : null;
}

function buildStatusPill(book) {
  const status = _statusValue(book && book.readStatus);
  const meta = status ? READ_STATUS_META[status] : null;
  const pill = makeEl('button', 'lib-status-pill lib-status-' + (status || 'none'),
    meta ? meta.icon + ' ' + meta.label : '+ Tag');
  pill.type = 'button';
  pill.title = 'Reading status — click to choose';
  pill.dataset.bookId = String(book && book.id != null ? book.id : '');
  pill.addEventListener('click', (e) => {
    e.stopPropagation();
    openReadStatusMenu(pill.dataset.bookId, e);
  });
  return pill;
}

function _statusCloseMenus() {
  document.querySelectorAll('.lib-status-menu').forEach((m) => m.remove());
}

async function _statusChoose(id, value) {
  try {
    const rec = await libGet(id);
    if (!rec) return;
    rec.readStatus = value;
    await libPut(rec);
    await renderLibrary();
    await updateReadlistCount();
    notify(value ? 'Tagged: ' + READ_STATUS_META[value].label : 'Tag removed');
  } catch (err) {
    console.warn('setReadStatus failed:', err);
  }
}

async function openReadStatusMenu(id, event) {
  try {
    if (event && typeof event.preventDefault === 'function') event.preventDefault();
    _statusCloseMenus();
    const anchor = event && event.currentTarget instanceof Element ? event.currentTarget
      : event && event.target instanceof Element ? event.target.closest('.lib-status-pill') : null;
    if (!anchor) return;
    const rect = anchor.getBoundingClientRect();
    const rec = await libGet(id);
    if (!rec) return;
    const current = _statusValue(rec.readStatus);
    const menu = makeEl('div', 'lib-status-menu');
    menu.style.top = rect.bottom + 4 + 'px';
    menu.style.left = rect.left + 'px';
    const items = [[null, '○', 'No tag']].concat(READ_STATUSES.map((s) => [s, READ_STATUS_META[s].icon, READ_STATUS_META[s].label]));
    let closeAll = () => {};
    for (const [value, icon, label] of items) {
      const item = makeEl('div', 'lib-status-menu-item' + (value === current ? ' active' : ''), icon + '  ' + label);
      item.addEventListener('click', (e) => {
        e.stopPropagation();
        closeAll();
        _statusChoose(id, value);
      });
      menu.appendChild(item);
    }
    document.body.appendChild(menu);
    const onClick = (e) => {
      if (!menu.contains(e.target)) closeAll();
    };
    const onKey = (e) => {
      if (e.key === 'Escape') closeAll();
    };
    closeAll = () => {
      menu.remove();
      document.removeEventListener('click', onClick, true);
      document.removeEventListener('keydown', onKey, true);
    };
    setTimeout(() => {
      if (!menu.isConnected) return;
      document.addEventListener('click', onClick, true);
      document.addEventListener('keydown', onKey, true);
    }, 0);
  } catch (err) {
    console.warn('openReadStatusMenu failed:', err);
  }
}

function getReadStatusFilter() {
  return _readStatusFilter;
}

function setStatusFilter(status, btn) {
  _readStatusFilter = _statusValue(status);
  const bar = document.getElementById('lib-status-filter');
  if (bar) bar.querySelectorAll('.lib-status-fbtn').forEach((b) => b.classList.remove('active'));
  const pressed = btn || document.getElementById('lib-status-fbtn-all');
  if (pressed) pressed.classList.add('active');
  renderLibrary().catch((err) => console.warn('[status] render failed:', err));
}

function renderLibStatusFilter() {
  const bar = document.getElementById('lib-status-filter');
  if (!bar || bar.dataset.built) return;
  bar.dataset.built = '1';
  const buttons = [[null, 'all', 'All']].concat(READ_STATUSES.map((s) => [s, s, READ_STATUS_META[s].icon + ' ' + READ_STATUS_META[s].label]));
  for (const [value, suffix, caption] of buttons) {
    const btn = makeEl('button', 'lib-status-fbtn' + (value === _readStatusFilter ? ' active' : ''), caption);
    btn.type = 'button';
    btn.id = 'lib-status-fbtn-' + suffix;
    btn.addEventListener('click', () => setStatusFilter(value, btn));
    bar.appendChild(btn);
  }
}
