// Tags on highlights: short lower-case words, kept in each highlight's
// `tags`, and a sorted list of every tag ever used for suggestions. The
// floating prompt shows the target highlight's tags as chips and suggests
// tags already in use.
//
// Tags also arrive from backups and shared bundles, in any shape: they are
// put in the page as text only, and normalised whenever they are used again
// (suggested, compared, stored).

const TAG_SUGGEST_MAX = 8;

// Id of the highlight the prompt works on; null while it is closed.
let _tagTargetId = null;

function normalizeTag(text) {
  if (typeof text !== 'string') return '';
  return text.trim().toLowerCase().replace(/[^a-z0-9_#-]/g, '');
}

function getAllTags() {
  const all = new Set();
  const add = (t) => {
    const tag = normalizeTag(t);
    if (tag) all.add(tag);
  };
  for (const h of state.highlights) if (h && Array.isArray(h.tags)) h.tags.forEach(add);
  storedGet(STORED.allTags).forEach(add);
  return Array.from(all).sort();
}

function persistAllTags() {
  storedSet(STORED.allTags, getAllTags());
}

function _tagTarget() {
  return _tagTargetId === null ? null : _hlRecordById(String(_tagTargetId));
}

function _tagOwn(rec) {
  return rec && Array.isArray(rec.tags) ? rec.tags.filter((t) => typeof t === 'string' && t) : [];
}

function _tagInput() {
  return document.getElementById('tag-input');
}

function _tagResetInput() {
  const input = _tagInput();
  if (input) input.value = '';
  renderTagSuggestions('');
}

function addTagToHighlight(hlId, tag) {
  const rec = _hlRecordById(String(hlId));
  const clean = normalizeTag(tag);
  if (!rec || !clean) return;
  if (!Array.isArray(rec.tags)) rec.tags = [];
  if (rec.tags.some((t) => normalizeTag(t) === clean)) return;
  rec.tags.push(clean);
  persist();
  persistAllTags();
  renderTagChips();
  renderNotesPanel();
}

function removeTagFromHighlight(hlId, tag) {
  const rec = _hlRecordById(String(hlId));
  if (!rec || !Array.isArray(rec.tags)) return;
  rec.tags = rec.tags.filter((t) => t !== tag);
  persist();
  renderTagChips();
  renderNotesPanel();
}

function addTagFromInput() {
  const input = _tagInput();
  const tag = normalizeTag(input ? input.value : '');
  if (!tag || _tagTargetId === null) return;
  addTagToHighlight(_tagTargetId, tag);
  _tagResetInput();
}

function renderTagChips() {
  const row = document.getElementById('tag-chips');
  if (!row) return;
  const tags = _tagOwn(_tagTarget());
  if (!tags.length) {
    row.replaceChildren(makeEl('span', 'tag-chips-empty', 'No tags yet'));
    return;
  }
  const target = _tagTargetId;
  row.replaceChildren(...tags.map((tag) => {
    const chip = makeEl('span', 'tag-chip', '#' + tag);
    const del = makeEl('button', 'tag-chip-del', '×');
    del.type = 'button';
    del.setAttribute('aria-label', 'Remove tag');
    del.addEventListener('click', () => removeTagFromHighlight(target, tag));
    chip.appendChild(del);
    return chip;
  }));
}

function renderTagSuggestions(query) {
  const row = document.getElementById('tag-autocomplete');
  if (!row) return;
  const own = new Set(_tagOwn(_tagTarget()).map(normalizeTag));
  const q = String(query == null ? '' : query).toLowerCase();
  const tags = getAllTags().filter((t) => !own.has(t) && (!q || t.includes(q))).slice(0, TAG_SUGGEST_MAX);
  row.replaceChildren(...tags.map((tag) => {
    const btn = makeEl('button', 'tag-suggest', '#' + tag);
    btn.type = 'button';
    btn.addEventListener('click', () => {
      if (_tagTargetId !== null) addTagToHighlight(_tagTargetId, tag);
      _tagResetInput();
    });
    return btn;
  }));
}

function showTagPrompt(hlId) {
  _tagTargetId = hlId;
  const prompt = document.getElementById('tag-prompt');
  if (!prompt) return;
  prompt.hidden = false;
  renderTagChips();
  _tagResetInput();
  const input = _tagInput();
  if (input) input.focus();
}

function dismissTagPrompt() {
  const prompt = document.getElementById('tag-prompt');
  if (prompt) prompt.hidden = true;
  _tagTargetId = null;
  setTimeout(() => runLogged('tags', 'reapplyEpubHighlights', reapplyEpubHighlights), 50);
  renderNotesPanel();
}

// Enter adds, Escape closes; neither reaches the page's own keys.
function _tagOnKeydown(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    e.stopPropagation();
    addTagFromInput();
  } else if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    dismissTagPrompt();
  }
}

if (_tagInput()) _tagInput().addEventListener('keydown', _tagOnKeydown);
