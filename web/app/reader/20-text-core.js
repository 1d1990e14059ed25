// Plain-text books: chapter detection, pagination and contents targets.
//
// A text may be as large as the biggest file the reader accepts (200 MiB), so
// nothing here builds one value per word: words are found by one pass over
// the character codes, and pages are kept as character offsets into the one
// text.

const TXT_WORDS_PER_PAGE = 600;
const TXT_WORDS_PER_SECTION = 3000;

// Headings: lower-case "chapter", "part" or "section N" lines, numbered
// headings such as "12. The Storm", and lines of capitals such as "CHAPTER IV".
// Case matters on purpose: "Chapter One" is prose as often as it is a heading.
const TXT_HEADING_RE = /^(chapter\s+\w+[^\n]*|part\s+\w+[^\n]*|section\s+\d+[^\n]*|\d+\.\s+[A-Z][^\n]{3,60}|[A-Z][A-Z\s]{4,40}(?:\n|$))/gm;

// The whitespace of a regular expression's \s, by UTF-16 code unit: words
// are found by scanning character codes, because a pattern with hundreds of
// counted repetitions is slow to run in some engines (seconds on a long book
// in the desktop web view). None of these characters is a surrogate, so
// scanning code units finds the same words as the patterns would.
function _txtIsSpace(c) {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 0xa0) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 ||
    c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

// A page's characters are bounded as well as its words: a text of a few
// enormous "words" (one line of 50 MB, a file of digits) would otherwise put
// them all on one page and lay it out for minutes. A page that reaches the
// cap closes at the next blank; a word that runs on well past the cap is cut
// at the cap.
const TXT_PAGE_MAX_CHARS = 12000;
const TXT_PAGE_CUT_SLACK = 1000;

// Offset `at`, moved back by one when it falls inside a surrogate pair, so a
// cut never splits a character.
function _txtCutAt(text, at) {
  const c = text.charCodeAt(at - 1);
  return c >= 0xd800 && c <= 0xdbff ? at - 1 : at;
}

// One pass over a text finds together what a plain-text book is made of:
// its page bounds, its heading lines and its 3,000-word sections. It can
// stop after any character and go on later (txtScanTo), so a long book is
// read in slices that give the page a turn, and the text is read once
// instead of once for each of them.
//
// Pages: a page closes with its 600th word, or with the word that takes it
// to TXT_PAGE_MAX_CHARS characters; the whitespace after it opens the next
// page. A word running on well past the cap is cut at the cap.
// Headings: TXT_HEADING_RE is tried only where a line starts and where the
// line can open a heading at all (a multiline scan that retries it at every
// character takes seconds on a long book in some engines); the lines inside
// a heading are not tried again. Sections: runs of 3,000 words, kept as the
// offsets of their first word and of the end of their last.
function txtScanner(text, opts) {
  return {
    text: String(text ?? ''),
    headings: !(opts && opts.headings === false),
    at: 0,
    done: false,
    inWord: false,
    bounds: [0],
    pageStart: 0,
    pageWords: 0,
    marks: [],
    headFrom: 0,
    sections: [],
    secWords: 0,
    secPos: 0,
    lastWordEnd: 0,
  };
}

const _TXT_HEADING_AT = new RegExp(TXT_HEADING_RE.source.replace(/^\^/, ''), 'my');

// Whether a line starting with this character can be a heading: lower-case
// c, p or s, a digit, or a capital.
function _txtMayOpenHeading(c) {
  return c === 99 || c === 112 || c === 115 || (c >= 48 && c <= 57) || (c >= 65 && c <= 90);
}

function _txtTryHeading(scan, at) {
  const text = scan.text;
  if (at >= text.length || at < scan.headFrom || !_txtMayOpenHeading(text.charCodeAt(at))) return;
  _TXT_HEADING_AT.lastIndex = at;
  const m = _TXT_HEADING_AT.exec(text);
  if (!m || m[0].length === 0) return;
  scan.marks.push({ pos: at, title: m[0].trim().slice(0, 60) });
  scan.headFrom = at + m[0].length;
}

// Scans on up to offset `limit` (the end of the text at most); once the end
// is reached the scan is done and its lists are complete.
function txtScanTo(scan, limit) {
  if (scan.done) return scan;
  const text = scan.text;
  const n = text.length;
  const end = Math.min(n, limit);
  const bounds = scan.bounds;
  const maxRun = TXT_PAGE_MAX_CHARS + TXT_PAGE_CUT_SLACK;
  const headings = scan.headings;
  let { inWord, pageStart, pageWords, secWords, secPos, lastWordEnd } = scan;
  let i = scan.at;
  const lineStarts = i === 0 && headings ? [0] : [];
  // The end of the text ends its last word as a blank would.
  const stop = end === n ? n + 1 : end;
  for (; i < stop; i++) {
    const c = i < n ? text.charCodeAt(i) : 32;
    const space = c <= 32 ? c === 32 || (c >= 9 && c <= 13) : c >= 0xa0 && _txtIsSpace(c);
    if (!space) {
      if (!inWord) {
        inWord = true;
        if (secWords === 0) secPos = i;
      }
      if (i + 1 - pageStart > maxRun) {
        pageStart = _txtCutAt(text, pageStart + TXT_PAGE_MAX_CHARS);
        bounds.push(pageStart);
        pageWords = 0;
      }
      continue;
    }
    if (inWord) {
      inWord = false;
      lastWordEnd = i;
      if (++pageWords === TXT_WORDS_PER_PAGE || i - pageStart >= TXT_PAGE_MAX_CHARS) {
        bounds.push(i);
        pageStart = i;
        pageWords = 0;
      }
      if (++secWords === TXT_WORDS_PER_SECTION) {
        scan.sections.push(secPos, i);
        secWords = 0;
      }
    }
    if (headings && (c === 10 || c === 13 || c === 0x2028 || c === 0x2029) && i + 1 < n &&
        _txtMayOpenHeading(text.charCodeAt(i + 1))) lineStarts.push(i + 1);
  }
  // The pattern runs outside the character loop, which stays a tight loop.
  for (const at of lineStarts) _txtTryHeading(scan, at);
  scan.at = Math.min(i, n);
  if (end === n) {
    // Words after the last full page make a short last page; a last page
    // of whitespace only is dropped, and a text without a full page is one
    // page.
    if (pageWords > 0 || bounds.length === 1) bounds.push(n);
    if (secWords > 0) scan.sections.push(secPos, lastWordEnd);
    scan.done = true;
  }
  Object.assign(scan, { inWord, pageStart, pageWords, secWords, secPos, lastWordEnd });
  return scan;
}

// A section's text is its words joined by single blanks. It is made when it
// is first read: most sections of a long book never are, and joining them
// all would copy the whole book once more.
function _txtJoinWords(s) {
  return /[^\S ]| {2}/.test(s) ? s.replace(/\s+/g, ' ') : s;
}

function _txtSectionEntry(text, number, pos, end) {
  let joined = null;
  return {
    title: `Section ${number}`,
    get text() {
      if (joined === null) joined = _txtJoinWords(text.slice(pos, end));
      return joined;
    },
    set text(value) {
      joined = value;
    },
    pos,
  };
}

function txtScanSections(scan) {
  const out = [];
  const s = scan.sections;
  for (let k = 0; k < s.length; k += 2) out.push(_txtSectionEntry(scan.text, out.length + 1, s[k], s[k + 1]));
  return out;
}

// Chapters of a finished scan: {title, text, pos} with pos the character
// offset where the chapter begins. Two or more headings make chapters (text
// before the first belongs to none); otherwise the 3,000-word sections.
function txtScanChapters(scan) {
  const { marks, text } = scan;
  if (marks.length < 2) return txtScanSections(scan);
  return marks.map((mark, i) => ({
    title: mark.title,
    text: text.slice(mark.pos, i + 1 < marks.length ? marks[i + 1].pos : text.length),
    pos: mark.pos,
  }));
}

// Sections of 3,000 words titled "Section 1", "Section 2", ...; each text is
// its words joined by single blanks, pos the offset of its first word.
function txtWordSections(text) {
  return txtScanSections(txtScanTo(txtScanner(text, { headings: false }), Infinity));
}

// Page boundaries of a plain text as offsets: page n (1-based) is
// text.slice(bounds[n - 1], bounds[n]), so there are bounds.length - 1 pages.
function txtPageBounds(text) {
  return txtScanTo(txtScanner(text, { headings: false }), Infinity).bounds;
}

// The raw text of page n (1-based, clamped to the pages there are).
function txtPageText(text, bounds, n) {
  const pages = bounds.length - 1;
  const i = Math.min(Math.max(1, Math.floor(n) || 1), pages);
  return text.slice(bounds[i - 1], bounds[i]);
}

// The page on which the character at offset pos lies: the last page whose
// start is at or before pos, never past the last page.
function txtPageOfPos(bounds, pos) {
  const pages = bounds.length - 1;
  let lo = 1;
  let hi = pages;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (bounds[mid - 1] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return Math.max(1, lo);
}

// Page boundaries, as txtPageBounds gives them, of a text shown as pages of
// converted HTML: pageTexts[i] lists the text of each block of page i + 1.
// The converter's HTML and its raw text hold the same words in the same
// order, but not the same spacing (and the HTML adds a few bits of its own,
// such as note markers), so each page is found by the first characters of
// its first block that the text holds, ignoring whitespace, searching on
// from where the previous page was found. A page whose text is not found
// (pictures only, notes) starts where the next one does, and of pages
// starting at one offset the last is the one holding the text there.
const TXT_PAGE_PROBE = 24;

// Code units turned into a string a slice at a time: an array of
// one-character strings joined costs over a tenth of a second a megabyte in
// the desktop web view, and one call with every unit as an argument
// overflows the stack.
const TXT_CODES_SLICE = 8192;

function _txtStringOfCodes(codes, length) {
  const parts = [];
  for (let i = 0; i < length; i += TXT_CODES_SLICE) {
    parts.push(String.fromCharCode.apply(null, codes.subarray(i, Math.min(length, i + TXT_CODES_SLICE))));
  }
  return parts.join('');
}

function txtHtmlPageBounds(text, pageTexts) {
  const n = text.length;
  // where[k]: the offset in the text of the k-th character that is not
  // whitespace; compact: those characters.
  const where = new Int32Array(n + 1);
  const codes = new Uint16Array(n);
  let kept = 0;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (!_txtIsSpace(c)) {
      where[kept] = i;
      codes[kept++] = c;
    }
  }
  where[kept] = n;
  const compact = _txtStringOfCodes(codes, kept);
  const squeeze = (s) => {
    let out = '';
    for (let i = 0; i < s.length && out.length < TXT_PAGE_PROBE; i++) {
      if (!_txtIsSpace(s.charCodeAt(i))) out += s[i];
    }
    return out;
  };

  const starts = [];
  let cursor = 0;
  for (const blocks of pageTexts) {
    let start = null;
    for (const block of blocks) {
      const probe = squeeze(block);
      if (!probe) continue;
      const k = compact.indexOf(probe, cursor);
      if (k === -1) continue;
      start = where[k];
      cursor = k + probe.length;
      break;
    }
    starts.push(start);
  }
  let next = n;
  for (let i = starts.length - 1; i >= 0; i--) {
    if (starts[i] === null) starts[i] = next;
    else next = starts[i];
  }
  if (starts.length) starts[0] = 0;
  starts.push(n);
  return starts;
}

// A readable title from a section file name or id, e.g. "TitlePage.xhtml"
// gives "Title Page" and "chapter_01.xhtml" gives "Chapter".
function cleanChapterTitle(raw) {
  if (!raw) return '';
  let s = String(raw).replace(/\.x?html?$/i, '');
  s = s.replace(/[-_]+/g, ' ');
  s = s.replace(/([a-z])([A-Z])/g, '$1 $2');
  // "HTMLPrimer": the last capital starts the next word, the rest stay an
  // abbreviation.
  s = s.replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2');
  // A trailing number of its own is a file counter, not part of the title;
  // digits glued to a word ("ch12") are kept.
  s = s.replace(/(^|\s)\d+$/, '$1');
  s = s.replace(/\s+/g, ' ').trim();
  return s.split(' ').map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(' ');
}

// --- the word count the reader sees -------------------------------------------------

// Words in every script. Scripts written without blanks between words
// (Chinese, Japanese, Thai, Lao, Khmer, Myanmar) need the platform's word
// segmenter, which counts the segments it calls word-like (its dictionary
// words); where it is missing, each ideograph or kana is a word. Text in
// the other scripts is counted by one scan over its character codes, by the
// segmenter's own rules for spaced scripts (a run of letters, digits and
// marks, held together across an apostrophe or a full stop between two
// letters, and a full stop, comma or semicolon between two digits): the
// segmenter costs some twenty times as much in JavaScriptCore.
// The text is read in slices cut at white space, so a long book can give the
// page back between them; the analysis keeps its own tokens.
const WORD_COUNT_SLICE_CHARS = 64 * 1024;
const WORD_COUNT_SLICE_REACH = 256;
const WORD_COUNT_SYNC_CHARS = 256 * 1024;
const _WORD_COUNT_CJK = '\\p{scx=Han}\\p{scx=Hiragana}\\p{scx=Katakana}';
const _WORD_COUNT_LETTER = `(?:(?![${_WORD_COUNT_CJK}])[\\p{L}\\p{M}\\p{N}])`;
const _WORD_COUNT_FALLBACK = new RegExp(`(?=[\\p{L}\\p{N}])[${_WORD_COUNT_CJK}]|${_WORD_COUNT_LETTER}+(?:['\\u2019]${_WORD_COUNT_LETTER}+)*`, 'gu');
const _WORD_COUNT_UNSPACED = /[\u0e00-\u0eff\u1000-\u109f\u1780-\u17ff\u2e80-\u2fdf\u3005-\u3007\u3021-\u3029\u3031-\u3035\u3038-\u303c\u3040-\u30ff\u31f0-\u31ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff66-\uff9f]|[\ud840-\ud87f\ud880-\ud887]/;

// Kinds of character for the scan: what ends a word, a letter, a decimal
// digit, a mark or joiner that leaves the word as it is.
const _WC_OTHER = 1;
const _WC_LETTER = 2;
const _WC_DIGIT = 3;
const _WC_KEEP = 4;
const _wordKinds = new Uint8Array(65536);

function _wordKindOfPoint(cp) {
  const ch = String.fromCodePoint(cp);
  if (/\p{L}/u.test(ch)) return _WC_LETTER;
  if (/\p{Nd}/u.test(ch)) return _WC_DIGIT;
  if (/\p{N}/u.test(ch)) return _WC_LETTER;
  if (cp === 0x200c || cp === 0x200d || /[\p{M}_\u203f\u2040\u2054\ufe33\ufe34\ufe4d-\ufe4f\uff3f]/u.test(ch)) return _WC_KEEP;
  return _WC_OTHER;
}

function _wordKind(c) {
  let k = _wordKinds[c];
  if (k === 0) {
    k = c >= 0xd800 && c <= 0xdfff ? _WC_OTHER : _wordKindOfPoint(c);
    _wordKinds[c] = k;
  }
  return k;
}

// A character that holds a word together when the same kind of character
// stands on both sides of it: an apostrophe, a full stop or a middle dot
// between letters; an apostrophe, a full stop, a comma or a semicolon
// between digits.
function _wordJoins(c, kind) {
  if (c === 0x27 || c === 0x2019 || c === 0x2e || c === 0xfe52 || c === 0xff07 || c === 0xff0e) return true;
  if (kind === _WC_LETTER) return c === 0xb7 || c === 0x387 || c === 0x5f4 || c === 0x2027 || c === 0xfe13 || c === 0xfe55 || c === 0xff1a;
  return c === 0x2c || c === 0x3b || c === 0x37e || c === 0x589 || c === 0x60c || c === 0x60d || c === 0x66c ||
    c === 0x7f8 || c === 0x2044 || c === 0xfe10 || c === 0xfe14 || c === 0xfe50 || c === 0xfe54 || c === 0xff0c || c === 0xff1b;
}

// Hebrew writes abbreviations with a double quote between two letters.
function _wordIsHebrewLetter(c) {
  return (c >= 0x5d0 && c <= 0x5ea) || (c >= 0x5ef && c <= 0x5f2) || (c >= 0xfb1d && c <= 0xfb4f);
}

function _wordKindAt(s, i) {
  const c = s.charCodeAt(i);
  if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) return _wordKindOfPoint(s.codePointAt(i));
  return _wordKind(c);
}

function _wordsScanned(s) {
  let n = 0;
  let last = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    let k;
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      k = _wordKindOfPoint(s.codePointAt(i));
      i++;
    } else {
      k = _wordKind(c);
    }
    if (k === _WC_LETTER || k === _WC_DIGIT) {
      if (last === 0) n++;
      last = k;
    } else if (k === _WC_OTHER) {
      if (last !== 0 && i + 1 < s.length && _wordKindAt(s, i + 1) === last &&
          (_wordJoins(c, last) || (c === 0x22 && _wordIsHebrewLetter(s.charCodeAt(i - 1)) && _wordIsHebrewLetter(s.charCodeAt(i + 1))))) continue;
      last = 0;
    }
  }
  return n;
}

let _wordSegmenter;

function _wordSegmenterInstance() {
  if (_wordSegmenter === undefined) {
    try {
      _wordSegmenter = typeof Intl === 'object' && typeof Intl.Segmenter === 'function'
        ? new Intl.Segmenter(undefined, { granularity: 'word' })
        : null;
    } catch (_) {
      _wordSegmenter = null;
    }
  }
  return _wordSegmenter;
}

function _wordsInSlice(slice) {
  if (!_WORD_COUNT_UNSPACED.test(slice)) return _wordsScanned(slice);
  const seg = _wordSegmenterInstance();
  let n = 0;
  if (seg) {
    for (const s of seg.segment(slice)) if (s.isWordLike) n++;
    return n;
  }
  _WORD_COUNT_FALLBACK.lastIndex = 0;
  while (_WORD_COUNT_FALLBACK.exec(slice)) n++;
  return n;
}

// Where the slice that begins at i ends: at white space a little after the
// slice's size, else at the size itself (never inside a surrogate pair).
function _wordSliceEnd(text, i) {
  let end = i + WORD_COUNT_SLICE_CHARS;
  if (end >= text.length) return text.length;
  const reach = Math.min(text.length, end + WORD_COUNT_SLICE_REACH);
  for (let k = end; k < reach; k++) {
    if (_txtIsSpace(text.charCodeAt(k))) return k + 1;
  }
  const c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end++;
  return end;
}

// The words of a text; pace, when given, is awaited after each slice and
// answers false to stop (the count then answers null).
async function countWordsPaced(text, pace) {
  const t = String(text ?? '');
  let n = 0;
  for (let i = 0; i < t.length;) {
    const end = _wordSliceEnd(t, i);
    n += _wordsInSlice(t.slice(i, end));
    i = end;
    if (pace && i < t.length && !(await pace())) return null;
  }
  return n;
}

function countWords(text) {
  const t = String(text ?? '');
  let n = 0;
  for (let i = 0; i < t.length; i = _wordSliceEnd(t, i)) n += _wordsInSlice(t.slice(i, _wordSliceEnd(t, i)));
  return n;
}
