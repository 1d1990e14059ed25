// Plain-text books: chapter detection, pagination and contents targets.
//
// A text may be as large as the biggest file the reader accepts (200 MiB), so
// nothing here builds one value per word: words are found with sticky or
// global regular expressions that advance through the string, and pages are
// kept as character offsets into the one text.

const TXT_WORDS_PER_PAGE = 600;
const TXT_WORDS_PER_SECTION = 3000;

// Headings: lower-case "chapter", "part" or "section N" lines, numbered
// headings such as "12. The Storm", and lines of capitals such as "CHAPTER IV".
// Case matters on purpose: "Chapter One" is prose as often as it is a heading.
const TXT_HEADING_RE = /^(chapter\s+\w+[^\n]*|part\s+\w+[^\n]*|section\s+\d+[^\n]*|\d+\.\s+[A-Z][^\n]{3,60}|[A-Z][A-Z\s]{4,40}(?:\n|$))/gm;

// Chapters of a plain text: {title, text, pos} with pos the character offset
// where the chapter begins. Two or more headings make chapters; otherwise the
// text is cut into sections of 3,000 words.
function detectTxtChapters(text) {
  // The heading pattern is tried only where a line starts: a multiline scan
  // that retries it at every character takes seconds on a long book in some
  // engines. Same matches as TXT_HEADING_RE with its global flag.
  const re = new RegExp(TXT_HEADING_RE.source.replace(/^\^/, ''), 'my');
  const marks = [];
  let from = 0;
  for (let at = _txtLineStartFrom(text, 0); at !== -1 && at < text.length; at = _txtLineStartFrom(text, from)) {
    re.lastIndex = at;
    const m = re.exec(text);
    if (m && m[0].length > 0) {
      marks.push({ pos: m.index, title: m[0].trim().slice(0, 60) });
      from = m.index + m[0].length;
    } else {
      from = at + 1;
    }
  }
  if (marks.length >= 2) {
    return marks.map((mark, i) => ({
      title: mark.title,
      text: text.slice(mark.pos, i + 1 < marks.length ? marks[i + 1].pos : text.length),
      pos: mark.pos,
    }));
  }
  return txtWordSections(text);
}

// The first offset at or after `from` where a line starts (the start of the
// text or just after a line break), or -1 when there is none.
function _txtLineStartFrom(text, from) {
  if (from === 0) return 0;
  const c = text.charCodeAt(from - 1);
  if (c === 10 || c === 13 || c === 0x2028 || c === 0x2029) return from;
  const br = /[\n\r\u2028\u2029]/g;
  br.lastIndex = from;
  const m = br.exec(text);
  return m ? m.index + 1 : -1;
}

// Sections of 3,000 words titled "Section 1", "Section 2", ...; each text is
// its words joined by single blanks, pos the offset of its first word.
function txtWordSections(text) {
  const re = new RegExp(`\\S+(?:\\s+\\S+){0,${TXT_WORDS_PER_SECTION - 1}}`, 'g');
  const sections = [];
  let m;
  while ((m = re.exec(text)) !== null) {
    sections.push({
      title: `Section ${sections.length + 1}`,
      // Split and join, not a replace: on a long text the kept results of a
      // global replace cost ten times as long to build.
      text: m[0].split(/\s+/).join(' '),
      pos: m.index,
    });
  }
  return sections;
}

// Page boundaries of a plain text as offsets: page n (1-based) is
// text.slice(bounds[n - 1], bounds[n]), so there are bounds.length - 1 pages.
// A page closes with its 600th word; the whitespace after it opens the next
// page. A last page of whitespace only is dropped, and a text without a full
// page is one page.
function txtPageBounds(text) {
  // Sticky: each match must start where the previous page ended, so a short
  // tail fails in one attempt instead of being retried at every offset.
  const fullPage = new RegExp(`\\s*\\S+(?:\\s+\\S+){${TXT_WORDS_PER_PAGE - 1}}`, 'y');
  const bounds = [0];
  let pos = 0;
  while (pos < text.length) {
    fullPage.lastIndex = pos;
    if (!fullPage.test(text)) break;
    pos = fullPage.lastIndex;
    bounds.push(pos);
  }
  if (pos < text.length && /\S/.test(text.slice(pos))) bounds.push(text.length);
  if (bounds.length === 1) bounds.push(text.length);
  return bounds;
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
