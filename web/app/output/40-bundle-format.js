// The ".nrv" bundle: one ZIP archive that hands a book to someone else with
// the sender's reading of it. This file knows the format (the entries, their
// order, the manifest's keys, the summary) and what a received bundle may
// carry; exporting and opening are in 45-bundle-io.js.
//
// A bundle comes from a stranger. Its archive is read only through the
// reader's guard, its entries within the limits below, and every record in
// it is checked field by field before the page uses it.

const NRV_FORMAT_VERSION = 1;
const NRV_EXPORTED_BY = 'Norva Reader v1';

// The reader's types a bundle may carry (never another bundle), and the
// entries tried when the manifest names none that is there.
const NRV_BOOK_TYPES = ['pdf', 'epub', 'txt', 'docx', 'mobi', 'fb2', 'cbz', 'html', 'md'];
const NRV_BOOK_FALLBACKS = ['book.epub', 'book.pdf', 'book.txt', 'book.docx'];

// The book may be as large as any book the reader opens; the JSON entries
// are small by nature, and a few MiB is far more than any real one.
const NRV_JSON_MAX_BYTES = 8 * 1024 * 1024;
const NRV_LIMITS = {
  maxEntries: 1000,
  maxEntryBytes: MAX_FILE_BYTES,
  maxTotalBytes: MAX_FILE_BYTES + 4 * NRV_JSON_MAX_BYTES,
};
const NRV_SUBJECTS_MAX = 50;
const NRV_TOP_WORDS = 100;

function _nrvPlural(n, word) {
  return n + ' ' + word + (n === 1 ? '' : 's');
}

// The part of a name that is safe as a file name: ASCII letters and digits,
// everything else a dash.
function nrvSafeBase(text, fallback) {
  const base = String(text || '').replace(/[^A-Za-z0-9]/g, '-').toLowerCase();
  return base || fallback;
}

function _nrvJson(value) {
  return JSON.stringify(value, null, 2);
}

// --- writing ----------------------------------------------------------------

function _nrvAnalysis(nlp, chapters) {
  let out = null;
  if (nlp) {
    out = {
      totalTokens: nlp.totalTokens, uniqueWords: nlp.uniqueWords, sentences: nlp.sentences, ttr: nlp.ttr,
      ld: nlp.ld, fkGrade: nlp.fkGrade, fleschEase: nlp.fleschEase, hapax: nlp.hapax, themes: nlp.themes,
      focusAreas: nlp.focusAreas, entities: nlp.entities,
      topWords: Array.isArray(nlp.topWords) ? nlp.topWords.slice(0, NRV_TOP_WORDS) : nlp.topWords,
      chapterNLP: nlp.chapterNLP,
    };
  }
  return {
    version: NRV_FORMAT_VERSION,
    nlp: out,
    chapterTexts: (chapters || []).map((c) => ({ title: c && c.title, href: c && c.href })),
  };
}

function _nrvReadme(m, marks, nlp, labels, when) {
  const lines = ['# ' + m.title, '', '**Exported from Norva Reader** on ' + when.toLocaleDateString(), ''];
  lines.push('## Book info', '- File: ' + m.fileName, '- Words: ' + m.wordCount.toLocaleString());
  if (m.wordCount) lines.push('- Reading time: ~' + Math.round(m.wordCount / 250) + ' minutes');
  if (nlp && nlp.fkGrade != null) lines.push('- Reading level: Grade ' + nlp.fkGrade);
  lines.push('', '## Annotations', '- Highlights: ' + marks.highlights.length, '- Bookmarks: ' + marks.bookmarks.length, '');
  if (marks.highlights.length) {
    lines.push('## Highlights', '');
    const colours = [];
    for (const h of marks.highlights) if (!colours.includes(h.color)) colours.push(h.color);
    for (const colour of colours) {
      lines.push('### ' + hlLabelFor(colour, labels), '');
      for (const h of marks.highlights.filter((x) => x.color === colour)) {
        lines.push('> ' + h.text);
        if (h.note) lines.push('', '*Note: ' + h.note + '*');
        lines.push('', '— p.' + h.page, '');
      }
    }
  }
  const themes = nlp && Array.isArray(nlp.themes) ? nlp.themes : [];
  if (themes.length) {
    lines.push('## Themes', '');
    for (const t of themes) lines.push('- **' + t.theme + '** (' + Math.round(Number(t.strength) * 100) + '%)');
    lines.push('');
  }
  if (m.subjects.length) lines.push('## Subjects', '', m.subjects.join(' · '));
  return lines.join('\n');
}

// The entries of a bundle, in the archive's order, as [name, text or bytes].
// book: {bytes, fileName, fileType, title, contentHash, totalPages, lastPage};
// marks: {highlights, bookmarks}; extra: {nlp, chapters, subjects, labels,
// style, when}.
function buildNrvEntries(book, marks, extra) {
  const when = extra.when || new Date();
  const iso = when.toISOString();
  const nlp = extra.nlp || null;
  const subjects = Array.isArray(extra.subjects) ? extra.subjects.slice() : [];
  const type = book.fileType || 'epub';
  const manifest = {
    _nrv: true,
    version: NRV_FORMAT_VERSION,
    title: book.title,
    fileName: book.fileName,
    fileType: type,
    fileSize: byteLengthOf(book.bytes),
    contentHash: book.contentHash || null,
    wordCount: nlp && Number(nlp.totalTokens) > 0 ? Number(nlp.totalTokens) : 0,
    totalPages: Number(book.totalPages) > 0 ? Number(book.totalPages) : 0,
    lastPage: Number(book.lastPage) >= 1 ? Number(book.lastPage) : 1,
    exportedAt: iso,
    exportedBy: NRV_EXPORTED_BY,
    highlights: marks.highlights.length,
    bookmarks: marks.bookmarks.length,
    subjects,
  };
  const annotations = {
    version: NRV_FORMAT_VERSION,
    highlights: marks.highlights,
    bookmarks: marks.bookmarks,
    hlLabels: extra.labels || {},
    hlStyle: extra.style || 'fill',
    exportedAt: iso,
    exportedBy: 'Norva Reader',
  };
  const analysis = Object.assign(_nrvAnalysis(nlp, extra.chapters), { exportedAt: iso });
  return [
    ['book.' + type, asByteView(book.bytes)],
    ['annotations.json', _nrvJson(annotations)],
    ['analysis.json', _nrvJson(analysis)],
    ['subjects.json', _nrvJson({ subjects })],
    ['manifest.json', _nrvJson(manifest)],
    ['README.md', _nrvReadme(manifest, marks, nlp, extra.labels || {}, when)],
  ];
}

// --- reading ----------------------------------------------------------------

// The parsed JSON of an entry, or null for one that is missing or damaged.
function _nrvParse(text) {
  if (text == null) return null;
  try {
    return JSON.parse(text);
  } catch (_) {
    return null;
  }
}

function _nrvIsObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// A checked copy of a received mark: the fields a mark of ours has, each of
// its type and length; the sender's own bookkeeping (every "_" field) stays
// behind. Null when the record is not a mark at all.
function _nrvCheckMark(rec, check) {
  const out = check(rec);
  if (!out) return null;
  for (const k of Object.keys(out)) if (k.startsWith('_')) delete out[k];
  return out;
}

function _nrvCheckList(list, check) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const rec of list.slice(0, STORED.highlights.maxItems)) {
    const mark = _nrvCheckMark(rec, check);
    if (mark) out.push(mark);
  }
  return out;
}

// The received annotations: {highlights, bookmarks, hlStyle}; anything that
// does not parse or has the wrong shape counts as none.
function readNrvAnnotations(text) {
  const doc = _nrvParse(text);
  if (!_nrvIsObject(doc)) return { highlights: [], bookmarks: [], hlStyle: null };
  return {
    highlights: _nrvCheckList(doc.highlights, bakCheckHighlight),
    bookmarks: _nrvCheckList(doc.bookmarks, bakCheckBookmark),
    hlStyle: HL_STYLES.includes(doc.hlStyle) ? doc.hlStyle : null,
  };
}

function readNrvSubjects(text) {
  const doc = _nrvParse(text);
  if (!_nrvIsObject(doc)) return [];
  return bakTextList(doc.subjects, STORED.subjects.maxLength, NRV_SUBJECTS_MAX);
}

// The manifest's fields the receiver uses, or a thrown error with the
// message the reader is shown. Only `_nrv` exactly true marks a bundle.
function readNrvManifest(text) {
  const m = _nrvParse(text);
  if (!_nrvIsObject(m) || m._nrv !== true) throw new Error('Not a valid .nrv file');
  const str = (v) => (typeof v === 'string' ? bakText(v, BAK_TEXT_MAX) || '' : '');
  // Only the last part of a name: a bundle does not choose folders.
  const fileName = str(m.fileName).split(/[\\/]/).pop().trim();
  return {
    title: str(m.title).trim(),
    fileName: fileName === '.' || fileName === '..' ? '' : fileName,
    fileType: NRV_BOOK_TYPES.includes(m.fileType) ? m.fileType : null,
  };
}

// The name of the book entry to open: the manifest's type when that entry
// is there, else the first of the usual ones; null when there is none.
function nrvBookEntryName(names, fileType) {
  const present = new Set(names);
  const wanted = fileType ? ['book.' + fileType] : [];
  return wanted.concat(NRV_BOOK_FALLBACKS).find((n) => present.has(n)) || null;
}

// The name the book opens under: the sender's file name, with the type of
// the entry that was actually found, so the loader is chosen by the bytes
// the bundle holds and not by what it claims.
function nrvBookFileName(manifest, entryName) {
  const type = entryName.slice('book.'.length);
  const name = manifest.fileName;
  if (name && getFileType(name) === type) return name;
  const stem = name ? name.replace(/\.[^.]*$/, '') : '';
  return (stem || 'book') + '.' + type;
}
