// The reader's typography and theme: the drawer under "Aa" (family, size,
// line height, column width, theme) and the menu's theme cycle. Each change
// is stored and re-styles the open book at once; the views read the values
// from the state when they draw, through element style properties.

const THEMES = ['light', 'sepia', 'dark'];
const TYPE_THEME_RERENDER_MS = 30;
const TYPE_EPUB_REDISPLAY_MS = 50;
const TYPE_CHART_MS = 50;
const MSG_PDF_FONT = 'Font family applies to EPUB / DOCX / TXT only — PDF text is part of the page image';

function _typeSetText(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

function _typeMark(selector, el) {
  if (!el) return;
  document.querySelectorAll(selector).forEach((o) => o.classList.toggle('active', o === el));
}

// The open book drawn again in its new style: an EPUB gets its sheet
// again, a text-viewer book its current page (its page count stays).
function _typeRestyle() {
  if (state.fileType === 'epub' && state.epubRendition) {
    runLogged('typography', 'applyEpubStyles', applyEpubStyles, state.epubRendition);
  } else if (isTextViewerType(state.fileType) && state.totalPages > 0) {
    runLogged('typography', 'renderTxtPage', renderTxtPage, state.currentPage);
  }
}

// Stores a setting that passed its row's check; a value the check refuses
// changes nothing. Answers the checked value, or undefined.
function _typeStore(row, value) {
  const checked = row.check(value);
  if (checked === undefined) return undefined;
  storedSet(row, checked);
  return checked;
}

function setFont(family, el) {
  if (state.fileType === 'pdf') {
    notify(MSG_PDF_FONT);
    return;
  }
  const v = _typeStore(STORED.fontFamily, family);
  if (v === undefined) return;
  state.fontFamily = v;
  _typeMark('.font-opt', el);
  _typeRestyle();
}

// A number setting: stored when its check passes, shown beside its slider
// and applied to the open book.
function _typeSetNumber(row, field, valId, value, show) {
  const n = _typeStore(row, value);
  if (n === undefined) return;
  state[field] = Number(n);
  _typeSetText(valId, show(state[field]));
  _typeRestyle();
}

function setFontSize(v) {
  _typeSetNumber(STORED.fontSize, 'fontSize', 'fs-val', v, (n) => n + 'px');
}

function setLineHeight(v) {
  _typeSetNumber(STORED.lineHeight, 'lineHeight', 'lh-val', Math.round(Number(v) * 10) / 10, (n) => n.toFixed(1));
}

function setMaxWidth(v) {
  _typeSetNumber(STORED.maxWidth, 'maxWidth', 'mw-val', v, (n) => n + 'px');
}

function setTheme(theme, el) {
  const v = _typeStore(STORED.theme, theme);
  if (v === undefined) return;
  state.theme = v;
  document.documentElement.setAttribute('data-theme', v === 'light' ? '' : v);
  _typeMark('.theme-opt', el);
  const rendition = state.fileType === 'epub' ? state.epubRendition : null;
  if (rendition) {
    runLogged('typography', 'applyEpubStyles', applyEpubStyles, rendition);
    // Shown again so the new colours reach the section on screen now.
    setTimeout(() => {
      if (state.epubRendition !== rendition) return;
      runLogged('typography', 'redisplay', () => {
        const loc = rendition.currentLocation();
        const at = loc && loc.start && loc.start.cfi;
        if (at) return rendition.display(at);
        return undefined;
      });
    }, TYPE_EPUB_REDISPLAY_MS);
  } else if (isTextViewerType(state.fileType)) {
    setTimeout(() => {
      if (isTextViewerType(state.fileType) && state.totalPages > 0) {
        runLogged('typography', 'renderTxtPage', renderTxtPage, state.currentPage);
      }
    }, TYPE_THEME_RERENDER_MS);
  }
  if (state.nlp) setTimeout(() => runLogged('typography', 'renderChapterChart', renderChapterChart), TYPE_CHART_MS);
}

function cycleThemeFromMenu() {
  const current = document.documentElement.getAttribute('data-theme') || 'light';
  const next = THEMES[(THEMES.indexOf(current) + 1) % THEMES.length];
  setTheme(next, document.querySelector('.theme-opt[data-theme="' + next + '"]'));
  updateMenuState();
}

// The drawer's controls show the values in use when it opens.
function _typeSyncDrawer() {
  const set = (id, v) => {
    const el = document.getElementById(id);
    if (el) el.value = String(v);
  };
  set('fs-slider', state.fontSize);
  set('lh-slider', state.lineHeight);
  set('mw-slider', state.maxWidth);
  _typeSetText('fs-val', state.fontSize + 'px');
  _typeSetText('lh-val', Number(state.lineHeight).toFixed(1));
  _typeSetText('mw-val', state.maxWidth + 'px');
  _typeMark('.font-opt', document.querySelector('.font-opt[data-family="' + state.fontFamily + '"]'));
  _typeMark('.theme-opt', document.querySelector('.theme-opt[data-theme="' + state.theme + '"]'));
}

function toggleTypeDrawer() {
  const drawer = document.getElementById('type-drawer');
  if (!drawer) return;
  if (drawer.classList.toggle('open')) _typeSyncDrawer();
}

// A click outside the drawer closes it, unless it is on a toolbar button.
document.addEventListener('click', (e) => {
  const drawer = document.getElementById('type-drawer');
  const target = e.target;
  if (!drawer || !drawer.classList.contains('open') || !(target instanceof Element)) return;
  if (drawer.contains(target) || target.closest('.tbtn')) return;
  drawer.classList.remove('open');
});
