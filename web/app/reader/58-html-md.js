// HTML and Markdown books: the book's markup, sanitised, in one scrolling
// page of the text viewer. They are drawn first and analysed afterwards.

// Where a markup file declares its encoding: a meta element's charset (or
// its content type), else an XML declaration.
const HTML_META_CHARSET_RE = /<meta\b[^>]*?charset\s*=\s*["']?\s*([\w.:-]+)/i;
const HTML_XML_ENCODING_RE = /^\s*<\?xml[^>]*?encoding\s*=\s*["']([^"']+)["']/i;

function _htmlDeclaredCharset(arrayBuffer) {
  const head = bookHeadAscii(arrayBuffer, 4096);
  const m = HTML_META_CHARSET_RE.exec(head) || HTML_XML_ENCODING_RE.exec(head);
  return m ? m[1] : null;
}

// The one page of the book: a column in the reading typography that holds
// when the book opens.
function _htmlShowFrame(html, extraClass) {
  const viewer = document.getElementById('txt-viewer');
  const frame = document.createElement('div');
  frame.className = 'txt-page-col book-frame' + (extraClass ? ' ' + extraClass : '');
  frame.style.maxWidth = state.maxWidth + 'px';
  frame.style.fontFamily = `"${String(state.fontFamily || 'Lora').replace(/["\\]/g, '')}", Georgia, serif`;
  frame.style.fontSize = state.fontSize + 'px';
  frame.style.lineHeight = String(state.lineHeight);
  frame.innerHTML = sanitizeBookHtml(html);
  if (viewer) {
    wireBookLinks(viewer);
    viewer.replaceChildren(frame);
    viewer.style.display = 'block';
    viewer.scrollTop = 0;
  }
  return frame;
}

// Shared by both formats once the page is drawn: one page of one, what
// every book shares, then the analysis.
async function _htmlFinishOpen(seq, frame) {
  state.fullText = htmlBookText(frame);
  state.totalPages = 1;
  state.currentPage = 1;
  document.getElementById('page-total').textContent = '/ 1';
  const input = document.getElementById('page-input');
  if (input) {
    input.value = '1';
    input.max = '1';
  }
  if (!(await revealReader(seq))) return;
  updateProgress();
  finishOpen();
  await runLoaderAnalysis();
}

async function loadHTMLBook(arrayBuffer, seq = state._openSeq) {
  try {
    showLoading('Reading HTML…', 10);
    showReaderMode('txt');
    const text = decodeBookText(arrayBuffer, _htmlDeclaredCharset(arrayBuffer));
    const doc = new DOMParser().parseFromString(text, 'text/html');
    const titleEl = doc.querySelector('title');
    const title = titleEl ? titleEl.textContent.trim() : '';
    if (title) setBookTitle(title);
    const frame = _htmlShowFrame(doc.body ? doc.body.innerHTML : '');
    await _htmlFinishOpen(seq, frame);
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('HTML load error:', err);
    failOpen('HTML error: ' + sanitizeErrMsg(errorMessage(err)));
  }
}

async function loadMarkdown(arrayBuffer, seq = state._openSeq) {
  try {
    showLoading('Reading Markdown…', 10);
    const lib = window.marked;
    if (!lib || typeof lib.parse !== 'function') throw new Error('The Markdown converter is not available');
    const html = lib.parse(decodeBookText(arrayBuffer));
    showReaderMode('txt');
    const frame = _htmlShowFrame(html, 'markdown-body');
    await _htmlFinishOpen(seq, frame);
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('Markdown load error:', err);
    failOpen('Markdown error: ' + sanitizeErrMsg(errorMessage(err)));
  }
}
