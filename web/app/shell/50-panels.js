// The two side columns and the analysis panel's tabs. On a narrow window
// the panel is an overlay whose state lives only in its class, so widening
// the window again shows the panel as state.panelOpen says.

const PANEL_TABS = ['overview', 'themes', 'words', 'entities', 'notes'];
const NARROW_WINDOW = '(max-width: 900px)';

function _panelsChartLater(ms) {
  setTimeout(() => renderChapterChart(), ms);
}

function toggleSidebar() {
  state.sidebarOpen = !state.sidebarOpen;
  const sidebar = document.getElementById('sidebar');
  if (sidebar) sidebar.classList.toggle('collapsed', !state.sidebarOpen);
  const btn = document.getElementById('hamburger-btn');
  if (btn) {
    btn.setAttribute('aria-pressed', state.sidebarOpen ? 'true' : 'false');
    btn.classList.toggle('active', state.sidebarOpen);
  }
}

function togglePanel() {
  const panel = document.getElementById('panel');
  if (window.matchMedia(NARROW_WINDOW).matches) {
    if (panel) panel.classList.toggle('panel-mobile-open');
    return;
  }
  state.panelOpen = !state.panelOpen;
  if (panel) panel.classList.toggle('collapsed', !state.panelOpen);
  // The chart is drawn at the panel's width, which it has again only once
  // the column has reopened.
  if (state.panelOpen && state.nlp) _panelsChartLater(100);
}

function switchPTab(name, tabEl) {
  for (const tab of PANEL_TABS) {
    const body = document.getElementById('ptab-' + tab);
    if (body) body.style.display = 'none';
  }
  const tabs = Array.from(document.querySelectorAll('.ptab'));
  tabs.forEach((t) => t.classList.remove('active'));

  const index = PANEL_TABS.indexOf(name);
  const body = index === -1 ? null : document.getElementById('ptab-' + name);
  if (body) body.style.display = '';
  // Called without its tab (from another module), the tab of that name is
  // marked, so the tab row never shows another tab as current.
  const mark = tabEl || (index === -1 ? null : tabs[index]);
  if (mark) mark.classList.add('active');
  if (index === -1) return;

  if (name === 'overview' && state.nlp) _panelsChartLater(50);
  else if (name === 'themes' && state.nlp) renderThemesPanel();
  else if (name === 'notes') runLogged('panels', 'renderNotesPanel', renderNotesPanel);
}
