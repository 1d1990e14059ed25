// Cross-book search over 100 cached library books of 500,000 characters
// (50 MB of text), in Chromium and in norva's WebKit view: the first search,
// typed as soon as the dialog opens, while the texts are still read ahead
// from the cache's store (time to its results, from the opening and from the
// last key, and the page's longest stall meanwhile); the time from runXSearch
// to the results shown again (from memory), for a query found in every book
// and one found nowhere; and the page's longest stall while a query is typed
// key by key with the searches running between the keys (three rounds),
// with the marks of what ran inside the longest stall: each key, frame and
// call of a search's steps (the profile of a keystroke).
//   xvfb-run -a dbus-run-session -- node bench/cross-search.mjs
import { loadavg } from 'node:os';

import { startNorva } from '../tests/desktop/harness.mjs';
import { withChromiumPage } from './chromium-page.mjs';

const BOOKS = 100;
const CHARS = 500000;

// Runs in the page: fills the library and the cache with the books from
// `from` up to `to` (a few at a time, so that no call outlasts the
// driver's script timeout on a loaded machine).
async function fill(from, to, chars) {
  const words = 'the keeper climbed the stairs and looked out over a grey and salted sea'.split(' ');
  const sentence = (i) => `${words[i % 7]} ${words[(i * 3) % 13]} number ${i} went by the ${words[(i * 5) % 11]} shore.`;
  if (from === 0) await libClear();
  const base = [];
  for (let i = 0; base.join(' ').length < chars; i++) base.push(sentence(i));
  const text = base.join(' ').slice(0, chars);
  for (let b = from; b < to; b++) {
    const id = `bench_book_${b}`;
    await libPut({ id, name: id + '.txt', title: 'Book ' + b, size: chars, totalPages: 200, addedAt: 1, lastOpened: b });
    // Each book its own text: one word of it differs.
    await fullTextPut(id, text.replace('keeper', 'keeper' + b));
  }
}

// Runs in the page, loaded again so that no text is in memory yet.
async function measure() {
  const status = () => document.getElementById('xs-status').textContent;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Marks: [time, what] of every key and every call of a search's steps,
  // each call with the time it took until it returned (a promise returns at
  // its first wait), to say what the longest stall was made of.
  let marks = [];
  const mark = (what) => marks.push([performance.now(), what]);
  const real = {};
  for (const name of ['openXSearch', 'runXSearch', '_xsClearResults', 'libGetAll', 'fullTextEntries', '_xsFindGroups',
    '_xsRender', '_xsDrawRows', '_xsWarm']) {
    if (typeof window[name] !== 'function') continue;
    real[name] = window[name];
    window[name] = function (...args) {
      const t0 = performance.now();
      try {
        return real[name].apply(this, args);
      } finally {
        marks.push([t0, `${name} ${(performance.now() - t0).toFixed(0)} ms`]);
      }
    };
  }
  // Frames marked too: a stall that holds one is layout and painting.
  let framing = true;
  const frame = () => {
    mark('frame');
    if (framing) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // A probe that notes the longest gap between two of its turns.
  const probe = () => {
    const p = { longest: 0, at: 0, last: performance.now(), lastLong: performance.now(), on: true };
    const turn = () => {
      const now = performance.now();
      if (now - p.last > 30) p.lastLong = now;
      if (now - p.last > p.longest) Object.assign(p, { longest: now - p.last, at: p.last });
      p.last = now;
      if (p.on) setTimeout(turn, 0);
    };
    turn();
    return p;
  };
  // What ran inside the probe's longest gap (and just before it).
  const inside = (p) => marks.filter(([t]) => t >= p.at - 1 && t <= p.at + p.longest)
    .map(([t, what]) => `+${(t - p.at).toFixed(0)} ${what}`).slice(0, 12).join('; ');
  const input = document.getElementById('xsearch-input');
  const type = async (query, gap) => {
    for (let i = 1; i <= query.length; i++) {
      input.value = query.slice(0, i);
      mark('key ' + i);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await sleep(typeof gap === 'function' ? gap(i) : gap);
    }
  };
  const out = {};

  // The page's start-up work done first: a second without a turn over 30 ms.
  const settle = probe();
  for (let waited = 0; waited < 20000; waited += 250) {
    await sleep(250);
    if (performance.now() - settle.lastLong > 1000) break;
  }
  settle.on = false;

  // The first search, typed while the texts are read ahead.
  marks = [];
  const first = probe();
  const opened = performance.now();
  openXSearch();
  await type('went by the', 40);
  const lastKey = performance.now() - 40;
  while (!/ in \d+ books?$/.test(status())) await sleep(5);
  first.on = false;
  out.first = { fromOpen: performance.now() - opened, fromKey: performance.now() - lastKey, stall: first.longest,
    status: status(), inside: inside(first) };

  const timed = async (q) => {
    const t0 = performance.now();
    await runXSearch(q);
    return { ms: performance.now() - t0, status: status() };
  };
  out.again = await timed('went by the');
  out.nowhere = await timed('lighthouse');

  // The same page left alone for three seconds, the results shown: the
  // stalls the machine makes without a search.
  marks = [];
  const quiet = probe();
  await sleep(3000);
  quiet.on = false;
  out.quiet = { stall: quiet.longest, inside: inside(quiet) };

  // Typing, three times over: a key every 80 ms through the field's input
  // handler (a pause after every fifth, so searches run between the keys).
  out.typing = [];
  for (let round = 0; round < 3; round++) {
    marks = [];
    const typing = probe();
    await type('went by the', (i) => (i % 5 === 0 ? 400 : 80));
    await sleep(1500);
    typing.on = false;
    out.typing.push({ stall: typing.longest, status: status(), inside: inside(typing) });
  }
  framing = false;
  Object.assign(window, real);
  closeXSearch();
  await libClear();
  return out;
}

function report(label, f) {
  const ms = (r) => `${r.ms.toFixed(0)} ms (${r.status})`;
  console.log(`${label}, ${BOOKS} books × ${CHARS.toLocaleString('en-US')} characters:`);
  console.log(`  first search, typed as the dialog opens: results ${f.first.fromOpen.toFixed(0)} ms after the opening, `
    + `${f.first.fromKey.toFixed(0)} ms after the last key (300 ms of it the typing pause) (${f.first.status})`);
  console.log(`    longest stall meanwhile ${f.first.stall.toFixed(0)} ms: ${f.first.inside || 'no marked call'}`);
  console.log(`  again ${ms(f.again)}; a query found nowhere ${ms(f.nowhere)}`);
  console.log(`  longest stall in 3 s without typing: ${f.quiet.stall.toFixed(0)} ms: ${f.quiet.inside || 'no marked call'}`);
  const rounds = f.typing.map((t) => t.stall).sort((x, y) => x - y);
  const worst = f.typing.find((t) => t.stall === rounds[rounds.length - 1]);
  console.log(`  longest stall while typing, three rounds: median ${rounds[1].toFixed(0)} ms, `
    + `most ${rounds[2].toFixed(0)} ms (then: ${worst.status})`);
  console.log(`    inside the most: ${worst.inside || 'no marked call'}`);
  console.log(`  load average: ${loadavg().map((n) => n.toFixed(1)).join(' ')}`);
}

const inPage = (fn) => `(${fn.toString()})`;

await withChromiumPage('runXSearch', async (page) => {
  await page.evaluate(({ src, b, c }) => (0, eval)(src)(0, b, c), { src: inPage(fill), b: BOOKS, c: CHARS });
  await page.reload();
  await page.waitForFunction(() => typeof runXSearch === 'function');
  report('Chromium', await page.evaluate((src) => (0, eval)(src)(), inPage(measure)));
});

const s = await startNorva();
try {
  await s.waitFor(() => typeof runXSearch === 'function', { timeout: 30000 });
  for (let b = 0; b < BOOKS; b += 10) await s.run((src, from, c) => (0, eval)(src)(from, from + 10, c), inPage(fill), b, CHARS);
  await s.run(() => { setTimeout(() => location.reload(), 50); });
  await new Promise((r) => setTimeout(r, 2000));
  await s.waitFor(() => typeof runXSearch === 'function', { timeout: 30000 });
  // The measures run longer than the driver's usual 30 s for a script.
  await s.cmd('POST', '/timeouts', { script: 180000 });
  report('WebKit (norva)', await s.run((src) => (0, eval)(src)(), inPage(measure)));
} finally {
  await s.close();
}
