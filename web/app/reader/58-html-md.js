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

// A long book is drawn in parts of about BOOK_PART_CHARS of markup (an
// HTML book, whose parts are only sanitised, HTML_PART_CHARS), so its first
// page shows at once and the page is given turns between parts.
const BOOK_PART_CHARS = 16 * 1024;
const HTML_PART_CHARS = 8 * 1024;

// A turn of the page appends at most about BOOK_TURN_CHARS of markup.
const BOOK_TURN_CHARS = 16 * 1024;

// An HTML book's parts are runs of the body's children; a container longer
// than a part is split among its own children (to a few levels, since each
// level serialises its markup again). A part after the first is sanitised
// as the middle of the body, so the page and its text are those of the
// whole body sanitised at once.
const HTML_SPLIT_CONTAINERS = new Set([
  'div', 'section', 'article', 'main', 'aside', 'header', 'footer', 'nav', 'blockquote', 'center', 'figure',
]);
const HTML_SPLIT_DEPTH = 8;
const HTML_TEXT_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;' };

// A child's markup as its parent's inner HTML holds it.
function _htmlMarkupOf(node) {
  if (node.nodeType === Node.ELEMENT_NODE) return node.outerHTML;
  if (node.nodeType === Node.TEXT_NODE) return node.data.replace(/[&<>\u00a0]/g, (c) => HTML_TEXT_ESCAPES[c]);
  if (node.nodeType === Node.COMMENT_NODE) return `<!--${node.data}-->`;
  return '';
}

// The parts in order: { html } a run of siblings, { open } a container
// whose children follow as parts of their own, { close } its end.
function* _htmlParts(parent, depth) {
  let run = [];
  let size = 0;
  for (const child of parent.childNodes) {
    const markup = _htmlMarkupOf(child);
    if (markup.length > HTML_PART_CHARS && depth < HTML_SPLIT_DEPTH &&
        HTML_SPLIT_CONTAINERS.has(child.localName) && child.firstElementChild) {
      if (run.length) yield { html: run.join('') };
      run = [];
      size = 0;
      yield { open: child };
      yield* _htmlParts(child, depth + 1);
      yield { close: true };
      continue;
    }
    if (size && size + markup.length > HTML_PART_CHARS) {
      yield { html: run.join('') };
      run = [];
      size = 0;
    }
    run.push(markup);
    size += markup.length;
  }
  if (run.length) yield { html: run.join('') };
}

function _htmlSanitisedPart(html) {
  const holder = document.createElement('div');
  holder.innerHTML = sanitizeBookHtml(html, { continued: true });
  return holder;
}

// Draws the body part by part; answers the frame and the book's text, or
// null when a newer open began meanwhile. The text of each part is tidied
// as it is drawn.
async function _htmlDrawInParts(seq, body) {
  const pace = loaderDrawPacer(seq, BOOK_TURN_CHARS);
  const tidier = bookTextTidier();
  let frame = null;
  const into = [];
  const closings = [];
  for (const part of _htmlParts(body, 0)) {
    const pieces = [];
    if (!frame) {
      frame = _htmlShowFrame(part.html || '');
      into.push(frame);
      hideLoading();
      if (!part.open) {
        tidier.add(bookTextPieces(frame, pieces).join(''));
        continue;
      }
    } else if (!(await pace())) {
      return null;
    }
    const at = into[into.length - 1];
    if (part.close) {
      into.pop();
      tidier.add(closings.pop().join(''));
      continue;
    }
    const markup = part.open ? part.open.cloneNode(false).outerHTML : part.html;
    const holder = _htmlSanitisedPart(markup);
    pace.drew(markup.length);
    if (part.open) {
      // The container, emptied: the text its end adds comes after its children.
      const shell = holder.firstElementChild;
      closings.push(bookTextPieces(holder, []));
      at.append(...holder.childNodes);
      into.push(shell || at);
      continue;
    }
    tidier.add(bookTextPieces(holder, pieces).join(''));
    at.append(...holder.childNodes);
  }
  return { frame: frame || _htmlShowFrame(''), text: tidier.text() };
}

// A long book's markup is parsed a piece at a time, each piece ending before
// a "<", into a document of its own: the parser keeps its place between
// pieces, so the document is the one a single parse gives, and like the
// parser's, the document runs no script and loads nothing. `pace` is the
// open's pacer; answers null when a newer open began meanwhile.
const HTML_PARSE_CHARS = 64 * 1024;

async function _htmlParseInPieces(text, pace) {
  if (text.length <= HTML_PARSE_CHARS) return new DOMParser().parseFromString(text, 'text/html');
  const doc = document.implementation.createHTMLDocument('');
  doc.open();
  for (let at = 0; at < text.length;) {
    const cut = text.indexOf('<', at + HTML_PARSE_CHARS);
    const end = cut < 0 ? text.length : cut;
    doc.write(text.slice(at, end));
    at = end;
    if (!(await pace())) return null;
  }
  doc.close();
  return doc;
}

async function loadHTMLBook(arrayBuffer, seq = state._openSeq) {
  try {
    showLoading('Reading HTML…', 10);
    showReaderMode('txt');
    // The reset's taking down of the previous book's page (for a long book,
    // a stall of its own) ends the task the bytes came in; the decoding and
    // parsing begin in the next.
    await yieldToPage();
    if (isStaleOpen(seq)) return;
    const pace = loaderPacer(seq);
    const text = await decodeBookTextInPieces(arrayBuffer, _htmlDeclaredCharset(arrayBuffer), pace);
    if (text === null) return;
    const doc = await _htmlParseInPieces(text, pace);
    if (!doc) return;
    const titleEl = doc.querySelector('title');
    const title = titleEl ? titleEl.textContent.trim() : '';
    if (title) setBookTitle(title);
    const drawn = doc.body ? await _htmlDrawInParts(seq, doc.body) : { frame: _htmlShowFrame(''), text: '' };
    if (drawn) await _htmlFinishOpen(seq, drawn.frame, drawn.text);
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('HTML load error:', err);
    failOpen('HTML error: ' + sanitizeErrMsg(errorMessage(err)));
  }
}

// A long Markdown book is converted and drawn in parts too. A part ends,
// once it holds BOOK_PART_CHARS, before a heading that opens a line after a
// blank line, or before a paragraph after a blank line that follows a
// paragraph, both plain prose (each line begins with a letter, so neither
// is a list, quote, code or markup), never inside fenced code or a block
// of raw markup that runs across blank lines (pre, script, style, textarea,
// comments, declarations): the parts convert to the book's own HTML. A book
// with reference definitions (which any part may use) is one part.
const MD_FENCE_RE = /^ {0,3}(`{3,}|~{3,})/;
const MD_DEFINITION_RE = /^ {0,3}\[[^\]]+\]:/;
const MD_PROSE_LINE_RE = /^\p{L}/u;
const MD_RAW_BLOCKS = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?=[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

// The end of the raw markup block the line opens and does not close, or null.
function _mdRawBlockEnd(line) {
  for (const [open, close] of MD_RAW_BLOCKS) {
    const m = open.exec(line);
    if (m) return close.test(line.slice(m[0].length)) ? null : close;
  }
  return null;
}

function markdownParts(md) {
  if (md.length <= BOOK_PART_CHARS) return [md];
  const parts = [];
  let start = 0;
  let fence = '';
  let rawEnd = null;
  let blankBefore = true;
  // Whether the block before the last blank line, and the one being read,
  // are plain prose.
  let proseBefore = false;
  let prose = false;
  for (let at = 0; at < md.length;) {
    const nl = md.indexOf('\n', at);
    const end = nl < 0 ? md.length : nl;
    const line = md.slice(at, end);
    const blank = /^[ \t]*$/.test(line);
    const f = rawEnd ? null : MD_FENCE_RE.exec(line);
    if (rawEnd) {
      if (rawEnd.test(line)) rawEnd = null;
    } else if (f) {
      if (!fence) fence = f[1][0];
      else if (f[1][0] === fence) fence = '';
    } else if (!fence) {
      if (MD_DEFINITION_RE.test(line)) return [md];
      const cut = line.startsWith('#') || (proseBefore && MD_PROSE_LINE_RE.test(line));
      if (blankBefore && cut && at - start >= BOOK_PART_CHARS) {
        parts.push(md.slice(start, at));
        start = at;
      }
      rawEnd = _mdRawBlockEnd(line);
    }
    if (blank) {
      if (!blankBefore) proseBefore = prose;
    } else {
      const proseLine = !fence && !rawEnd && !f && MD_PROSE_LINE_RE.test(line);
      prose = blankBefore ? proseLine : prose && proseLine;
    }
    blankBefore = blank;
    at = end + 1;
  }
  parts.push(md.slice(start));
  return parts;
}

// The parts after the first, each converted in a task of its own, then
// sanitised and appended in another; answers their texts, or null when a newer open began.
async function _mdAppendParts(seq, lib, frame, parts) {
  const texts = [];
  const convert = typeof lib.parseContinued === 'function' ? lib.parseContinued : lib.parse;
  const pace = loaderDrawPacer(seq, BOOK_TURN_CHARS);
  for (let i = 1; i < parts.length; i++) {
    if (!(await pace())) return null;
    const html = convert.call(lib, parts[i]);
    if (!(await pace())) return null;
    const holder = document.createElement('div');
    holder.innerHTML = sanitizeBookHtml(html, { continued: true });
    pace.drew(html.length);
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
    // The book decoded and cut into parts, its first part converted and then
    // drawn, each in a turn of its own, the first after the reset's.
    await yieldToPage();
    if (isStaleOpen(seq)) return;
    const pace = loaderPacer(seq);
    const text = await decodeBookTextInPieces(arrayBuffer, null, pace);
    if (text === null) return;
    const parts = markdownParts(text);
    if (!(await pace())) return;
    showReaderMode('txt');
    const html = lib.parse(parts[0]);
    if (!(await pace())) return;
    const frame = _htmlShowFrame(html, 'markdown-body');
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
