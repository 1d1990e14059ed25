// The generated long books of the Markdown and HTML benchmarks: chapters of
// 120-word paragraphs with emphasis, as a long book is written.
const WORDS = 'the keeper climbed the stairs and *looked* out over a grey and **salted** sea, said Ingrid'.split(' ');

function paragraph(n) {
  return Array.from({ length: 120 }, (_, i) => WORDS[(i * 7 + n) % WORDS.length]).join(' ') + '.';
}

export function makeMarkdown(bytes) {
  const out = ['# A Long Watch\n'];
  let n = 0;
  let chapter = 0;
  while (n < bytes) {
    if (n / 20000 > chapter) out.push(`\n## CHAPTER ${++chapter}\n`);
    const para = paragraph(n) + '\n';
    out.push('\n' + para);
    n += para.length + 1;
  }
  return out.join('');
}

export function makeHtml(bytes) {
  const out = ['<!DOCTYPE html><html><head><meta charset="utf-8"><title>A Long Watch</title></head><body>\n<h1>A Long Watch</h1>\n'];
  let n = 0;
  let chapter = 0;
  while (n < bytes) {
    out.push(`<div class="chapter">\n<h2 id="ch${++chapter}">CHAPTER ${chapter}</h2>\n`);
    for (let p = 0; p < 40 && n < bytes; p++) {
      const para = '<p>' + paragraph(n).replace(/\*\*(\w+)\*\*/g, '<b>$1</b>').replace(/\*(\w+)\*/g, '<i>$1</i>') + '</p>\n';
      out.push(para);
      n += para.length;
    }
    out.push('</div>\n');
  }
  out.push('</body></html>\n');
  return out.join('');
}

