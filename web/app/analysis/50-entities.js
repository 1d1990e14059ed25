// Named entities by heuristics: capitalised words after titles, beside
// verbs of speech, after prepositions of place, before the endings of
// organisation names, in runs and in capitals; each candidate is then typed
// PERSON, ORG, PLACE or OTHER from the signals it collected.

const _NER_CAP2 = '[A-Z][a-z]+(?:\\s+[A-Z][a-z]+)?';
const _NER_TITLE_RE = new RegExp('\\b(?:' + NER_TITLE_WORDS.join('|') + ')\\s+(' + _NER_CAP2 + ')', 'g');
const _NER_POSSESSIVE_RE = /\b([A-Z][a-z]{2,20})'s/g;
const _NER_SAID_AFTER_RE = new RegExp('\\b(' + _NER_CAP2 + ')\\s+(?:' + NER_SPEECH_AFTER.join('|') + ')\\b', 'g');
const _NER_SAID_BEFORE_RE = new RegExp('(?:' + NER_SPEECH_BEFORE.join('|') + ')\\s+(' + _NER_CAP2 + ')', 'g');
const _NER_PREP_RE = new RegExp('\\b(?:' + NER_PLACE_PREPOSITIONS.join('|') + ')\\s+([A-Z][a-z]{2,}(?:\\s+[A-Z][a-z]{2,})?)', 'g');
const _NER_MULTI_CAP_RE = /\b[A-Z][a-z]{1,20}(?:\s+[A-Z][a-z]{1,20}){1,3}\b/g;
const _NER_ALL_CAPS_RE = /\b[A-Z]{2,8}\b/g;
const _NER_SENTENCE_RE = /[^.!?\n\r]+[.!?\n\r]*/g;

const _NER_MAX_ENTITIES = 60;

function _nerIsSpace(c) {
  return (c >= 9 && c <= 13) || c === 32 || c === 160 || c === 5760 || (c >= 8192 && c <= 8202) ||
    c === 8232 || c === 8233 || c === 8239 || c === 8287 || c === 12288 || c === 65279;
}
function _nerIsLetter(c) {
  return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}
function _nerIsWordChar(c) {
  return _nerIsLetter(c) || (c >= 48 && c <= 57) || c === 95;
}

// Organisation names: one or more words that each start with a capital,
// then an ending such as "Bank" or "University". As a regular expression
// ((?:[A-Z][A-Za-z]*\s+)+Bank) a long run of capitalised words without an
// ending backtracks from every word; here the letter runs are found once
// and each run of linked capitalised words gives at most one match, from
// its first possible start up to its last ending, as the expression would.
function findOrgNames(sentence) {
  const runs = [];
  for (let i = 0; i < sentence.length;) {
    if (!_nerIsLetter(sentence.charCodeAt(i))) { i++; continue; }
    let j = i + 1;
    while (j < sentence.length && _nerIsLetter(sentence.charCodeAt(j))) j++;
    runs.push([i, j]);
    i = j;
  }
  const isCap = (r) => { const c = sentence.charCodeAt(r[0]); return c >= 65 && c <= 90; };
  const spaceBetween = (a, b) => {
    if (b[0] === a[1]) return false;
    for (let k = a[1]; k < b[0]; k++) if (!_nerIsSpace(sentence.charCodeAt(k))) return false;
    return true;
  };
  const isEnding = (r) => NER_ORG_SUFFIXES.has(sentence.slice(r[0], r[1])) &&
    (r[1] === sentence.length || !_nerIsWordChar(sentence.charCodeAt(r[1])));
  const canStart = (r) => r[0] === 0 || !_nerIsWordChar(sentence.charCodeAt(r[0] - 1));

  const found = [];
  for (let a = 0; a < runs.length;) {
    if (!isCap(runs[a])) { a++; continue; }
    let b = a;
    while (b + 1 < runs.length && isCap(runs[b + 1]) && spaceBetween(runs[b], runs[b + 1])) b++;
    let last = -1;
    for (let k = b; k > a; k--) if (isEnding(runs[k])) { last = k; break; }
    const start = canStart(runs[a]) ? a : a + 1;
    if (last > start) found.push(sentence.slice(runs[start][0], runs[last][1]));
    a = b + 1;
  }
  return found;
}

function _nerCandidates() {
  const byName = new Map();
  const record = (raw, signal) => {
    const name = raw.trim();
    if (name.length < 2 || name.length > 50) return;
    if (NER_COMMON_WORDS.has(name.split(/\s+/)[0].toLowerCase())) return;
    if (/^[0-9]/.test(name)) return;
    let c = byName.get(name);
    if (!c) {
      c = { name, count: 0, signals: {} };
      byName.set(name, c);
    }
    c.count += 1;
    c.signals[signal] = (c.signals[signal] || 0) + 1;
  };
  return { byName, record };
}

function _nerScanSentence(sentence, record) {
  for (const m of sentence.matchAll(_NER_TITLE_RE)) record(m[1], 'title');
  for (const m of sentence.matchAll(_NER_POSSESSIVE_RE)) record(m[1], 'possessive');
  for (const m of sentence.matchAll(_NER_SAID_AFTER_RE)) record(m[1], 'said');
  for (const m of sentence.matchAll(_NER_SAID_BEFORE_RE)) record(m[1], 'said');
  for (const name of findOrgNames(sentence)) record(name, 'org_suffix');
  for (const m of sentence.matchAll(_NER_PREP_RE)) record(m[1], 'prep_place');
  // A run that opens the sentence is as likely an ordinary capitalised
  // first word ("Then Anne") as a name.
  const opening = /^\s*([A-Z][a-z]*)/.exec(sentence);
  for (const m of sentence.matchAll(_NER_MULTI_CAP_RE)) {
    const startsWithOpening = opening ? m[0].startsWith(opening[1]) : true;
    if (startsWithOpening && m.index < 6) continue;
    record(m[0], 'multi_cap');
  }
}

function _nerClassify(c) {
  const s = (k) => c.signals[k] || 0;
  const words = c.name.split(/\s+/);
  const first = words[0].toLowerCase();
  const last = words[words.length - 1].toLowerCase();
  let person = 5 * s('title') + 4 * s('said') + 3 * s('possessive');
  let org = 5 * s('org_suffix') + 3 * s('all_caps');
  let place = 2 * s('prep_place');
  if (NER_KNOWN_PLACES.has(first) || NER_KNOWN_PLACES.has(last)) place += 4;
  if (NER_PERSON_TITLES.has(first)) person += 3;
  if (NER_ORG_SIGNALS.has(last)) org += 4;
  if (NER_PLACE_SIGNALS.has(last)) place += 2;
  if (person >= 3) {
    person += 0.3 * s('multi_cap');
    if (/^[A-Z][a-z]{2,12}\s+[A-Z][a-z]{2,15}$/.test(c.name)) person += 1;
  }
  const best = Math.max(person, org, place);
  if (best < 1) {
    return s('multi_cap') >= 1 ? { name: c.name, count: c.count, type: 'OTHER', score: s('multi_cap') } : null;
  }
  let type = 'PLACE';
  if (person >= org && person >= place) type = 'PERSON';
  else if (org >= place) type = 'ORG';
  return { name: c.name, count: c.count, type, score: best };
}

function extractEntitiesHeuristic(text) {
  const src = typeof text === 'string' ? text : '';
  const { byName, record } = _nerCandidates();
  const sentences = src.match(_NER_SENTENCE_RE) || [src];
  for (const sentence of sentences) _nerScanSentence(sentence, record);
  for (const m of src.matchAll(_NER_ALL_CAPS_RE)) {
    if (!NER_ACRONYMS.has(m[0])) record(m[0], 'all_caps');
  }

  const typed = [];
  for (const c of byName.values()) {
    if (c.count < 2) continue;
    const e = _nerClassify(c);
    if (e) typed.push(e);
  }
  // A name inside a longer one that is found nearly as often is the same
  // entity by a shorter name ("Anne" beside "Anne Elliot").
  const kept = typed.filter((e) => !typed.some((o) => o !== e && o.name.length > e.name.length &&
    o.name.includes(e.name) && o.count >= 0.3 * e.count));
  kept.sort((a, b) => (b.count - a.count) || (b.score - a.score));
  return kept.slice(0, _NER_MAX_ENTITIES);
}
