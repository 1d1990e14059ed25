// MOBI, AZW and AZW3 books: our own reader of the PalmDB container and its
// PalmDOC compression; the text is handed to the plain-text viewer.

const PALMDB_HEADER = {
  type: [60, 4, 'ascii'],
  creator: [64, 4, 'ascii'],
  records: [76, 2, 'u16be'],
};
const PALMDB_RECORD_LIST_AT = 78;
const PALMDB_RECORD_ENTRY_SIZE = 8;
const PALMDB_RECORD_ENTRY = { offset: [0, 4, 'u32be'] };

// Record 0 opens with the PalmDOC header; a MOBI header may follow it.
const PALMDOC_HEADER = {
  compression: [0, 2, 'u16be'],
  textRecords: [8, 2, 'u16be'],
  encryption: [12, 2, 'u16be'],
};
const MOBI_HEADER = {
  identifier: [16, 4, 'ascii'],
  headerLength: [20, 4, 'u32be'],
  encoding: [28, 4, 'u32be'],
  fullNameOffset: [84, 4, 'u32be'],
  fullNameLength: [88, 4, 'u32be'],
  exthFlags: [128, 4, 'u32be'],
  extraFlags: [242, 2, 'u16be'],
};
// The EXTH block follows the MOBI header when bit 0x40 of its flags is set.
const MOBI_EXTH_PRESENT = 0x40;
const MOBI_HEADER_MIN_FOR_EXTH_FLAGS = 0x74;
const EXTH_HEADER = { identifier: [0, 4, 'ascii'], length: [4, 4, 'u32be'], count: [8, 4, 'u32be'] };
const EXTH_ENTRY = { type: [0, 4, 'u32be'], length: [4, 4, 'u32be'] };
const EXTH_UPDATED_TITLE = 503;
// The extra-data flags exist only in headers long enough to hold them.
const MOBI_HEADER_MIN_FOR_EXTRA_FLAGS = 0xe4;

const MOBI_COMPRESSION_PALMDOC = 2;
const MOBI_COMPRESSION_HUFF_CDIC = 17480;
const MOBI_ENCODING_UTF8 = 65001;

const MSG_MOBI_NO_TEXT = 'Could not extract text from MOBI file';
const MSG_MOBI_NOT_PALMDB = 'This file is not a MOBI or PalmDOC book.';
const MSG_MOBI_HUFF = 'This book uses HUFF/CDIC compression, which Norva cannot read.';
const MSG_MOBI_DRM = (kind) => `This book is locked with DRM (encryption ${kind}) and cannot be read.`;

// --- PalmDOC ---------------------------------------------------------------------

// The bytes of one PalmDOC-compressed record. They are bytes, not text: the
// book's header says in which encoding its records are to be read, and a
// character may run on into the next record. Every input byte gives at most
// five output bytes, so the output is sized once.
function decompressPalmDoc(bytes) {
  const src = asByteView(bytes);
  const out = new Uint8Array(src.length * 5);
  let n = 0;
  let i = 0;
  while (i < src.length) {
    const c = src[i++];
    if (c >= 0x01 && c <= 0x08) {
      for (let k = 0; k < c && i < src.length; k++) out[n++] = src[i++];
    } else if (c <= 0x7f) {
      out[n++] = c;
    } else if (c >= 0xc0) {
      out[n++] = 0x20;
      out[n++] = c ^ 0x80;
    } else {
      if (i >= src.length) break;
      const pair = (c << 8) | src[i++];
      const distance = (pair >> 3) & 0x7ff;
      const length = (pair & 7) + 3;
      // One byte at a time: an overlapping copy repeats what it has just
      // written.
      for (let k = 0; k < length; k++) {
        const from = n - distance;
        const b = from >= 0 && from < n ? out[from] : 0;
        out[n++] = b === 0 ? 0x20 : b;
      }
    }
  }
  return out.subarray(0, n);
}

// --- the container ---------------------------------------------------------------

// The records of a PalmDB file as views into its bytes.
function _mobiRecords(u8) {
  const head = readByteFields(u8, 0, PALMDB_HEADER);
  const count = head.records;
  if (!count || PALMDB_RECORD_LIST_AT + count * PALMDB_RECORD_ENTRY_SIZE > u8.length) {
    throw new Error(MSG_MOBI_NOT_PALMDB);
  }
  const offsets = [];
  for (let i = 0; i < count; i++) {
    offsets.push(readByteFields(u8, PALMDB_RECORD_LIST_AT + i * PALMDB_RECORD_ENTRY_SIZE, PALMDB_RECORD_ENTRY).offset);
  }
  offsets.push(u8.length);
  const records = [];
  for (let i = 0; i < count; i++) {
    const start = offsets[i];
    const end = offsets[i + 1];
    if (start > u8.length || end < start) throw new Error(MSG_MOBI_NOT_PALMDB);
    records.push(u8.subarray(start, Math.min(end, u8.length)));
  }
  return records;
}

// The size of one trailing entry: a number written backwards at the end of
// the record, seven bits to a byte, its first byte marked by the high bit.
function _mobiTrailingEntrySize(rec, end) {
  let size = 0;
  for (let i = Math.max(0, end - 4); i < end; i++) {
    if (rec[i] & 0x80) size = 0;
    size = (size << 7) | (rec[i] & 0x7f);
  }
  return size;
}

// A text record without the entries that the extra-data flags say follow
// its text: one sized entry per flag above bit 0, then, with bit 0, the
// bytes of a character cut at the record's end.
function _mobiTrimTrailing(rec, flags) {
  let end = rec.length;
  for (let f = flags >> 1; f; f >>= 1) {
    if (!(f & 1)) continue;
    const size = _mobiTrailingEntrySize(rec, end);
    end = size <= end ? end - size : 0;
  }
  if ((flags & 1) && end > 0) end = Math.max(0, end - ((rec[end - 1] & 3) + 1));
  return rec.subarray(0, end);
}

// What record 0 says about how the text is stored, refused when Norva cannot
// read it.
function _mobiTextLayout(rec0) {
  const doc = readByteFields(rec0, 0, PALMDOC_HEADER);
  if (doc.compression == null) throw new Error(MSG_MOBI_NOT_PALMDB);
  const mobi = readByteFields(rec0, 0, MOBI_HEADER);
  const isMobi = mobi.identifier === 'MOBI';
  if (doc.compression === MOBI_COMPRESSION_HUFF_CDIC) throw new Error(MSG_MOBI_HUFF);
  // Only a MOBI header gives bytes 12-13 that meaning: in a plain PalmDOC
  // book they are the high half of the stored reading position.
  if (isMobi && (doc.encryption === 1 || doc.encryption === 2)) throw new Error(MSG_MOBI_DRM(doc.encryption));
  const hasFlags = isMobi && mobi.headerLength >= MOBI_HEADER_MIN_FOR_EXTRA_FLAGS && mobi.extraFlags != null;
  return {
    compressed: doc.compression === MOBI_COMPRESSION_PALMDOC,
    textRecords: doc.textRecords || 0,
    // Old PalmDOC files have no MOBI header and are windows-1252.
    encoding: isMobi && mobi.encoding === MOBI_ENCODING_UTF8 ? 'utf-8' : 'windows-1252',
    extraFlags: hasFlags ? mobi.extraFlags : 0,
    mobi: isMobi ? mobi : null,
  };
}

// The bytes of one EXTH entry of the given type, or null.
function _mobiExthEntry(rec0, mobi, type) {
  if (mobi.headerLength < MOBI_HEADER_MIN_FOR_EXTH_FLAGS || !(mobi.exthFlags & MOBI_EXTH_PRESENT)) return null;
  const at = 16 + mobi.headerLength;
  const head = readByteFields(rec0, at, EXTH_HEADER);
  if (head.identifier !== 'EXTH' || head.count == null) return null;
  const end = Math.min(rec0.length, at + head.length);
  let pos = at + 12;
  for (let i = 0; i < head.count && pos + 8 <= end; i++) {
    const entry = readByteFields(rec0, pos, EXTH_ENTRY);
    if (entry.length < 8 || pos + entry.length > end) return null;
    if (entry.type === type) return rec0.subarray(pos + 8, pos + entry.length);
    pos += entry.length;
  }
  return null;
}

// The book's name as its MOBI header holds it: the EXTH updated title when
// there is one, else the header's full name; null without either.
function _mobiHeaderTitle(rec0, layout) {
  const mobi = layout.mobi;
  if (!mobi) return null;
  const decode = (bytes) => (bytes && bytes.length ? new TextDecoder(layout.encoding).decode(bytes).replace(/\0+$/, '').trim() : '');
  const updated = decode(_mobiExthEntry(rec0, mobi, EXTH_UPDATED_TITLE));
  if (updated) return updated;
  const { fullNameOffset: at, fullNameLength: length } = mobi;
  if (!length || at == null || at + length > rec0.length) return null;
  return decode(rec0.subarray(at, at + length)) || null;
}

// The book's text as one string (the text records joined, in the encoding
// the header declares; markup reduced to its text) and the title its header
// names, or null.
function extractMobiBook(arrayBuffer) {
  const u8 = asByteView(arrayBuffer);
  const records = _mobiRecords(u8);
  const layout = _mobiTextLayout(records[0]);
  const last = Math.min(layout.textRecords, records.length - 1);
  const parts = [];
  let length = 0;
  for (let i = 1; i <= last; i++) {
    const rec = layout.extraFlags ? _mobiTrimTrailing(records[i], layout.extraFlags) : records[i];
    const bytes = layout.compressed ? decompressPalmDoc(rec) : rec;
    parts.push(bytes);
    length += bytes.length;
  }
  const all = new Uint8Array(length);
  let at = 0;
  for (const p of parts) { all.set(p, at); at += p.length; }
  const title = _mobiHeaderTitle(records[0], layout);
  let text = new TextDecoder(layout.encoding).decode(all);
  if (text.includes('<html') || text.includes('<HTML') || text.includes('<body')) {
    const doc = new DOMParser().parseFromString(text, 'text/html');
    text = doc.body ? htmlBookText(doc.body) : '';
  }
  return { text, title };
}

// --- text of markup ----------------------------------------------------------------

// Blocks end their line; paragraphs, headings and the like also leave a
// blank line, so paragraphs and chapter headings survive as text.
const BOOK_TEXT_PARAGRAPHS = new Set([
  'p', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'table', 'ul', 'ol', 'dl', 'figure',
  'hr', 'address', 'mbp:pagebreak',
]);
const BOOK_TEXT_BLOCKS = new Set([
  'div', 'li', 'dt', 'dd', 'tr', 'caption', 'figcaption', 'section', 'article', 'header', 'footer',
  'aside', 'nav', 'main', 'center', 'body',
]);
// Elements whose content is not reading text.
const BOOK_TEXT_SKIPPED = new Set(['head', 'title', 'script', 'style', 'noscript', 'template', 'svg', 'math', 'object', 'iframe']);

function _bookTextClose(el, out) {
  const tag = el.localName;
  if (BOOK_TEXT_PARAGRAPHS.has(tag)) out.push('\n\n');
  else if (BOOK_TEXT_BLOCKS.has(tag)) out.push('\n');
  else if (tag === 'td' || tag === 'th') out.push('\t');
}

// The reading text under an element, gathered by walking the tree without
// recursion (a real dictionary nests deeper than a recursive walk can go).
// Runs of white space inside a line read as one blank, except in pre.
function htmlBookText(root) {
  return tidyBookText(bookTextPieces(root, []).join(''));
}

// The walk itself: the pieces of text under root, in order, appended to
// out. A book drawn in parts gathers the pieces of each part and tidies
// their whole once, which is the text of the whole tree.
function bookTextPieces(root, out) {
  let pre = 0;
  let node = root.firstChild;
  while (node) {
    let down = false;
    if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.CDATA_SECTION_NODE) {
      out.push(pre ? node.data : node.data.replace(/[ \t\n\r\f]+/g, ' '));
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const tag = node.localName;
      if (tag === 'br') {
        out.push('\n');
      } else if (!BOOK_TEXT_SKIPPED.has(tag)) {
        if (tag === 'pre') pre++;
        if (node.firstChild) down = true;
        else _bookTextClose(node, out);
        if (!down && tag === 'pre') pre--;
      }
    }
    if (down) {
      node = node.firstChild;
      continue;
    }
    while (node !== root && !node.nextSibling) {
      node = node.parentNode;
      if (node === root) break;
      _bookTextClose(node, out);
      if (node.localName === 'pre') pre--;
    }
    node = node === root ? null : node.nextSibling;
  }
  return out;
}

// No blanks at the ends of lines, at most one blank line in a row.
function _tidyBookRuns(raw) {
  return raw
    .replace(/[ \t]*\n[ \t]*/g, '\n')
    .replace(/\n{3,}/g, '\n\n');
}

function tidyBookText(raw) {
  return _tidyBookRuns(raw).trim();
}

// The same tidying, fed the raw text a piece at a time, so a long book's
// text is tidied as it is gathered rather than in one long pass at the end.
// Every run the tidying changes is made of blanks, tabs and line breaks, so
// cutting after any other character splits none: a piece is tidied up to
// its last such character and the rest waits for the next piece.
function bookTextTidier() {
  const done = [];
  let carry = '';
  return {
    add(raw) {
      const text = carry + raw;
      let end = text.length;
      while (end > 0) {
        const c = text.charCodeAt(end - 1);
        if (c !== 32 && c !== 9 && c !== 10) break;
        end--;
      }
      if (!end) {
        carry = text;
        return;
      }
      done.push(_tidyBookRuns(text.slice(0, end)));
      carry = text.slice(end);
    },
    text() {
      return (done.join('') + _tidyBookRuns(carry)).trim();
    },
  };
}

// --- the loader ------------------------------------------------------------------

// The formats read out as text (MOBI, FB2) share their open: the overlay,
// their own failure notice, then the plain-text viewer. The extraction
// answers the text, or the text with the title the book's own header names.
async function openAsPlainText(seq, format, fileType, extract) {
  let book;
  try {
    showLoading(`Reading ${format}…`, 10);
    showReaderMode('txt');
    state.fileType = fileType;
    const got = extract();
    book = typeof got === 'string' ? { text: got, title: null } : got;
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error(`${format} load error:`, err);
    failOpen(`${format} error: ` + sanitizeErrMsg(errorMessage(err)));
    return;
  }
  await loadTXT(book.text, seq, { title: book.title });
}

function loadMOBI(arrayBuffer, seq = state._openSeq) {
  return openAsPlainText(seq, 'MOBI', 'mobi', () => {
    const book = extractMobiBook(arrayBuffer);
    if (!book.text.trim()) throw new Error(MSG_MOBI_NO_TEXT);
    return book;
  });
}
