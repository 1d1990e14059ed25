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
async function _htmlFinishOpen(seq, frame, text) {
  state.fullText = typeof text === 'string' ? text : htmlBookText(frame);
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

// A long Markdown book is converted and drawn in parts, so its first page
// shows at once and the page is given back between parts: each part ends
// before a heading that opens a line after a blank line, outside fenced
// code, once it holds MD_PART_CHARS. A book with reference definitions
// (which any part may use) is one part.
const MD_PART_CHARS = 32 * 1024;
const MD_FENCE_RE = /^ {0,3}(`{3,}|~{3,})/;
const MD_DEFINITION_RE = /^ {0,3}\[[^\]]+\]:/;

function markdownParts(md) {
  if (md.length <= MD_PART_CHARS) return [md];
  const parts = [];
  let start = 0;
  let fence = '';
  let blankBefore = true;
  for (let at = 0; at < md.length;) {
    const nl = md.indexOf('\n', at);
    const end = nl < 0 ? md.length : nl;
    const line = md.slice(at, end);
    const f = MD_FENCE_RE.exec(line);
    if (f) {
      if (!fence) fence = f[1][0];
      else if (f[1][0] === fence) fence = '';
    } else if (!fence) {
      if (MD_DEFINITION_RE.test(line)) return [md];
      if (blankBefore && line.startsWith('#') && at - start >= MD_PART_CHARS) {
        parts.push(md.slice(start, at));
        start = at;
      }
    }
    blankBefore = /^[ \t]*$/.test(line);
    at = end + 1;
  }
  parts.push(md.slice(start));
  return parts;
}

// The parts after the first, each converted, sanitised and appended in a
// task of its own; answers their texts, or null when a newer open began.
async function _mdAppendParts(seq, lib, frame, parts) {
  const texts = [];
  const convert = typeof lib.parseContinued === 'function' ? lib.parseContinued : lib.parse;
  for (let i = 1; i < parts.length; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (isStaleOpen(seq)) return null;
    const holder = document.createElement('div');
    holder.innerHTML = sanitizeBookHtml(convert.call(lib, parts[i]), { continued: true });
    texts.push(htmlBookText(holder));
    frame.append(...holder.childNodes);
  }
  return texts;
}

async function loadMarkdown(arrayBuffer, seq = state._openSeq) {
  try {
    showLoading('Reading Markdown…', 10);
    const lib = window.marked;
    if (!lib || typeof lib.parse !== 'function') throw new Error('The Markdown converter is not available');
    const parts = markdownParts(decodeBookText(arrayBuffer));
    showReaderMode('txt');
    const frame = _htmlShowFrame(lib.parse(parts[0]), 'markdown-body');
    if (parts.length === 1) {
      await _htmlFinishOpen(seq, frame);
      return;
    }
    const first = htmlBookText(frame);
    hideLoading();
    const rest = await _mdAppendParts(seq, lib, frame, parts);
    if (rest) await _htmlFinishOpen(seq, frame, [first, ...rest].filter(Boolean).join('\n\n'));
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('Markdown load error:', err);
    failOpen('Markdown error: ' + sanitizeErrMsg(errorMessage(err)));
  }
}
