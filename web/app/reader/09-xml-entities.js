// Book XML (FictionBook files, EPUB packages, contents and sections) is read
// without its own entity declarations taking effect. An internal subset can
// declare entities that expand into each other until a small file becomes
// gigabytes of text, or name an outside file; so the subset goes before the
// parser sees the document, and only plain-text values are put in place,
// within a budget.

// What one internal entity may stand for, and what all of them together may
// add to a book: a declaration cannot make the text grow without bound.
const XML_ENTITY_VALUE_MAX = 1000;
const XML_ENTITY_BUDGET = 4 * 1024 * 1024;
const XML_PREDEFINED_ENTITIES = new Set(['amp', 'lt', 'gt', 'quot', 'apos']);

// Where the document type declaration ends (after its internal subset), from
// its start; quoted values and comments may hold "]" and ">".
function _xmlDoctypeEnd(xml, at) {
  let depth = 0;
  let quote = null;
  for (let i = at; i < xml.length; i++) {
    const c = xml[i];
    if (quote) {
      if (c === quote) quote = null;
    } else if (c === '"' || c === '\'') {
      quote = c;
    } else if (c === '<' && xml.startsWith('<!--', i)) {
      const end = xml.indexOf('-->', i + 4);
      if (end < 0) return xml.length;
      i = end + 2;
    } else if (c === '[') {
      depth++;
    } else if (c === ']') {
      depth--;
    } else if (c === '>' && depth <= 0) {
      return i + 1;
    }
  }
  return xml.length;
}

// The declaration's name and outside identifiers, without its subset: an
// XHTML section keeps the public identifier by which the parser knows the
// HTML entity names (&nbsp;), which no file is ever fetched for.
function _xmlDoctypeHead(decl) {
  const open = decl.indexOf('[');
  const head = (open < 0 ? decl.slice(0, -1) : decl.slice(0, open)).trim();
  return head + '>';
}

// The document with its document type declaration defused. Internal
// entities whose values are plain text are put in place once; external
// entities, entities that refer to other entities (the way to make a
// document grow exponentially) and, unless keepDoctype, undeclared names
// are left out. With keepDoctype the declaration stays without its subset
// and names it did not declare are left for the parser.
function xmlWithoutEntities(xml, { keepDoctype = false } = {}) {
  const at = xml.indexOf('<!DOCTYPE');
  if (at < 0) return xml;
  const root = xml.search(/<[^?!]/);
  if (root >= 0 && root < at) return xml;
  const end = _xmlDoctypeEnd(xml, at);
  const subset = xml.slice(at, end);
  const values = new Map();
  const names = new Set();
  for (const d of subset.matchAll(/<!ENTITY\s+([^\s%>]+)/g)) names.add(d[1]);
  const declared = /<!ENTITY\s+([^\s%>]+)\s+(?:"([^"]*)"|'([^']*)')\s*>/g;
  let m;
  while ((m = declared.exec(subset)) !== null) {
    const value = m[2] !== undefined ? m[2] : m[3];
    const plain = value.length <= XML_ENTITY_VALUE_MAX && !value.includes('<') &&
      !/&(?!#(?:\d+|x[0-9a-fA-F]+);)/.test(value);
    if (plain && !values.has(m[1])) values.set(m[1], value);
  }
  if (keepDoctype && !names.size && !subset.includes('[')) return xml;
  let budget = XML_ENTITY_BUDGET;
  const rest = xml.slice(end).replace(/&([A-Za-z_:][\w.:-]*);/g, (ref, name) => {
    if (XML_PREDEFINED_ENTITIES.has(name)) return ref;
    if (keepDoctype && !names.has(name)) return ref;
    const value = values.get(name);
    if (value === undefined || value.length > budget) return '';
    budget -= value.length;
    return value;
  });
  return xml.slice(0, at) + (keepDoctype ? _xmlDoctypeHead(subset) : '') + rest;
}
