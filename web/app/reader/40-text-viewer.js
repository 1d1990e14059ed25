// The paginated text viewer: plain-text and DOCX books laid out as fixed
// pages in #txt-viewer, with their contents list.
//
// Page breaks are decided once at load time (600 words of plain text, or 8
// top-level blocks of a converted document), so typography changes re-render
// the same page instead of moving the reader elsewhere in the book.

const DOCX_BLOCKS_PER_PAGE = 8;

function _txtShowViewerMode() {
  showReaderMode('txt');
}

// Once a text book's pages exist: its first page (where the reader left a
// library book), then what every book shares.
async function _txtFinishOpen(seq) {
  const start = await openStartPage(seq);
  if (isStaleOpen(seq) || !(await revealReader(seq))) return false;
  renderTxtPage(start);
  finishOpen();
  return true;
}

// The first non-empty line is the title when it looks like one: not too
// short, not a whole sentence.
function _txtTitleFromFirstLine(text) {
  let first = null;
  const re = /[^\n]*/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    const line = m[0].trim();
    if (line) { first = line; break; }
    if (re.lastIndex >= text.length) break;
    re.lastIndex++;
  }
  if (!first || first.length <= 2 || first.length >= 100 || first.endsWith('.')) return;
  setBookTitle(first);
}

// --- pagination -----------------------------------------------------------------

// The chapters and the pages of one converted document read the same HTML;
// parsing a long document takes a good part of its open, so the last parse
// is kept until the open is done with it (_txtForgetParsedHtml).
let _txtParsed = null;

// Answers the body of the parsed HTML.
function _txtParseHtml(html) {
  if (_txtParsed && _txtParsed.html === html) return _txtParsed.body;
  const { body } = new DOMParser().parseFromString(html, 'text/html');
  _txtParsed = { html, body };
  return body;
}

function _txtForgetParsedHtml() {
  _txtParsed = null;
}

// A converted document's HTML, sanitised; the body the sanitiser left is
// kept as its parse, so the chapters and pages do not parse it again.
function _docxSanitizedHtml(html) {
  const body = sanitizeBookHtml(html, { dom: true });
  if (!body) return '';
  const out = body.innerHTML;
  _txtParsed = { html: out, body };
  return out;
}

// With htmlContent, pages of 8 top-level blocks; otherwise pages of 600 words
// kept exactly as they stand in the text.
function paginateTxt(text, htmlContent) {
  const t = String(text ?? '');
  if (!htmlContent) {
    _txtSetPages(t, txtPageBounds(t));
    return;
  }
  const pages = [];
  const body = _txtParseHtml(String(htmlContent));
  const blocks = Array.from(body ? body.children : []);
  const pageTexts = [];
  for (let i = 0; i < blocks.length; i += DOCX_BLOCKS_PER_PAGE) {
    const slice = blocks.slice(i, i + DOCX_BLOCKS_PER_PAGE);
    pages.push({ type: 'html', html: slice.map((el) => el.outerHTML).join(''), text: '' });
    pageTexts.push(slice.map((el) => el.textContent || ''));
  }
  if (!pages.length) {
    pages.push({ type: 'html', html: String(htmlContent), text: '' });
    pageTexts.push([body ? body.textContent || '' : '']);
  }
  state._txtBounds = txtHtmlPageBounds(t, pageTexts);
  _txtShowPageCount(pages);
}

// The pages of a plain text from its page bounds.
function _txtSetPages(text, bounds) {
  const pages = new Array(bounds.length - 1);
  for (let i = 1; i < bounds.length; i++) {
    pages[i - 1] = { type: 'txt', html: null, text: text.slice(bounds[i - 1], bounds[i]) };
  }
  state._txtBounds = bounds;
  _txtShowPageCount(pages);
}

function _txtShowPageCount(pages) {
  state.txtPages = pages;
  state.totalPages = pages.length;
  state.currentPage = 1;
  state.txtCurrentPage = 1;
  const total = document.getElementById('page-total');
  if (total) total.textContent = '/ ' + pages.length;
  const input = document.getElementById('page-input');
  if (input) input.max = String(pages.length);
}

// --- rendering --------------------------------------------------------------------

// A plain-text page as paragraphs of text nodes: the book's characters are
// never read as markup. Blank-line runs part paragraphs, single line feeds
// become line breaks; carriage returns stay in the text. The line feed is
// kept at the start of the next line's text (where it does not show), so a
// phrase that runs across the break still reads with a blank between its
// words when the page's text is searched for a highlight.
function _txtPlainBody(text) {
  const frag = document.createDocumentFragment();
  for (const para of String(text).split(/\n{2,}/)) {
    const p = document.createElement('p');
    para.split('\n').forEach((line, i) => {
      if (i > 0) p.appendChild(document.createElement('br'));
      const shown = i > 0 ? '\n' + line : line;
      if (shown) p.appendChild(document.createTextNode(shown));
    });
    frag.appendChild(p);
  }
  return frag;
}

function _txtNavButton(label, disabled, onClick) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'txt-pg-btn';
  btn.textContent = label;
  btn.disabled = disabled;
  btn.addEventListener('click', onClick);
  return btn;
}

function renderTxtPage(n) {
  const pages = state.txtPages || [];
  const total = pages.length;
  if (!total) return;
  const page = Math.min(Math.max(1, Math.floor(Number(n)) || 1), total);
  state.currentPage = page;
  state.txtCurrentPage = page;
  const input = document.getElementById('page-input');
  if (input) input.value = String(page);

  const viewer = document.getElementById('txt-viewer');
  if (!viewer) return;
  wireBookLinks(viewer);
  viewer.style.display = 'block';

  const entry = pages[page - 1];
  const col = document.createElement('div');
  col.className = 'txt-page-col';
  col.style.maxWidth = state.maxWidth + 'px';
  col.style.fontFamily = `"${String(state.fontFamily || 'Lora').replace(/["\\]/g, '')}", Georgia, serif`;
  col.style.fontSize = state.fontSize + 'px';
  col.style.lineHeight = String(state.lineHeight);
  col.style.minHeight = '100%';

  const body = document.createElement('div');
  body.className = 'txt-page-body';
  // Page HTML was sanitised when the book was converted, before pagination.
  if (entry.type === 'html') body.innerHTML = entry.html || '';
  else body.appendChild(_txtPlainBody(entry.text));
  col.appendChild(body);

  const nav = document.createElement('div');
  nav.className = 'txt-pg-nav';
  const label = document.createElement('span');
  label.textContent = `Page ${page} of ${total}`;
  nav.append(
    _txtNavButton('← Previous', page <= 1, () => prevPage()),
    label,
    _txtNavButton('Next →', page >= total, () => nextPage()),
  );
  col.appendChild(nav);

  viewer.replaceChildren(col);
  viewer.scrollTop = 0;

  updateProgress();

  setTimeout(() => {
    // The page on show is the one painted: a later turn paints its own. It
    // stays shown when its marks cannot be painted.
    if (state.txtCurrentPage !== page) return;
    runLogged('text-viewer', 'applyTxtHighlights', applyTxtHighlights, viewer, page);
    runLogged('text-viewer', 'renderMarginMarks', renderMarginMarks);
  }, 30);

  if (state._lastSearch) highlightSearchInTxt(state._lastSearch);
}

// --- contents ---------------------------------------------------------------------

// The page a chapter entry leads to: where a chapter with an offset begins,
// else its share of the book; never past the last page.
function _txtChapterPage(ch, index, count, total) {
  if (Number.isInteger(ch.page) && ch.page >= 1) return Math.min(ch.page, total);
  const bounds = state._txtBounds;
  if (bounds && Number.isInteger(ch.pos)) return Math.min(txtPageOfPos(bounds, ch.pos), total);
  return Math.min(total, Math.max(1, Math.round((index / count) * total) + 1));
}


function buildTxtTOC(chapters) {
  const list = document.getElementById('toc-list');
  if (!list) return;
  list.replaceChildren();
  const total = Math.max(1, state.totalPages || 0);
  const chs = Array.isArray(chapters) ? chapters : [];
  if (chs.length < 2) {
    const step = Math.max(1, Math.floor(total / 12));
    for (let i = 1; i <= total; i += step) list.appendChild(tocEntry(`Page ${i}`, i, renderTxtPage));
    return;
  }
  appendTocRows(list, chs.map((ch, i) => tocEntry(String(ch.title ?? ''), _txtChapterPage(ch, i, chs.length, total), renderTxtPage)));
}

// --- loaders ----------------------------------------------------------------------

// Once the pages and chapters of a book are set: its contents, and the
// search that waited for the pages runs again.
function _txtPagesShown() {
  buildTxtTOC(state.chapterTexts);
  if (state._lastSearch) doSearch(state._lastSearch);
}

// Characters scanned between two looks at the clock: a few milliseconds of
// work, so the pacer's turns come close to their 25 ms.
const TXT_SCAN_SLICE_CHARS = 256 * 1024;

// Scans a text book's whole text in slices that give the page a turn, then
// sets its chapters, pages and contents; answers false when a newer open
// began meanwhile (nothing is set then).
async function _txtScanPaced(seq, text) {
  const scan = txtScanner(text);
  const pace = loaderPacer(seq);
  // Until the pages are known a search cannot tell the page of a hit: it
  // waits, and runs again by itself below.
  state._txtPagesPending = true;
  try {
    txtScanTo(scan, TXT_SCAN_SLICE_CHARS);
    while (!scan.done) {
      if (!(await pace())) return false;
      txtScanTo(scan, scan.at + TXT_SCAN_SLICE_CHARS);
    }
  } finally {
    if (!isStaleOpen(seq)) state._txtPagesPending = false;
  }
  state.chapterTexts = txtScanChapters(scan);
  _txtSetPages(text, scan.bounds);
  _txtPagesShown();
  return true;
}

// seq: the number of the open this load belongs to, as the dispatcher hands
// it over; a direct call belongs to the open in progress.
// opts.title: the title the book's own metadata names, which wins over its
// first line.
async function loadTXT(text, seq = state._openSeq, opts) {
  try {
    setLoadMsg('Parsing text…', 30);
    _txtShowViewerMode();
    const t = String(text ?? '');
    state.fullText = t;
    const title = opts && opts.title;
    if (title) setBookTitle(title);
    else _txtTitleFromFirstLine(t);

    // The chapters and pages come from one pass over the text, read in
    // slices while the analysis waits for its start: the analysis reads the
    // chapters only once they are known (bookChaptersReady).
    let scanError = null;
    const scanned = _txtScanPaced(seq, t).catch((err) => {
      scanError = err;
      return false;
    });
    state._chaptersReady = scanned;
    setLoadMsg('Running analysis…', 75);
    await runLoaderAnalysis();
    const ok = await scanned;
    if (scanError) throw scanError;
    if (isStaleOpen(seq) || !ok) return;

    setLoadMsg('Rendering…', 90);
    await _txtFinishOpen(seq);
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('TXT load failed:', err);
    failOpen('Error reading TXT: ' + sanitizeErrMsg(errorMessage(err)));
  }
}

// The first four bytes tell a DOCX (a ZIP archive) from a legacy Word file
// (a compound binary file) and from anything else.
function _docxSignature(arrayBuffer) {
  const b = new Uint8Array(arrayBuffer, 0, Math.min(4, arrayBuffer.byteLength));
  const is = (sig) => b.length === 4 && sig.every((v, i) => b[i] === v);
  if (is([0x50, 0x4b, 0x03, 0x04])) return 'docx';
  if (is([0xd0, 0xcf, 0x11, 0xe0])) return 'legacy';
  return null;
}

// The page that shows an element of a converted document: pages are runs of
// the body's top-level blocks, so it is the page of the block holding it.
// blockIndex maps each block to its place among them (looking each up in
// the body's children would read tens of thousands of them per heading).
function _docxPageOfElement(body, blockIndex, el) {
  let block = el;
  while (block && block.parentElement !== body) block = block.parentElement;
  const index = block ? blockIndex.get(block) : undefined;
  return index === undefined ? null : Math.floor(index / DOCX_BLOCKS_PER_PAGE) + 1;
}

// Chapters of a converted document: its h1-h3 headings over equal slices of
// the raw text, or 3,000-word sections when it has fewer than two. A heading
// chapter also names the page its heading is shown on, which the equal
// slices cannot tell.
function _docxChapters(rawText, html) {
  if (html) {
    const body = _txtParseHtml(html);
    const heads = Array.from(body ? body.querySelectorAll('h1, h2, h3') : []);
    if (heads.length >= 2) {
      const c = Math.floor(rawText.length / heads.length);
      const blockIndex = new Map();
      Array.prototype.forEach.call(body.children, (block, i) => blockIndex.set(block, i));
      return heads.map((h, i) => ({
        title: (h.textContent || '').trim().slice(0, 80),
        text: rawText.slice(i * c, (i + 1) * c),
        page: _docxPageOfElement(body, blockIndex, h),
      }));
    }
  }
  return txtWordSections(rawText).map(({ title, text }) => ({ title, text }));
}

// The raw text of a converted document as the raw-text extraction gives it:
// text runs as they are, a tab as "\t", each paragraph followed by a blank
// line.
function _docxElementText(element, out) {
  if (element.type === 'text') {
    out.push(element.value);
  } else if (element.type === 'tab') {
    out.push('\t');
  } else {
    for (const child of element.children || []) _docxElementText(child, out);
    if (element.type === 'paragraph') out.push('\n\n');
  }
  return out;
}

// Marks a document too empty to convert, so its HTML is never made.
const DOCX_TOO_EMPTY = Symbol('docx too empty');

// Converts once and answers {rawText, html}: rawText null when the
// converter never showed its document, html null when the conversion failed
// (the book then goes on without HTML). onText(rawText) is told the text as
// soon as the document is read, before its HTML is written.
async function _docxTextAndHtml(lib, ab, onText) {
  let rawText = null;
  let html = null;
  try {
    const converted = await lib.convertToHtml({ arrayBuffer: ab }, {
      transformDocument: (doc) => {
        rawText = _docxElementText(doc, []).join('');
        if (rawText.trim().length < 10) throw DOCX_TOO_EMPTY;
        onText(rawText);
        return doc;
      },
    });
    if (converted && typeof converted.value === 'string') html = converted.value;
  } catch (err) {
    if (err !== DOCX_TOO_EMPTY) console.warn('DOCX HTML conversion failed:', err);
    html = null;
  }
  return { rawText, html };
}

async function loadDOCX(arrayBuffer, seq = state._openSeq) {
  setLoadMsg('Loading DOCX engine…', 20);
  _txtShowViewerMode();

  const ab = arrayBuffer instanceof ArrayBuffer ? arrayBuffer : new Uint8Array(arrayBuffer || []).buffer;
  const kind = _docxSignature(ab);
  if (kind !== 'docx') {
    failOpen(kind === 'legacy' ? MSG_LEGACY_DOC : 'Not a valid .docx file.');
    return;
  }

  // The analysis starts as soon as the text is known, so its opening wait
  // passes while the HTML is written, sanitised and cut into pages, instead
  // of after them; it reads the chapters once they are set
  // (bookChaptersReady).
  let analysis = null;
  let chaptersSet = () => {};
  const analyse = (rawText) => {
    if (analysis || isStaleOpen(seq)) return;
    state.fullText = rawText;
    // Until the pages are set a search cannot tell the page of a hit: it
    // waits, and runs again by itself once they are.
    state._txtPagesPending = true;
    state._chaptersReady = new Promise((resolve) => { chaptersSet = resolve; });
    analysis = runLoaderAnalysis();
  };

  try {
    const lib = await docLibrary('mammoth');
    if (isStaleOpen(seq)) return;
    if (!lib || typeof lib.extractRawText !== 'function') throw new Error('The DOCX engine is not available');

    setLoadMsg('Extracting document…', 40);
    // The converter inflates whatever the archive holds, without a limit.
    await openGuardedZip(ab, { inflateAll: true });
    if (isStaleOpen(seq)) return;
    // One reading of the document gives both the text and the HTML: reading
    // it is most of the work, and the text comes from the same document
    // model that the raw-text extraction walks.
    const both = await _docxTextAndHtml(lib, ab, analyse);
    if (isStaleOpen(seq)) return;
    let rawText = both.rawText;
    if (rawText === null) {
      const raw = await lib.extractRawText({ arrayBuffer: ab });
      if (isStaleOpen(seq)) return;
      rawText = raw && typeof raw.value === 'string' ? raw.value : '';
    }
    if (rawText.trim().length < 10) {
      failOpen('DOCX appears empty or unreadable');
      return;
    }
    analyse(rawText);

    try {
      // Without HTML the book still opens, paginated from its raw text.
      let html = null;
      if (both.html !== null) {
        try {
          html = _docxSanitizedHtml(both.html);
        } catch (err) {
          console.warn('DOCX HTML conversion failed:', err);
        }
      }

      setLoadMsg('Parsing structure…', 60);
      state.chapterTexts = _docxChapters(rawText, html);
      chaptersSet();

      state._docxHtml = html;
      setLoadMsg('Building structure…', 75);
      paginateTxt(rawText, html);
    } finally {
      _txtForgetParsedHtml();
      chaptersSet();
      if (!isStaleOpen(seq)) state._txtPagesPending = false;
    }
    _txtPagesShown();

    setLoadMsg('Running analysis…', 88);
    await analysis;
    if (isStaleOpen(seq)) return;

    setLoadMsg('Rendering…', 95);
    await _txtFinishOpen(seq);
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('DOCX load failed:', err);
    failOpen('DOCX error: ' + sanitizeErrMsg(errorMessage(err)));
  }
}
