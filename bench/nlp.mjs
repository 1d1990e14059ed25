// The analysis run on a generated 3 MB book (sentences from a word list with
// capitalised names, 60 chapters, and a 30,000-character run of capitalised
// words near the start), in Chromium and in the real WebKit view of norva.
// Prints the run's main-thread time (the sum of its tasks between the
// pauses it makes), its longest single task and the time until it ends;
// targets: under 1 s in all, no task over 100 ms.
//   xvfb-run -a dbus-run-session -- node bench/nlp.mjs
import { startNorva } from '../tests/desktop/harness.mjs';
import { withChromiumPage } from './chromium-page.mjs';
import { pushBytes } from './page-bytes.mjs';

const WORDS = ('the a of and to in was he she it that with for his her they as at by on from had not but were ' +
  'which one all there their when what this an so said would out up into could time been who them more ' +
  'some than only other then now over after like little down first way well even good long never through ' +
  'sea harbour river boat road house room door window night morning light stone wall field water hill ' +
  'walked looked turned stood heard thought felt remembered wondered quietly slowly suddenly careful ' +
  'beautiful dark bright cold warm war love fear death family home memory truth power freedom letter ' +
  'village winter spring storm wind rain ship captain clerk company office market church bridge').split(/\s+/);
const NAMES = ['Elizabeth Harlow', 'Thomas', 'Captain Reed', 'Mary Ashdown', 'Greywater Shipping Company', 'London', 'Bristol'];

function makeBook(bytes) {
  let seed = 12345;
  const rnd = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
  const sentence = () => {
    const n = 8 + rnd(14);
    const words = [];
    for (let i = 0; i < n; i++) words.push(WORDS[rnd(WORDS.length)]);
    const k = rnd(10);
    if (k < 3) words.splice(rnd(words.length), 0, NAMES[rnd(NAMES.length)], 'said');
    else if (k < 5) words.splice(rnd(words.length), 0, 'in', NAMES[5 + rnd(2)]);
    else if (k < 6) words.splice(rnd(words.length), 0, NAMES[rnd(NAMES.length)] + "'s");
    const s = words.join(' ');
    return s[0].toUpperCase() + s.slice(1) + (rnd(8) === 0 ? '?' : '.');
  };
  const capitals = 'Alder Birch Cedar Dunmore Elmstead Fairhaven Glenrock Holloway Ivybridge Juniper'.split(' ');
  let run = '';
  while (run.length < 30000) run += capitals[rnd(capitals.length)] + ' ';
  const parts = ['The Salt Road\n\n'];
  let size = parts[0].length;
  const chapterBytes = bytes / 60;
  for (let ch = 1; size < bytes; ch++) {
    let text = `CHAPTER ${ch}\n\n`;
    if (ch === 1) text += sentence() + ' ' + sentence() + '\n\n' + run.trim() + '.\n\n';
    while (text.length < chapterBytes) {
      const para = [];
      for (let i = 0; i < 5; i++) para.push(sentence());
      text += para.join(' ') + '\n\n';
    }
    parts.push(text);
    size += text.length;
  }
  return parts.join('');
}

// Runs in the page: analyses the book once with every task of the run timed
// (from the end of one pause to the start of the next), and answers
// [main-thread ms, longest task ms, tasks, ms until the run ended].
async function timeRun(key, withChapters) {
  const text = new TextDecoder().decode(window[key]);
  state._openSeq += 1;
  state.fullText = text;
  state.chapterTexts = withChapters ? txtScanChapters(txtScanTo(txtScanner(text), Infinity)) : [];
  state._cachedWordCount = null;
  state._libId = null;
  const tasks = [];
  let start = 0;
  const realYield = window.yieldNow;
  const realSleep = window._nlpSleep;
  const ended = () => tasks.push(performance.now() - start);
  window.yieldNow = () => { ended(); return realYield().then(() => { start = performance.now(); }); };
  window._nlpSleep = (ms) => realSleep(ms).then(() => { start = performance.now(); });
  const t0 = performance.now();
  try {
    await runNLP();
    ended();
  } finally {
    window.yieldNow = realYield;
    window._nlpSleep = realSleep;
  }
  const total = tasks.reduce((a, b) => a + b, 0);
  return [total, Math.max(...tasks), tasks.length, performance.now() - t0, state.nlp.chapterNLP.length];
}

const book = Buffer.from(makeBook(3 * 1000 * 1000));
console.log(`book ${(book.length / 1e6).toFixed(1)} MB`);

const RUNS = 3;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(label, run) {
  await pushBytes(run, '__benchBook', book);
  for (const withChapters of [true, false]) {
    const rows = [];
    for (let i = 0; i < RUNS; i++) {
      await pause(1000);
      rows.push(await run((fn, k, c) => (0, eval)(`(${fn})`)(k, c), timeRun.toString(), '__benchBook', withChapters));
    }
    const [, , tasks, , chapters] = rows[0];
    console.log(`${label}, ${withChapters ? `${chapters} chapters analysed` : 'no chapters'}: main thread ${median(rows.map((r) => r[0])).toFixed(0)} ms, ` +
      `longest task ${median(rows.map((r) => r[1])).toFixed(0)} ms, ${tasks} tasks, run ended after ${median(rows.map((r) => r[3])).toFixed(0)} ms ` +
      `(medians of ${RUNS}; main thread per run ${rows.map((r) => r[0].toFixed(0)).join(', ')}; longest ${rows.map((r) => r[1].toFixed(0)).join(', ')})`);
  }
}

await withChromiumPage('runNLP', (page) => measure('Chromium', (fn, ...args) => page.evaluate(
  ({ src, args: a }) => (0, eval)(`(${src})`)(...a), { src: fn.toString(), args })));

const s = await startNorva();
try {
  await measure('WebKit (norva)', (fn, ...args) => s.run(fn, ...args));
} finally {
  await s.close();
}
console.log('targets: main thread under 1000 ms, no task over 100 ms');
