// Cross-book search over 100 cached library books of 500,000 characters
// (50 MB of text), in Chromium and in norva's WebKit view: the time from
// runXSearch to the results shown, for the first search (the texts read
// from the cache's store) and again (from memory), for a query found in
// every book and one found nowhere; and the page's longest stall while a
// query is typed key by key with the searches running between the keys.
//   xvfb-run -a dbus-run-session -- node bench/cross-search.mjs
import { startNorva } from '../tests/desktop/harness.mjs';
import { withChromiumPage } from './chromium-page.mjs';

const BOOKS = 100;
const CHARS = 500000;

// Runs in the page: fills the library and the cache.
async function fill(books, chars) {
  const words = 'the keeper climbed the stairs and looked out over a grey and salted sea'.split(' ');
  const sentence = (i) => `${words[i % 7]} ${words[(i * 3) % 13]} number ${i} went by the ${words[(i * 5) % 11]} shore.`;
  await libClear();
  const base = [];
  for (let i = 0; base.join(' ').length < chars; i++) base.push(sentence(i));
  const text = base.join(' ').slice(0, chars);
  for (let b = 0; b < books; b++) {
    const id = `bench_book_${b}`;
    await libPut({ id, name: id + '.txt', title: 'Book ' + b, size: chars, totalPages: 200, addedAt: 1, lastOpened: b });
    // Each book its own text: one word of it differs.
    await fullTextPut(id, text.replace('keeper', 'keeper' + b));
  }
}

// Runs in the page, loaded again so that no text is in memory yet.
async function measure() {
  const timed = async (q) => {
    const t0 = performance.now();
    await runXSearch(q);
    return { ms: performance.now() - t0, status: document.getElementById('xs-status').textContent };
  };
  openXSearch();
  const out = { first: await timed('went by the'), again: await timed('went by the'), nowhere: await timed('lighthouse') };

  // Typing: a key every 80 ms through the field's input handler, with a
  // probe that notes the longest gap between two of its turns.
  let longest = 0;
  let last = performance.now();
  let probing = true;
  const probe = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (probing) setTimeout(probe, 0);
  };
  probe();
  const input = document.getElementById('xsearch-input');
  const query = 'went by the';
  for (let i = 1; i <= query.length; i++) {
    input.value = query.slice(0, i);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, i % 5 === 0 ? 400 : 80));
  }
  await new Promise((r) => setTimeout(r, 1500));
  probing = false;
  out.typingStallMs = longest;
  out.typedStatus = document.getElementById('xs-status').textContent;
  closeXSearch();
  await libClear();
  return out;
}

function report(label, f) {
  const ms = (r) => `${r.ms.toFixed(0)} ms (${r.status})`;
  console.log(`${label}, ${BOOKS} books × ${CHARS.toLocaleString('en-US')} characters:`);
  console.log(`  first search ${ms(f.first)}; again ${ms(f.again)}; a query found nowhere ${ms(f.nowhere)}`);
  console.log(`  longest stall while typing: ${f.typingStallMs.toFixed(0)} ms (then: ${f.typedStatus})`);
}

const inPage = (fn) => `(${fn.toString()})`;

await withChromiumPage('runXSearch', async (page) => {
  await page.evaluate(({ src, b, c }) => (0, eval)(src)(b, c), { src: inPage(fill), b: BOOKS, c: CHARS });
  await page.reload();
  await page.waitForFunction(() => typeof runXSearch === 'function');
  report('Chromium', await page.evaluate((src) => (0, eval)(src)(), inPage(measure)));
});

const s = await startNorva();
try {
  await s.waitFor(() => typeof runXSearch === 'function', { timeout: 30000 });
  await s.run((src, b, c) => (0, eval)(src)(b, c), inPage(fill), BOOKS, CHARS);
  await s.run(() => { setTimeout(() => location.reload(), 50); });
  await new Promise((r) => setTimeout(r, 2000));
  await s.waitFor(() => typeof runXSearch === 'function', { timeout: 30000 });
  report('WebKit (norva)', await s.run((src) => (0, eval)(src)(), inPage(measure)));
} finally {
  await s.close();
}
