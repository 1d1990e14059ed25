// The sender's marks of an open bundle, held apart from the reader's own
// for as long as the bundle's book is open: listed in the notes panel in
// teal, announced by a banner, and merged into the reader's own marks only
// on request. The reader reset (reader/00-dispatch.js) drops them when any
// other book opens.

const NRV_BANNER_ID = 'nrv-sandbox-banner';
const NRV_STYLE_ASK_MS = 400;

function _nrvSandbox() {
  return state._nrvSandboxAnnotations;
}

function _nrvBannerButton(className, text, onClick) {
  const btn = makeEl('button', className, text);
  btn.type = 'button';
  btn.addEventListener('click', onClick);
  return btn;
}

function _nrvRemoveBanner() {
  const old = document.getElementById(NRV_BANNER_ID);
  if (old) old.remove();
}

function _nrvViewInNotes() {
  switchPTab('notes');
  const panel = document.getElementById('panel');
  if (!panel) return;
  if (window.matchMedia(NARROW_WINDOW).matches) {
    panel.classList.add('panel-mobile-open');
    return;
  }
  state.panelOpen = true;
  panel.classList.remove('collapsed');
}

function showNrvSandboxBanner() {
  const box = _nrvSandbox();
  if (!box) return;
  _nrvRemoveBanner();
  const banner = makeEl('div', 'nrv-banner');
  banner.id = NRV_BANNER_ID;
  banner.setAttribute('role', 'status');

  const head = makeEl('div', 'nrv-banner-title', '✎ Shared annotations');
  if (box.source) head.append(' from ', '"' + box.source + '"');
  const counts = _nrvPlural(box.highlights.length, 'highlight') + ' · ' + _nrvPlural(box.bookmarks.length, 'bookmark') +
    ' · Shown in teal — not saved to your library';
  const actions = makeEl('div', 'nrv-banner-actions');
  actions.append(
    _nrvBannerButton('nrv-banner-view', 'View in notes panel', _nrvViewInNotes),
    _nrvBannerButton('nrv-banner-integrate', 'Integrate into my library', () => integrateNrvAnnotations()),
    _nrvBannerButton('nrv-banner-dismiss', 'Dismiss', _nrvRemoveBanner),
  );
  banner.append(head, makeEl('div', 'nrv-banner-counts', counts), actions);
  document.body.appendChild(banner);
}

function getNrvSandboxedHighlights() {
  const box = _nrvSandbox();
  if (!box || state._nrvSandboxIntegrated) return [];
  return box.highlights.map((h) => Object.assign({}, h, { _sandboxed: true, _sandboxSource: box.source }));
}

// A mark id no mark of the reader has yet: the received ids are the
// sender's and may be anyone's.
function _nrvFreshIds() {
  const used = new Set([...state.highlights, ...state.bookmarks].map((m) => m && m.id));
  let next = Date.now();
  return () => {
    while (used.has(next)) next++;
    used.add(next);
    return next++;
  };
}

function _nrvMarkRecordReceived(libId, source, subjects) {
  if (!libId) return;
  runLogged('integrate', 'library record', async () => {
    const rec = await libGet(libId);
    if (!rec) return;
    let changed = false;
    if (rec._fromNrv !== true) {
      rec._fromNrv = true;
      rec._nrvSource = source;
      changed = true;
    }
    if (subjects.length) {
      const mine = Array.isArray(rec.subjects) ? rec.subjects : [];
      rec.subjects = [...new Set([...mine, ...subjects])].slice(0, BAK_SUBJECTS_PER_BOOK);
      changed = true;
    }
    if (changed) await libPut(rec);
  });
}

function _nrvAddSubjectsToMasterList(subjects) {
  if (!subjects.length) return;
  const list = callByName('integrate', 'getSubjectList');
  const master = Array.isArray(list) ? list : storedGet(STORED.subjects);
  const merged = [...new Set([...master, ...subjects])];
  if (inPage('saveSubjectList')) callByName('integrate', 'saveSubjectList', merged);
  else storedSet(STORED.subjects, merged);
}

// Merges the sandbox into the reader's own marks. Duplicates are looked for
// within this book only: the same sentence marked in another book is a
// different mark.
function _nrvIntegrate(box) {
  const key = getCurrentBookKey();
  const fresh = _nrvFreshIds();
  const own = state.highlights.filter((h) => hlBelongsLenient(h, key));
  const texts = new Set(own.map((h) => h.text));
  const added = [];
  for (const h of box.highlights) {
    if (texts.has(h.text)) continue;
    texts.add(h.text);
    added.push(Object.assign({}, h, {
      id: fresh(), bookKey: key || h.bookKey, _integrated: true, _integratedFrom: box.source,
    }));
  }
  const marks = new Set(state.bookmarks.filter((b) => hlBelongsStrict(b, key)).map((b) => b.page + ':' + b.label));
  const addedBookmarks = [];
  for (const b of box.bookmarks) {
    const id = b.page + ':' + b.label;
    if (marks.has(id)) continue;
    marks.add(id);
    addedBookmarks.push(Object.assign({}, b, { id: fresh(), bookKey: key || b.bookKey }));
  }
  const kept = { highlights: state.highlights.length, bookmarks: state.bookmarks.length };
  state.highlights.push(...added);
  state.bookmarks.push(...addedBookmarks);
  // Marks that could not be stored would be gone after a restart: they are
  // taken back, and the sandbox and its banner stay for another try.
  if (!persist()) {
    state.highlights.length = kept.highlights;
    state.bookmarks.length = kept.bookmarks;
    // The highlights may have been stored before the bookmarks failed.
    persist();
    notify('Not integrated — the highlights and bookmarks could not be stored');
    return;
  }
  const addedHl = added.length;
  const addedBm = addedBookmarks.length;

  // A book not yet in the library keeps the subjects for the record its
  // save creates.
  if (state._libId) _nrvMarkRecordReceived(state._libId, box.source, box.subjects);
  else state._pendingNrvSubjects = box.subjects.slice();
  _nrvAddSubjectsToMasterList(box.subjects);

  state._nrvSandboxIntegrated = true;
  state._nrvSandboxAnnotations = null;
  _nrvRemoveBanner();
  renderNotesPanel();
  renderBookmarks();
  notify('Integrated ' + addedHl + ' highlights and ' + addedBm + ' bookmarks ✓');

  if (box.hlStyle && box.hlStyle !== getHlStyle()) {
    setTimeout(() => {
      showConfirm('This bundle uses "' + box.hlStyle + '" highlight style. Apply it to your library?',
        () => setHlStyle(box.hlStyle), { confirmLabel: 'Apply', cancelLabel: 'Keep mine' });
    }, NRV_STYLE_ASK_MS);
  }
}

function integrateNrvAnnotations() {
  const box = _nrvSandbox();
  if (!box) return;
  const n = box.highlights.length;
  const m = box.bookmarks.length;
  const text = 'Integrate ' + n + ' highlight' + (n === 1 ? '' : 's') + ' and ' + m + ' bookmark' + (m === 1 ? '' : 's') +
    ' from "' + box.source + '" into your library?\n\nThey will be merged with your own notes and saved permanently.';
  showConfirm(text, () => {
    // The sandbox may have gone (another book opened) while the question
    // was open.
    if (_nrvSandbox() === box && !state._nrvSandboxIntegrated) _nrvIntegrate(box);
  }, { confirmLabel: 'Integrate' });
}
