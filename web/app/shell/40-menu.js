// The header menu: opening and closing, which rows are usable for the book
// that is open, and the rows' calls into the modules that own each action.

function toggleMenu() {
  const menu = document.getElementById('app-menu');
  if (!menu) return;
  const open = menu.classList.toggle('open');
  const btn = document.getElementById('menu-btn');
  if (btn) btn.classList.toggle('menu-open', open);
  updateMenuState();
  if (open) runLogged('menu', 'updateStorageUI', updateStorageUI);
}

function closeMenu() {
  const menu = document.getElementById('app-menu');
  if (menu) menu.classList.remove('open');
  const btn = document.getElementById('menu-btn');
  if (btn) btn.classList.remove('menu-open');
}

function _menuThemeName() {
  const theme = document.documentElement.getAttribute('data-theme') || 'light';
  return theme.charAt(0).toUpperCase() + theme.slice(1);
}

function updateMenuState() {
  const open = Boolean(state.fileName);
  const saved = state._libId != null && state._libId !== '';
  const save = document.getElementById('menu-save-lib');
  if (save) {
    save.classList.toggle('hidden', saved);
    save.classList.toggle('disabled', !open);
  }
  // Rows that are commands are usable when their command is; the bundle
  // export and the download need only an open book here.
  for (const cmd of COMMANDS) {
    const row = cmd.menu ? document.getElementById(cmd.menu) : null;
    if (row) row.classList.toggle('disabled', !commandUsable(cmd));
  }
  for (const id of ['menu-export-nrv', 'menu-download']) {
    const row = document.getElementById(id);
    if (row) row.classList.toggle('disabled', !open);
  }
  const addBtn = document.getElementById('btn-add-lib');
  if (addBtn) addBtn.classList.toggle('hidden', !(open && !saved));
  // A library id found after the book's tab was made re-keys that tab.
  runLogged('menu', 'syncOpenTabKey', syncOpenTabKey);
  const label = document.getElementById('menu-theme-label');
  if (label) label.textContent = 'Theme: ' + _menuThemeName();
}

// Setting rows stay open so that the choice can be seen.
function menuSetting(name, ...args) {
  callByName('menu', name, ...args);
}

// Action rows close the menu once their action has run.
function menuAction(name, ...args) {
  callByName('menu', name, ...args);
  closeMenu();
}

document.addEventListener('click', (e) => {
  const target = e.target;
  if (!(target instanceof Node)) return;
  const btn = document.getElementById('menu-btn');
  const menu = document.getElementById('app-menu');
  if ((btn && btn.contains(target)) || (menu && menu.contains(target))) return;
  closeMenu();
});
