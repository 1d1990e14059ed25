// The Markdown converter the page uses: marked with its default options,
// with its rules tried only where they are meant to match.
//
// marked reads a book by trying its rules, each written as `^…`, on what is
// left of the text, and cutting off what matched. JavaScriptCore runs many
// of those rules (counted repetitions, look-aheads) in its regular
// expression interpreter, which does not stop at a failed `^` but tries
// every later position of the text, so each attempt costs the length of
// the rest of the book and a book costs the square of its length (a 4 MB
// book never drew). The same rules made sticky are tried at the start
// only, which is what `^` without the m flag means anyway.

import { Lexer, Marked } from 'marked';

// A sticky rule that starts from the beginning of whatever text it is given,
// as the `^` rule did: marked hands each rule a new string, so the position
// a sticky expression keeps from its last match must not carry over.
class AnchoredRule extends RegExp {
  exec(text) {
    this.lastIndex = 0;
    return super.exec(text);
  }
}

// Whether every top-level alternative of a pattern begins with `^`, so that
// trying it only at the start changes nothing.
export function isAnchoredEverywhere(source) {
  let depth = 0;
  let inClass = false;
  let atAlternative = true;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (atAlternative) {
      if (c !== '^') return false;
      atAlternative = false;
      continue;
    }
    if (c === '\\') {
      i++;
    } else if (inClass) {
      if (c === ']') inClass = false;
    } else if (c === '[') {
      inClass = true;
    } else if (c === '(') {
      depth++;
    } else if (c === ')') {
      depth--;
    } else if (c === '|' && depth === 0) {
      atAlternative = true;
    }
  }
  return !atAlternative;
}

function anchored(rule) {
  if (!(rule instanceof RegExp) || rule.global || rule.multiline || rule.sticky) return rule;
  if (!isAnchoredEverywhere(rule.source)) return rule;
  return new AnchoredRule(rule.source, rule.flags + 'y');
}

// A line that underlines the text above it as a heading.
const SETEXT_UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;

// Whether the block at the start of the text has an underline below its
// first line before the first blank line: a heading underlined that way
// cannot be anything else, so without one the rule, which walks the whole
// paragraph a character at a time in the interpreter, is not tried.
export function mayBeUnderlinedHeading(text) {
  let at = text.indexOf('\n');
  while (at >= 0) {
    const next = text.indexOf('\n', at + 1);
    const line = text.slice(at + 1, next < 0 ? text.length : next);
    if (SETEXT_UNDERLINE.test(line)) return true;
    if (next >= 0 && /^[ \t]*$/.test(line)) return false;
    at = next;
  }
  return false;
}

class UnderlinedHeadingRule extends AnchoredRule {
  exec(text) {
    return mayBeUnderlinedHeading(String(text)) ? super.exec(text) : null;
  }
}

function anchoredSet(rules, isBlock) {
  const out = {};
  for (const [name, rule] of Object.entries(rules)) {
    const a = anchored(rule);
    const heading = isBlock && (name === 'lheading' || name === 'lheadingAfterDef');
    out[name] = heading && a !== rule ? new UnderlinedHeadingRule(rule.source, rule.flags + 'y') : a;
  }
  return out;
}

// One anchored copy of each rule set marked chooses (by its options); the
// lexer builds a new record of its sets each time, the sets are marked's own.
const _anchoredSets = new WeakMap();
function anchoredSetOnce(rules, isBlock) {
  let set = _anchoredSets.get(rules);
  if (!set) {
    set = anchoredSet(rules, isBlock);
    _anchoredSets.set(rules, set);
  }
  return set;
}

function anchoredRules(rules) {
  return { ...rules, block: anchoredSetOnce(rules.block, true), inline: anchoredSetOnce(rules.inline, false) };
}

function anchoredLexer(options) {
  const lexer = new Lexer(options);
  lexer.tokenizer.rules = anchoredRules(lexer.tokenizer.rules);
  return lexer;
}

// Headings get the ids the common Markdown hosts give them (lower case,
// punctuation dropped, blanks as hyphens, "-1", "-2" … for repeats), so a
// book's own contents list of "#" links finds them.
function headingSlug(text, seen) {
  const base = text.toLowerCase().trim().replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, '').replace(/ /g, '-');
  let slug = base;
  for (let n = seen.get(base) || 0; seen.has(slug); n++) {
    slug = `${base}-${n + 1}`;
    seen.set(base, n + 1);
  }
  seen.set(slug, seen.get(slug) || 0);
  return slug;
}

function plainText(tokens) {
  return (tokens || []).map((t) => (t.tokens ? plainText(t.tokens) : t.text || '')).join('');
}

export function makeMarkdown() {
  const seen = new Map();
  let continuing = false;
  const marked = new Marked({
    renderer: {
      heading({ tokens, depth }) {
        const slug = headingSlug(plainText(tokens), seen);
        const id = slug ? ` id="${slug}"` : '';
        return `<h${depth}${id}>${this.parser.parseInline(tokens)}</h${depth}>\n`;
      },
    },
    hooks: {
      preprocess(markdown) {
        if (!continuing) seen.clear();
        return markdown;
      },
      provideLexer(block = this.block) {
        return block
          ? (src, options) => anchoredLexer(options).lex(src)
          : (src, options) => anchoredLexer(options).inlineTokens(String(src).replace(/\r\n|\r/g, '\n'));
      },
    },
  });
  // The next part of a book converted in parts: its headings' ids go on
  // from those of the parts before it.
  marked.parseContinued = (markdown) => {
    continuing = true;
    try {
      return marked.parse(markdown);
    } finally {
      continuing = false;
    }
  };
  return marked;
}
