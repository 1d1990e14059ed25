// The loader kit: what every format loader shares, so a loader says only
// what is its own (reading its format, its pages, its contents).
//
// An open is stale when a newer book has begun to open while its loader was
// waiting; the loader then stops without touching the reader.

function isStaleOpen(seq) {
  return !isCurrentOpen(seq);
}

function _kitShowEmptyView() {
  const dz = document.getElementById('drop-zone');
  if (dz) dz.classList.remove('hidden');
}

const EMPTY_TITLE = 'Drop a book to begin';

// How an open that cannot go on ends, in the dispatcher and in every format
// loader: the overlay goes, the reader is as it is with no book (nothing
// half-opened left in the state or the views, the header's empty title, the
// menu rows of no book: no Save, Print or Export), a notice says why.
function failOpen(msg) {
  hideLoading();
  showNoBook();
  notify(msg);
}

// The reader with no book: reset, the header's empty title, the drop zone
// and the menu rows of no book.
function showNoBook() {
  resetReader();
  state.fileName = '';
  state.fileType = null;
  const title = document.getElementById('book-title');
  if (title) title.textContent = EMPTY_TITLE;
  _kitShowEmptyView();
  updateMenuState();
}

// Two display frames, so the removal of the loading overlay is painted (and
// the reading area has its final size) before a first page is laid out.
function nextTwoFrames() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}

// One turn of the event loop through a message port: WebKit clamps nested
// zero-delay timers to 4 ms, which the hundreds of yields of a long book
// would add up to seconds; a posted message is not clamped.
let _kitYieldPort = null;
const _kitYieldWaiting = [];

function yieldToPage() {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  if (!_kitYieldPort) {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const resolve = _kitYieldWaiting.shift();
      if (resolve) resolve();
    };
    _kitYieldPort = channel.port2;
  }
  return new Promise((resolve) => {
    _kitYieldWaiting.push(resolve);
    _kitYieldPort.postMessage(0);
  });
}

// A long step (reading every section, drawing a long page in parts,
// drawing many covers) calls the answered function between pieces of its
// work: once the work since the last turn has lasted about LOADER_SLICE_MS
// it gives the page a turn (through `turn`), so input and painting never
// wait long. Answers stillWanted(): false stops the step.
const LOADER_SLICE_MS = 25;

function workPacer(stillWanted, turn = yieldToPage) {
  let since = performance.now();
  return async () => {
    if (performance.now() - since >= LOADER_SLICE_MS) {
      await turn();
      since = performance.now();
    }
    return stillWanted();
  };
}

// A loader's step stops once a newer open has begun.
function loaderPacer(seq) {
  return workPacer(() => !isStaleOpen(seq));
}

// For a step that appends to the page as it goes (a long book's parts, a
// long contents list): laying out what was appended belongs to the stall
// of the turn that follows, and can cost as much again as making it, so a
// turn also comes once `size` has been appended (counted by drew(n)),
// however quickly it was made.
function loaderDrawPacer(seq, size) {
  const pace = loaderPacer(seq);
  let drawn = 0;
  const turn = async () => {
    if (drawn >= size) {
      drawn = 0;
      await yieldToPage();
    }
    return pace();
  };
  turn.drew = (n) => { drawn += n; };
  return turn;
}

// The loading overlay goes and the reading area settles; answers false when
// a newer open has begun meanwhile.
async function revealReader(seq) {
  hideLoading();
  await nextTwoFrames();
  return !isStaleOpen(seq);
}

// Settles once the open book's chapters are known: a text book finds them
// in slices, and a DOCX sets them once its HTML is made, while the
// analysis waits to start.
function bookChaptersReady() {
  return Promise.resolve(state._chaptersReady).then(() => {}, () => {});
}

// The analysis may fail on an odd text; the book still opens.
async function runLoaderAnalysis() {
  try {
    await runNLP();
  } catch (err) {
    console.warn('NLP analysis failed:', err);
  }
}

// The steps every book shares once its first page is shown: status, menus,
// saved highlights, (for a paged book) the reading sessions, and the offer
// to keep it in the library.
function finishOpen(opts) {
  const o = opts || {};
  updateStatus();
  updateMenuState();
  runLogged('open', 'restoreHighlights', restoreHighlights);
  if (o.sessions) runLogged('open', 'loadSessions', loadSessions);
  if (state._pendingLibrarySave) runLogged('open', 'showSavePrompt', showSavePrompt);
}

// One row of the contents list: a title (cut short with an ellipsis, whole in
// its tooltip) and the page it leads to.
function tocEntry(title, page, onClick) {
  const item = document.createElement('div');
  item.className = 'toc-item';
  const t = document.createElement('span');
  t.className = 'toc-title';
  t.textContent = title;
  t.title = title;
  const pg = document.createElement('span');
  pg.className = 'toc-pg';
  pg.textContent = String(page);
  item.append(t, pg);
  item.addEventListener('click', () => onClick(page));
  return item;
}

// A long contents list is kept in blocks of rows, and a block out of the
// list's sight keeps its rows hidden, at about the height they would take,
// until the list is scrolled near it. The engine builds a box for every row
// it is given, even one whose content it skips laying out: 7,770 rows cost
// 0.5-2.5 s for each layout of the list, and a book's open lays it out
// several times.
const TOC_BLOCK_ROWS = 100;
const TOC_ROW_PX = 27;
let _kitTocWatch = null;

function _kitWakeTocBlock(block) {
  if (!block.classList.contains('asleep')) return;
  block.classList.remove('asleep');
  block.style.height = '';
  if (_kitTocWatch) _kitTocWatch.unobserve(block);
}

// Answers the watcher that wakes the blocks coming near the list's view
// (null where the page has none: every block then shows its rows).
function _kitTocWatcher(list) {
  if (!_kitTocWatch && typeof IntersectionObserver === 'function') {
    _kitTocWatch = new IntersectionObserver((seen) => {
      for (const e of seen) if (e.isIntersecting) _kitWakeTocBlock(e.target);
    }, { root: list, rootMargin: '800px 0px' });
  }
  return _kitTocWatch;
}

// Appends contents rows to the list (after any appended before, so a list
// may be made in slices). The first block always shows its rows.
function appendTocRows(list, rows) {
  let first = !list.querySelector(':scope > .toc-block');
  // A new list: the blocks of the one it replaced are watched no more.
  if (first && _kitTocWatch) _kitTocWatch.disconnect();
  let i = 0;
  while (i < rows.length) {
    let block = list.lastElementChild;
    if (!block || !block.classList.contains('toc-block') || block.childElementCount >= TOC_BLOCK_ROWS) {
      block = document.createElement('div');
      block.className = 'toc-block';
      const watch = first ? null : _kitTocWatcher(list);
      if (watch) {
        block.classList.add('asleep');
        watch.observe(block);
      }
      first = false;
      list.appendChild(block);
    }
    const part = rows.slice(i, i + TOC_BLOCK_ROWS - block.childElementCount);
    block.append(...part);
    if (block.classList.contains('asleep')) block.style.height = `${block.childElementCount * TOC_ROW_PX}px`;
    i += part.length;
  }
}

// Bytes in any of the forms a loader or the host hands over, as a Uint8Array
// over the same memory where there is one.
function asByteView(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Uint8Array.from(bytes || []);
}

// The length of bytes in any of those forms; 0 for none.
function byteLengthOf(bytes) {
  if (!bytes) return 0;
  return typeof bytes.byteLength === 'number' ? bytes.byteLength : 0;
}
