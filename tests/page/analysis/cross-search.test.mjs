// Searching every library book at once: the cached texts, the open book's
// live text, the dialog's results, the typing pause, and the status step
// that fills the cache.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';

const h = usePage();
let view;
before(async () => {
  view = await h.openPage({
    beforeLoad: async (page) => {
      await page.clock.install();
      // What an older version cached in local storage.
      await page.addInitScript(() => localStorage.setItem('norva_ft_legacy_txt_7', 'A legacy text cached by an older version.'));
    },
  });
  await view.page.clock.runFor(2000);
});

test('texts an older version kept in local storage move into the cache at start', async () => {
  const got = await view.page.evaluate(async () => {
    for (let i = 0; i < 100 && localStorage.getItem('norva_ft_legacy_txt_7') !== null; i++) await new Promise((r) => setTimeout(r, 20));
    return [localStorage.getItem('norva_ft_legacy_txt_7'), await fullTextGet('legacy_txt_7')];
  });
  assert.deepEqual(got, [null, 'A legacy text cached by an older version.']);
});
after(async () => { await view?.close(); });

const filler = (n) => Array.from({ length: n }, (_, i) => `Filler line number ${i} says nothing at all.`).join(' ');
// 40 sentences holding "whale", then filler.
const MANY = Array.from({ length: 40 }, (_, i) => `The whale number ${i} swam past the ship.`).join(' ') + ' ' + filler(5);

// The library: record fields and the cached text (none: never cached).
const BOOKS = [
  { id: 'many_txt_1', title: 'Many Whales', totalPages: 10, text: MANY },
  { id: 'open_txt_2', title: 'Open Book', totalPages: 4, text: 'An old cached whale sentence of the open book. ' + filler(3) },
  { id: 'never_txt_3', title: 'Never Opened', totalPages: 3, text: null },
  { id: 'nopages_txt_4', title: 'No Pages', totalPages: 0,
    text: filler(3) + ' The listed price is a+b (c)? for the whale, they said. Tiny one? Two  spaced words here in a line.' },
];
const OPEN_TEXT = 'The open book talks of a whale in its first long sentence. ' + filler(4);

async function prepare() {
  await view.page.evaluate(async ({ books, openText }) => {
    closeXSearch();
    await libClear();
    for (const b of books) {
      await libPut({ id: b.id, name: b.id + '.txt', title: b.title, size: 1, totalPages: b.totalPages, addedAt: 1, lastOpened: 1 });
      if (b.text) await fullTextPut(b.id, b.text);
    }
    state._openSeq += 1;
    state.fileName = 'open_txt_2.txt';
    state.bookTitle = 'Open Book';
    state.fullText = openText;
    state.totalPages = 4;
    state.fileType = 'txt';
    state._libId = 'open_txt_2';
  }, { books: BOOKS, openText: OPEN_TEXT });
}

// Runs one search and answers what the dialog shows.
const search = (query) => view.page.evaluate(async (q) => {
  openXSearch();
  await runXSearch(q);
  const groups = [...document.querySelectorAll('#xs-results .xs-book-group')].map((g) => ({
    title: g.querySelector('.xs-book-title').textContent,
    count: g.querySelector('.xs-book-count').textContent,
    hits: [...g.querySelectorAll('.xs-hit')].map((hit) => ({
      loc: hit.querySelector('.xs-hit-loc').textContent,
      text: hit.textContent.slice(hit.querySelector('.xs-hit-loc').textContent.length),
      marks: [...hit.querySelectorAll('mark')].map((m) => m.textContent),
    })),
  }));
  return {
    status: document.getElementById('xs-status').textContent,
    empty: document.querySelector('#xs-results .xs-empty')?.textContent ?? null,
    groups,
  };
}, query);

test('the search table', async () => {
  await prepare();
  const cases = [
    {
      what: 'a one-character query', query: 'w',
      check: (r) => assert.deepEqual([r.status, r.groups.length, r.empty], ['Type to search your library', 0, null]),
    },
    {
      what: 'the open book first, its old cached copy not searched, 15 hits at most, an uncached book never',
      query: 'WHALE',
      check: (r) => {
        assert.deepEqual(r.groups.map((g) => [g.title, g.count]), [['Open Book', '(1)'], ['Many Whales', '(15)'], ['No Pages', '(1)']]);
        assert.equal(r.status, '17 results in 3 books');
        assert.equal(r.groups[0].hits[0].text, 'The open book talks of a whale in its first long sentence.');
        assert.deepEqual(r.groups[1].hits.map((x) => x.text).slice(0, 2),
          ['The whale number 0 swam past the ship.', 'The whale number 1 swam past the ship.']);
        assert.deepEqual(r.groups[1].hits[0].marks, ['whale']);
        // Without a page count the place is a share of the text.
        assert.match(r.groups[2].hits[0].loc, /^\d+%$/);
        assert.match(r.groups[1].hits[14].loc, /^p\. \d+$/);
      },
    },
    {
      what: 'pattern characters stand for themselves', query: 'a+b (c)?',
      check: (r) => {
        assert.deepEqual(r.groups.map((g) => g.title), ['No Pages']);
        assert.equal(r.groups[0].hits[0].text, 'The listed price is a+b (c)?');
        assert.deepEqual(r.groups[0].hits[0].marks, ['a+b (c)?']);
      },
    },
    {
      what: 'a sentence is a run of 20 characters or more', query: 'tiny one',
      check: (r) => assert.deepEqual([r.status, r.empty], ['No results', 'No results for "tiny one"']),
    },
    {
      what: 'two words as typed, spacing included', query: 'two  spaced',
      check: (r) => assert.deepEqual(r.groups.map((g) => g.hits.length), [1]),
    },
    {
      what: 'one blank less finds nothing', query: 'two spaced',
      check: (r) => assert.equal(r.status, 'No results'),
    },
    {
      what: 'markup in a query is text', query: '<b>whale</b>',
      check: (r) => assert.equal(r.empty, 'No results for "<b>whale</b>"'),
    },
  ];
  for (const c of cases) c.check(await search(c.query), c.what);
});

test('typing searches once, 300 ms after the last key, for the field\'s text', async () => {
  await prepare();
  const { page } = view;
  // The clock moves only when the test moves it.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.evaluate(() => {
    window.__runs = [];
    const real = window.runXSearch;
    window.__realRun = real;
    window.runXSearch = (q) => { window.__runs.push(q); return real(q); };
    openXSearch();
  });
  await page.locator('#xsearch-input').pressSequentially('  whale');
  await page.clock.runFor(299);
  assert.deepEqual(await page.evaluate(() => window.__runs), []);
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => window.__runs), ['whale']);
  await page.clock.runFor(50);

  // Escape closes the dialog and a search still waiting is dropped.
  await page.locator('#xsearch-input').pressSequentially('x');
  await page.keyboard.press('Escape');
  await page.clock.runFor(400);
  assert.deepEqual(await page.evaluate(() => [window.__runs, document.getElementById('xsearch-modal').classList.contains('open')]),
    [['whale'], false]);

  // A tag chip searches for the tag behind a number sign.
  await page.evaluate(() => openXSearchForTag('whale'));
  await page.clock.runFor(350);
  assert.deepEqual(await page.evaluate(() => window.__runs), ['whale', '#whale']);
  await page.evaluate(() => { window.runXSearch = window.__realRun; closeXSearch(); });
  await page.clock.resume();
});

test('a newer search replaces an older one that finishes later', async () => {
  await prepare();
  const got = await view.page.evaluate(async () => {
    const real = window.libGetAll;
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let calls = 0;
    window.libGetAll = async () => {
      calls++;
      if (calls === 1) await held;
      return real();
    };
    try {
      openXSearch();
      const older = runXSearch('whale');
      await runXSearch('listed price');
      const newer = document.getElementById('xs-status').textContent;
      release();
      await older;
      return [newer, document.getElementById('xs-status').textContent,
        [...document.querySelectorAll('.xs-book-title')].map((t) => t.textContent)];
    } finally {
      window.libGetAll = real;
    }
  });
  assert.deepEqual(got, ['1 result in 1 book', '1 result in 1 book', ['No Pages']]);
});

// The status step writes the open book's text under its library id only
// while that id is this book's.
test('the text is cached under the open book\'s own record only', async () => {
  await prepare();
  const got = await view.page.evaluate(async () => {
    const cases = {};
    const run = async (label, setup, during) => {
      await fullTextForget(['open_txt_2']);
      state._openSeq += 1;
      state.fileName = 'open_txt_2.txt';
      state._libId = 'open_txt_2';
      state._contentHash = null;
      state.fullText = 'The live text of ' + label + ' in a sentence.';
      await setup();
      const step = cacheOpenBookText();
      if (during) during();
      await step;
      cases[label] = await fullTextGet('open_txt_2');
    };
    await run('its own book', () => {});
    await run('another book named by the same id', () => { state.fileName = 'Other Book.txt'; });
    const rec = await libGet('open_txt_2');
    await run('another content', async () => {
      state._contentHash = 'aaaa';
      await libPut({ ...rec, contentHash: 'bbbb' });
    });
    await run('the same content under another name', async () => {
      state._contentHash = 'bbbb';
      state.fileName = 'renamed.txt';
    });
    await libPut(rec);
    await run('a newer open meanwhile', () => {}, () => { state._openSeq += 1; });
    await run('the id dropped meanwhile', () => {}, () => { state._libId = null; });
    return cases;
  });
  assert.deepEqual(got, {
    'its own book': 'The live text of its own book in a sentence.',
    'another book named by the same id': '',
    'another content': '',
    'the same content under another name': 'The live text of the same content under another name in a sentence.',
    'a newer open meanwhile': '',
    'the id dropped meanwhile': '',
  });
});

test('a hit in another book goes to its page once that book has loaded', async () => {
  await prepare();
  const { page } = view;
  // A real text book in the library, with the hit near its end.
  const lines = Array.from({ length: 3000 }, (_, i) => `Line ${i} of the long book tells a plain story.`);
  lines[2900] = 'Here at last the narwhal surfaces beside the boat.';
  await page.evaluate(async (text) => {
    const data = new TextEncoder().encode(text).buffer;
    await libPut({ id: 'long_txt_5', name: 'long.txt', title: 'Long Book', size: data.byteLength, totalPages: 50, data,
      addedAt: 1, lastOpened: 1, lastPage: 1 });
    await fullTextPut('long_txt_5', text);
    window.__jumps = [];
    const real = window.goToPage;
    window.goToPage = (n) => {
      window.__jumps.push({ n, book: state.fileName, pages: state.totalPages, holds: (state.txtPages || [])[n - 1] || '' });
      return real(n);
    };
  }, lines.join('\n'));
  const r = await search('narwhal');
  assert.equal(r.groups[0].title, 'Long Book');
  await page.click('.xs-hit');
  await page.waitForFunction(() => window.__jumps.length > 0, null, { timeout: 20000 });
  const jumps = await page.evaluate(() => window.__jumps);
  assert.equal(jumps.length, 1);
  assert.equal(jumps[0].book, 'long.txt');
  assert.ok(jumps[0].pages > 1);
  const shown = await page.evaluate(() => document.getElementById('txt-viewer').textContent);
  assert.match(shown, /narwhal surfaces/);
});
