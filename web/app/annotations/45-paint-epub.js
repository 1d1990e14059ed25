// Painting highlights into the EPUB view's section documents. They live in
// frames of their own, out of mark.js's reach, so this painter walks a
// section's text nodes itself. It works on any Document with a body; the
// EPUB view calls it after each section renders.
//
// Only the first occurrence in a section is painted; when the whole text is
// not found a leading part of it (120, 60 or 30 characters) is painted
// instead, since a highlight made across a page break or a re-flowed line
// may no longer be found whole.

const PAINT_EPUB_PREFIXES = [120, 60, 30];
const PAINT_EPUB_PRECHECK = 20;

function _epubSpaced(text) {
  return String(text).replace(/\s+/g, ' ');
}

// Lower-cases `text` one code point at a time, so that a character whose
// lower case is longer or shorter (the dotted capital I becomes "i" plus a
// combining dot) still knows where it came from: for each unit of the
// answer, the raw span [from[k], to[k]) that produced it. A run of white
// space becomes one blank. Both sides of a match go through here, so they
// agree on every character.
function _epubFoldedText(text) {
  let out = '';
  const from = [];
  const to = [];
  let i = 0;
  while (i < text.length) {
    const cp = text.codePointAt(i);
    const ch = String.fromCodePoint(cp);
    let next = i + ch.length;
    let folded;
    if (/\s/.test(ch)) {
      while (next < text.length && /\s/.test(text[next])) next += 1;
      folded = ' ';
    } else {
      folded = ch.toLowerCase();
    }
    for (let k = 0; k < folded.length; k += 1) {
      from.push(i);
      to.push(next);
    }
    out += folded;
    i = next;
  }
  return { text: out, from, to };
}

// Text nodes in document order with their offsets in the concatenation;
// scripts, styles and text already inside any highlight's mark are left out.
function _epubTextNodes(doc) {
  const nodes = [];
  let length = 0;
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue;
    if (!text) continue;
    const parent = node.parentElement;
    if (parent && parent.closest('script, style, mark[data-norva-hl]')) continue;
    nodes.push({ node, start: length, end: length + text.length });
    length += text.length;
  }
  return { nodes, text: nodes.map((n) => n.node.nodeValue).join('') };
}

function _epubPrefixLengths(length) {
  const out = [];
  for (const l of [length, ...PAINT_EPUB_PREFIXES]) if (l > 0 && l <= length && !out.includes(l)) out.push(l);
  return out;
}

// The raw range [start, end) of the first place the text (or a leading part
// of it) is found in `raw`, or null.
function _epubFindRange(raw, searchText) {
  const hay = _epubFoldedText(raw);
  for (const l of _epubPrefixLengths(searchText.length)) {
    const needle = _epubFoldedText(searchText.slice(0, l)).text;
    if (needle.length < PAINT_MIN_CHARS) continue;
    const at = hay.text.indexOf(needle);
    if (at === -1) continue;
    return { start: hay.from[at], end: hay.to[at + needle.length - 1] };
  }
  return null;
}

function _epubWrap(doc, entry, start, end, rec) {
  const a = Math.max(start, entry.start) - entry.start;
  const b = Math.min(end, entry.end) - entry.start;
  // White space between blocks would become an empty marked line.
  if (!entry.node.nodeValue.slice(a, b).trim()) return;
  let target = entry.node;
  if (a > 0) target = target.splitText(a);
  if (b - a < target.nodeValue.length) target.splitText(b - a);
  const mark = doc.createElementNS('http://www.w3.org/1999/xhtml', 'mark');
  paintDressMark(mark, rec, true);
  target.parentNode.insertBefore(mark, target);
  mark.appendChild(target);
}

function _epubHasMark(doc, idText) {
  return Array.from(doc.querySelectorAll('[data-norva-hl]')).some((el) => el.getAttribute('data-norva-hl') === idText);
}

function highlightTextInDoc(doc, searchText, color, hlId) {
  if (!doc || !doc.body || typeof searchText !== 'string') return;
  if (searchText.length < PAINT_MIN_CHARS || _epubHasMark(doc, String(hlId))) return;
  const { nodes, text } = _epubTextNodes(doc);
  if (!text) return;
  const range = _epubFindRange(text, searchText);
  if (!range) return;
  const rec = { id: hlId, color };
  for (const entry of nodes) {
    if (entry.end <= range.start) continue;
    if (entry.start >= range.end) break;
    try { _epubWrap(doc, entry, range.start, range.end, rec); } catch (err) { console.warn('[paint] node not wrapped:', err); }
  }
}

// The cheap test before the matcher: the first characters as stored, with
// white space evened out on both sides, since a selection's line breaks are
// laid out as blanks.
function _epubMayHold(bodyText, text) {
  return bodyText.includes(_epubSpaced(text.slice(0, PAINT_EPUB_PRECHECK)));
}

function reapplyEpubHighlights() {
  if (state.fileType !== 'epub' || !state.epubRendition) return;
  const records = paintableHighlights();
  if (!records.length) return;
  for (const doc of hlEpubDocuments()) {
    try {
      if (!doc.body) continue;
      const bodyText = _epubSpaced(doc.body.innerText || doc.body.textContent || '');
      for (const rec of records) {
        if (!_epubMayHold(bodyText, rec.text)) continue;
        try {
          highlightTextInDoc(doc, rec.text, rec.color || 'yellow', rec.id);
        } catch (err) {
          console.warn('[paint] EPUB highlight skipped:', err);
        }
      }
    } catch (err) {
      console.warn('[paint] EPUB section skipped:', err);
    }
  }
}

// A burst of "rendered" events repaints once.
const _epubRepaintSoon = debounce(reapplyEpubHighlights, 250);

function debouncedReapplyEpubHighlights() {
  _epubRepaintSoon();
}
