// The command palette: a keyboard-first launcher over the page's commands
// (shell/55-commands.js). Its list is rebuilt from the state at every change
// of the query, so only what makes sense now is offered; a number offers a
// jump to that page.

const PALETTE_EMPTY_FIRST = 8;

// Drawn in a 14 × 14 box; an unknown key shows the note sheet.
const PALETTE_ICONS = {
  nav: 'M7 2.5v9M3.5 8L7 11.5 10.5 8',
  search: 'M6 2.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7zM8.6 8.6L12 12',
  toc: 'M2 3.5h10M2 7h7M2 10.5h4',
  view: 'M2 2.5h10v9H2zM5.5 2.5v9',
  theme: 'M7 4.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM7 1v1.5M7 11.5V13M1 7h1.5M11.5 7H13M2.8 2.8l1 1M10.2 10.2l1 1M2.8 11.2l1-1M10.2 3.8l1-1',
  font: 'M3 12L7 2l4 10M4.6 8h4.8',
  voice: 'M2 5.5h2.2L7.5 3v8L4.2 8.5H2zM9.5 5a2.5 2.5 0 0 1 0 4M11 3.5a4.5 4.5 0 0 1 0 7',
  chart: 'M3 12V7M7 12V3M11 12V9',
  bm: 'M4 2h6v10L7 9.5 4 12z',
  note: 'M3 2h6l2 2v8H3zM9 2v2h2',
  notes: 'M3 2h8v10H3zM5 5h4M5 7.5h4M5 10h2.5',
  open: 'M1.5 4h4l1 1.5h6v6h-11z',
  lib: 'M2.5 2.5v9M5 2.5v9M8 3l2.5 8.5M1.5 11.5h11',
  export: 'M7 2v7M4 6l3 3 3-3M2.5 12h9',
  dl: 'M7 2v7M4 6l3 3 3-3M2.5 12h9',
  share: 'M4 7a1.5 1.5 0 1 0 0 .01M10 3.5a1.5 1.5 0 1 0 0 .01M10 10.5a1.5 1.5 0 1 0 0 .01M5.3 6.3l3.4-2M5.3 7.7l3.4 2',
};
const PALETTE_DOTS = { hl: 'var(--gold)', 'hl-yellow': '#f0d080', 'hl-teal': '#7ecdc0', 'hl-rose': '#e89aaa', 'hl-blue': '#7aafd8' };

let _paletteResults = [];
let _paletteSel = -1;

function paletteIsOpen() {
  const box = document.getElementById('palette');
  return Boolean(box && box.classList.contains('open'));
}

// The commands for the state now, as the palette lists them.
function getPaletteCommands() {
  return COMMANDS.map((cmd) => ({
    name: cmd.name,
    group: cmd.group,
    icon: cmd.icon,
    label: commandLabel(cmd),
    sub: cmd.sub || '',
    shortcut: cmd.shortcut || '',
    action: cmd.action,
    show: commandUsable(cmd),
    command: cmd,
  }));
}

function _palettePageJump(q) {
  const n = parseInt(q, 10);
  // Page 0 does not exist: "0" and "000" offer no jump.
  if (!(n > 0)) return null;
  return {
    name: 'goToPage',
    group: 'Navigation',
    icon: 'nav',
    label: 'Go to page ' + n,
    sub: state.totalPages > 0 ? 'of ' + state.totalPages : '',
    shortcut: '',
    action: () => goToPage(n),
    show: true,
  };
}

// The results for a query (the field's text).
function paletteFilter(query) {
  const q = String(query == null ? '' : query).toLowerCase().trim();
  const all = getPaletteCommands().filter((c) => c.show);
  if (q === '') {
    const rest = all.filter((c) => c.group !== 'Share' && c.group !== 'Highlight').slice(0, PALETTE_EMPTY_FIRST);
    return [...rest, ...all.filter((c) => c.group === 'Highlight'), ...all.filter((c) => c.group === 'Share')];
  }
  if (/^\d+$/.test(q)) {
    const jump = _palettePageJump(q);
    const named = all.filter((c) => c.label.toLowerCase().includes(q) && c.action !== 'promptPage');
    return jump ? [jump, ...named] : named;
  }
  return all.filter((c) => [c.label, c.sub, c.group].some((t) => t.toLowerCase().includes(q)));
}

function _paletteEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function _paletteIcon(key) {
  const box = _paletteEl('span', 'palette-icon');
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 14 14');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('aria-hidden', 'true');
  if (PALETTE_DOTS[key]) {
    const dot = document.createElementNS('http://www.w3.org/2000/svg', 'circle');
    dot.setAttribute('cx', '7');
    dot.setAttribute('cy', '7');
    dot.setAttribute('r', '4.5');
    dot.setAttribute('fill', PALETTE_DOTS[key]);
    svg.append(dot);
  } else {
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    path.setAttribute('d', PALETTE_ICONS[key] || PALETTE_ICONS.note);
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', 'currentColor');
    path.setAttribute('stroke-width', '1.3');
    path.setAttribute('stroke-linecap', 'round');
    path.setAttribute('stroke-linejoin', 'round');
    svg.append(path);
  }
  box.append(svg);
  return box;
}

// The label as text, its first match of the query in a mark element: a
// label may come from a backup, so none of it is read as markup.
function _paletteLabel(label, q) {
  const el = _paletteEl('span', 'palette-label');
  const at = q ? label.toLowerCase().indexOf(q) : -1;
  if (at < 0) {
    el.textContent = label;
    return el;
  }
  el.append(label.slice(0, at), _paletteEl('mark', '', label.slice(at, at + q.length)), label.slice(at + q.length));
  return el;
}

function renderPaletteResults(query) {
  const box = document.getElementById('palette-results');
  if (!box) return;
  const q = String(query == null ? '' : query).toLowerCase().trim();
  _paletteResults = paletteFilter(query);
  _paletteSel = -1;
  if (!_paletteResults.length) {
    box.replaceChildren(_paletteEl('div', 'palette-empty', 'No matching commands'));
    return;
  }
  const rows = [];
  let lastHeading = null;
  _paletteResults.forEach((cmd, i) => {
    if ((q === '' || cmd.group === 'Share') && cmd.group !== lastHeading) {
      rows.push(_paletteEl('div', 'palette-group', cmd.group));
      lastHeading = cmd.group;
    }
    const item = _paletteEl('div', 'palette-item');
    item.dataset.index = String(i);
    const text = _paletteEl('span', 'palette-text');
    text.append(_paletteLabel(cmd.label, q));
    if (cmd.sub) text.append(_paletteEl('span', 'palette-sub', cmd.sub));
    item.append(_paletteIcon(cmd.icon), text);
    if (cmd.shortcut) item.append(_paletteEl('kbd', 'palette-kbd palette-shortcut', cmd.shortcut));
    item.addEventListener('mousemove', () => { if (_paletteSel !== i) setPaletteSel(i); });
    item.addEventListener('click', () => runPaletteCmd(i));
    rows.push(item);
  });
  box.replaceChildren(...rows);
  setPaletteSel(0);
}

function setPaletteSel(index) {
  if (!_paletteResults.length) return;
  _paletteSel = Math.max(0, Math.min(index, _paletteResults.length - 1));
  for (const item of document.querySelectorAll('#palette-results .palette-item')) {
    const on = Number(item.dataset.index) === _paletteSel;
    item.classList.toggle('selected', on);
    if (on) item.scrollIntoView({ block: 'nearest' });
  }
}

function runPaletteCmd(index) {
  const cmd = _paletteResults[index];
  if (!cmd) return;
  closePalette();
  if (cmd.command) runCommand(cmd.command);
  else runLogged('palette', cmd.name, cmd.action);
  if (!cmd.command || cmd.command.closes) closePalette();
}

function openPalette() {
  const input = document.getElementById('palette-input');
  for (const id of ['palette-backdrop', 'palette']) {
    const el = document.getElementById(id);
    if (el) el.classList.add('open');
  }
  if (input) {
    input.value = '';
    input.focus();
  }
  renderPaletteResults('');
}

function closePalette() {
  for (const id of ['palette-backdrop', 'palette']) {
    const el = document.getElementById(id);
    if (el) el.classList.remove('open');
  }
}

// A highlight colour or note mode waiting for a selection.
function _paletteDisarm() {
  if (!_pendingHighlightColor && !_pendingNoteMode) return false;
  _pendingHighlightColor = null;
  _pendingNoteMode = false;
  updateAnnotationBtnArmed(null);
  return true;
}

// These keys act on the palette only; the page's shortcuts never see them.
function _paletteOnKey(e) {
  const key = e.key;
  if (key === 'ArrowDown' || key === 'ArrowUp') {
    e.preventDefault();
    setPaletteSel(_paletteSel + (key === 'ArrowDown' ? 1 : -1));
  } else if (key === 'Enter') {
    e.preventDefault();
    if (_paletteResults.length && _paletteSel >= 0) runPaletteCmd(_paletteSel);
  } else if (key === 'Escape') {
    e.preventDefault();
    if (!_paletteDisarm()) closePalette();
  } else {
    return;
  }
  e.stopPropagation();
}

(function wirePalette() {
  const input = document.getElementById('palette-input');
  if (input) {
    input.addEventListener('keydown', _paletteOnKey);
    input.addEventListener('input', () => renderPaletteResults(input.value));
  }
  const backdrop = document.getElementById('palette-backdrop');
  if (backdrop) backdrop.addEventListener('click', closePalette);
})();
