// Subject tags: up to five short labels per library book, a master list of
// every subject in use (the filter bar and the picker read it), the picker
// that recommends subjects of the built-in taxonomy from the book's title
// and cached text, and the manager that adds and removes subjects for the
// whole library. Subjects are independent of folders.

const SUBJECTS_PER_BOOK = 5;
const _SUBJECT_TEXT_MAX = 40000;
const _SUBJECT_TITLE_BONUS = 15;
const _SUBJECT_THRESHOLD = 2;
const _SUBJECT_RECOMMEND_MAX = 8;

// The Library tab's subject filter and whether its bar is open, for the
// running page only.
let _activeSubjectFilter = null;
let _subjectFilterVisible = false;

// --- the master list ------------------------------------------------------------

function getSubjectList() {
  return libNameList(storedGet(STORED.subjects));
}

// Repeats dropped (the first kept) and only the first hundred kept; a write
// that fails leaves the list as it was.
function saveSubjectList(list) {
  storedSet(STORED.subjects, libNameList(list).slice(0, STORED.subjects.maxItems));
}

function _subjectJoin(subject) {
  const list = getSubjectList();
  if (!list.includes(subject)) saveSubjectList(list.concat([subject]));
}

// --- recommendations ---------------------------------------------------------------

// Occurrences of `needle` in `text` as plain substrings, each search going on
// after the end of the last match.
function _subjectCount(text, needle) {
  let n = 0;
  for (let at = text.indexOf(needle); at !== -1; at = text.indexOf(needle, at + needle.length)) n++;
  return n;
}

// Scores every taxonomy subject against a lower-cased title and text: the
// keyword counts, plus a bonus when a keyword is in the title itself. Up to
// eight above the threshold, highest first, equal scores in taxonomy order.
function scoreSubjects(title, text) {
  const corpus = title + ' ' + text;
  const found = [];
  for (const { discipline, subjects } of SUBJECT_TAXONOMY) {
    for (const subject of subjects) {
      const words = SUBJECT_KEYWORDS[subject];
      if (!words) continue;
      let score = 0;
      for (const w of words) score += _subjectCount(corpus, w);
      if (words.some((w) => title.includes(w))) score += _SUBJECT_TITLE_BONUS;
      if (score > _SUBJECT_THRESHOLD) found.push({ subject, discipline, score });
    }
  }
  // The sort is stable: ties keep the taxonomy's order.
  return found.sort((a, b) => b.score - a.score).slice(0, _SUBJECT_RECOMMEND_MAX);
}

async function recommendSubjectsForBook(book) {
  const b = book || {};
  const title = String(b.title || b.name || '').toLowerCase();
  // No cached text ('' from the cache) scores the title alone.
  const cached = await fullTextGet(b.id);
  return scoreSubjects(title, cached.slice(0, _SUBJECT_TEXT_MAX).toLowerCase());
}

// --- the filter bar -------------------------------------------------------------------

function isSubjectFilterVisible() {
  return _subjectFilterVisible;
}

function getSubjectFilter() {
  return _activeSubjectFilter;
}

function _subjectShowBar(open) {
  _subjectFilterVisible = open;
  const bar = document.getElementById('lib-filter-bar');
  if (bar) {
    bar.classList.toggle('visible', open);
    bar.style.display = open ? '' : 'none';
  }
  const btn = document.getElementById('lib-btn-subjects');
  if (btn) btn.classList.toggle('active', open);
}

function _subjectRender() {
  renderLibrary().catch((err) => console.warn('[subjects] render failed:', err));
}

function toggleSubjectFilter() {
  _subjectShowBar(!_subjectFilterVisible);
  if (_subjectFilterVisible) renderFilterBar();
}

function setSubjectFilter(subject) {
  _activeSubjectFilter = _activeSubjectFilter === subject ? null : subject;
  _subjectShowBar(true);
  renderFilterBar();
  _subjectRender();
}

function _subjectChip(className, text, onClick) {
  const chip = makeEl('button', className, text);
  chip.type = 'button';
  chip.addEventListener('click', onClick);
  return chip;
}

function renderFilterBar() {
  const bar = document.getElementById('lib-filter-bar');
  if (!bar) return;
  bar.replaceChildren();
  const all = _subjectChip('lib-filter-chip' + (_activeSubjectFilter ? '' : ' active'), 'All books', () => {
    _activeSubjectFilter = null;
    renderFilterBar();
    _subjectRender();
  });
  bar.appendChild(all);
  for (const s of getSubjectList()) {
    const on = s === _activeSubjectFilter;
    bar.appendChild(_subjectChip('lib-filter-chip' + (on ? ' active' : ''), (on ? '✓ ' : '') + s, () => setSubjectFilter(s)));
  }
  bar.appendChild(_subjectChip('lib-filter-manage', '⚙ Manage', () => openSubjectManager()));
}

function _subjectRefillBar() {
  if (_subjectFilterVisible) renderFilterBar();
}

// --- adding a subject to a book --------------------------------------------------------

async function addSubjectToBook(id) {
  const rec = await libGet(id);
  if (!rec) return;
  const has = Array.isArray(rec.subjects) ? rec.subjects : [];
  if (has.length >= SUBJECTS_PER_BOOK) {
    notify('Maximum 5 subject tags per book');
    return;
  }
  await showSubjectPicker(rec, async (subject) => {
    if (!subject || has.includes(subject)) return;
    rec.subjects = has.concat([subject]);
    await libPut(rec);
    _subjectJoin(subject);
    _subjectRender();
    _subjectRefillBar();
    notify('Subject "' + subject + '" added');
  });
}

// Keys typed into a dialog's field are the dialog's: they never reach the
// page's shortcuts (arrows turn pages there).
function _subjectKeysStayIn(field, onKey) {
  field.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (onKey) onKey(e);
  });
  field.addEventListener('keyup', (e) => e.stopPropagation());
}

function _subjectModal(id, boxClass) {
  const overlay = makeEl('div', 'subject-modal');
  overlay.id = id;
  const box = makeEl('div', boxClass);
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  overlay.appendChild(box);
  return { overlay, box };
}

function _subjectHeader(title, onClose) {
  const head = makeEl('div', 'subject-modal-head');
  head.appendChild(makeEl('div', 'subject-modal-title', title));
  const close = makeEl('button', 'subject-modal-close', '✕');
  close.type = 'button';
  close.title = 'Close';
  close.addEventListener('click', onClose);
  head.appendChild(close);
  return head;
}

async function showSubjectPicker(book, onSelect) {
  const old = document.getElementById('subject-picker-modal');
  if (old) old.remove();
  const b = book || {};
  const has = Array.isArray(b.subjects) ? b.subjects : [];
  const recommended = await recommendSubjectsForBook(b);
  const recNames = new Set(recommended.map((r) => r.subject));
  const master = getSubjectList();

  const { overlay, box } = _subjectModal('subject-picker-modal', 'subject-picker-box');
  const close = () => overlay.remove();
  const choose = (subject) => {
    close();
    const s = String(subject).trim();
    if (s) Promise.resolve(onSelect(s)).catch((err) => console.warn('[subjects] add failed:', err));
  };
  box.appendChild(_subjectHeader('Add subject', close));
  box.appendChild(makeEl('div', 'subject-picker-book', String(b.title || b.name || '').slice(0, 50)));
  const field = makeEl('input', 'subject-search');
  field.id = 'subject-search';
  field.type = 'text';
  field.placeholder = 'Search subjects or type your own…';
  box.appendChild(field);
  const body = makeEl('div', 'subject-picker-body');
  box.appendChild(body);
  const free = Math.max(0, SUBJECTS_PER_BOOK - has.length);
  box.appendChild(makeEl('div', 'subject-picker-foot',
    free + ' slot' + (free === 1 ? '' : 's') + ' remaining · Click to add · Enter to add custom'));

  const chip = (subject) => {
    const rec = recNames.has(subject);
    return _subjectChip('subject-chip' + (rec ? ' recommended' : ''), (rec ? '✦ ' : '') + subject, () => choose(subject));
  };
  const heading = (text) => body.appendChild(makeEl('div', 'subject-picker-heading', text));
  const draw = () => {
    body.replaceChildren();
    const typed = field.value.trim();
    const q = typed.toLowerCase();
    if (q.length > 1) body.appendChild(_subjectChip('subject-add-custom', 'Add “' + typed + '”', () => choose(typed)));
    const block = (subjects) => {
      const row = makeEl('div', 'subject-chip-row');
      for (const s of subjects) row.appendChild(chip(s));
      body.appendChild(row);
    };
    if (!q) {
      const recs = recommended.map((r) => r.subject).filter((s) => !has.includes(s));
      if (recs.length) {
        heading('✦ Recommended for this book');
        block(recs);
      }
      const mine = master.filter((s) => !has.includes(s)).slice(0, 12);
      if (mine.length) {
        heading('Your subjects');
        block(mine);
      }
    }
    for (const { discipline, subjects } of SUBJECT_TAXONOMY) {
      const inDiscipline = discipline.toLowerCase().includes(q);
      const shown = subjects.filter((s) => !has.includes(s) && (!q || inDiscipline || s.toLowerCase().includes(q)));
      if (!shown.length) continue;
      heading(discipline);
      block(shown);
    }
  };
  _subjectKeysStayIn(field, (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (field.value.trim()) choose(field.value);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  field.addEventListener('input', draw);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });
  draw();
  document.body.appendChild(overlay);
  field.focus();
}

// --- the manager ---------------------------------------------------------------------

async function _subjectDelete(subject) {
  saveSubjectList(getSubjectList().filter((s) => s !== subject));
  const all = await libGetAll();
  for (const rec of Array.isArray(all) ? all : []) {
    if (!rec || !Array.isArray(rec.subjects) || !rec.subjects.includes(subject)) continue;
    rec.subjects = rec.subjects.filter((s) => s !== subject);
    await libPut(rec);
  }
  if (_activeSubjectFilter === subject) _activeSubjectFilter = null;
}

async function _subjectFillManager(box, close) {
  let all = [];
  try {
    all = (await libGetAll()).filter((b) => b && b.id != null);
  } catch (err) {
    console.warn('[subjects] records unreadable:', err);
  }
  const list = getSubjectList();
  const rebuild = () => _subjectFillManager(box, close).catch((err) => console.warn('[subjects] manager failed:', err));
  box.replaceChildren();
  box.appendChild(_subjectHeader('Manage subjects', close));
  box.appendChild(makeEl('div', 'subject-mgr-intro', 'Add up to 5 subject tags per book. Tags appear on library cards and can be used ' +
    'to filter your library. Separate from folders — a book can have both.'));

  const row = makeEl('div', 'subject-mgr-add');
  const field = makeEl('input', 'subject-mgr-field');
  field.type = 'text';
  field.placeholder = 'New subject (e.g. AI, Philosophy, Fiction)';
  const add = () => {
    const s = field.value.trim();
    if (!s) return;
    if (getSubjectList().includes(s)) {
      notify('Already exists');
      return;
    }
    saveSubjectList(getSubjectList().concat([s]));
    field.value = '';
    rebuild();
    _subjectRefillBar();
  };
  _subjectKeysStayIn(field, (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add();
    }
  });
  const addBtn = _subjectChip('modal-btn modal-btn-primary', 'Add', add);
  row.append(field, addBtn);
  box.appendChild(row);
  setTimeout(() => {
    if (field.isConnected) field.focus();
  }, 50);

  box.appendChild(makeEl('div', 'subject-mgr-heading', 'Your subjects (' + list.length + ')'));
  if (!list.length) {
    box.appendChild(makeEl('div', 'subject-mgr-none', 'No subjects yet — add one above.'));
  } else {
    const chips = makeEl('div', 'subjects-mgr-list');
    for (const s of list) {
      const n = all.filter((b) => Array.isArray(b.subjects) && b.subjects.includes(s)).length;
      const chip = makeEl('span', 'subject-mgr-chip', s + (n ? ' ×' + n : ''));
      const del = makeEl('button', 'subject-mgr-del', '✕');
      del.type = 'button';
      del.title = 'Remove subject';
      del.addEventListener('click', async () => {
        await _subjectDelete(s);
        rebuild();
        _subjectRender();
        _subjectRefillBar();
      });
      chip.appendChild(del);
      chips.appendChild(chip);
    }
    box.appendChild(chips);
  }

  const untagged = all.filter((b) => !Array.isArray(b.subjects) || b.subjects.length === 0);
  if (untagged.length) {
    box.appendChild(makeEl('div', 'subject-mgr-divider'));
    box.appendChild(makeEl('div', 'subject-mgr-heading', 'Untagged books (' + untagged.length + ')'));
    for (const b of untagged.slice(0, 8)) {
      const line = makeEl('div', 'subject-mgr-untagged');
      line.appendChild(makeEl('span', 'subject-mgr-book', String(b.title || b.name || '')));
      line.appendChild(_subjectChip('subject-mgr-tag', '+ tag', () => {
        close();
        addSubjectToBook(b.id).catch((err) => console.warn('[subjects] add failed:', err));
      }));
      box.appendChild(line);
    }
  }
}

function openSubjectManager() {
  const open = document.getElementById('subject-manager-modal');
  if (open) {
    open.remove();
    return Promise.resolve();
  }
  const { overlay, box } = _subjectModal('subject-manager-modal', 'subject-manager-box');
  const close = () => overlay.remove();
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });
  document.body.appendChild(overlay);
  return _subjectFillManager(box, close);
}
