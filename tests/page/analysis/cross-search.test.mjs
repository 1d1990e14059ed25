// Searching every library book at once: the cached texts, the open book's
// live text, the dialog's results, the typing pause, and the status step
// that fills the cache.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, pauseClock } from '../harness.mjs';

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
  await pauseClock(page);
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

// The older search waits for the library read of the opening; a library
// write makes the newer one read again, and that read lands first.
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
      await libPut(await libGet('nopages_txt_4'));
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

// The dialog keeps the library it read while it stays open, and reads it
// again once a book came or went (a sync or an import can land meanwhile);
// a failed read is tried again by the next search.
test('the dialog reads the library once, and again when it changed while open', async () => {
  await prepare();
  const got = await view.page.evaluate(async () => {
    const real = window.libGetAll;
    let reads = 0;
    let fail = false;
    window.libGetAll = async () => {
      reads++;
      if (fail) {
        fail = false;
        throw new Error('the disk went away');
      }
      return real();
    };
    const out = [];
    const step = async (what, q) => {
      await runXSearch(q);
      const titles = [...document.querySelectorAll('#xs-results .xs-book-title')].map((t) => t.textContent);
      out.push([what, reads, document.getElementById('xs-status').textContent, titles[0] || null, titles.slice(1).sort()]);
    };
    try {
      openXSearch();
      await step('first', 'whale');
      await step('again', 'whale');
      await libPut({ id: 'late_txt_6', name: 'late.txt', title: 'Late Book', size: 1, totalPages: 2, addedAt: 1, lastOpened: 1 });
      await fullTextPut('late_txt_6', 'A late whale came in while the dialog was open.');
      await step('a book added', 'whale');
      await libDelete('many_txt_1');
      await step('a book removed', 'whale');
      closeXSearch();
      fail = true;
      openXSearch();
      await step('the read failing', 'whale');
      await step('tried again', 'whale');
    } finally {
      window.libGetAll = real;
    }
    return out;
  });
  assert.deepEqual(got, [
    ['first', 1, '17 results in 3 books', 'Open Book', ['Many Whales', 'No Pages']],
    ['again', 1, '17 results in 3 books', 'Open Book', ['Many Whales', 'No Pages']],
    ['a book added', 2, '18 results in 4 books', 'Open Book', ['Late Book', 'Many Whales', 'No Pages']],
    ['a book removed', 3, '3 results in 3 books', 'Open Book', ['Late Book', 'No Pages']],
    ['the read failing', 4, 'Library unavailable', null, []],
    ['tried again', 5, '3 results in 3 books', 'Open Book', ['Late Book', 'No Pages']],
  ]);
});

// Many books with 15 hits each: the first screens of rows show at once, and
// scrolling down brings every other row, each book's in order under its
// own header.
test('rows past the first screens come as the list is scrolled', async () => {
  await prepare();
  const { page } = view;
  const got = await page.evaluate(async () => {
    for (let b = 0; b < 8; b++) {
      const id = `deep_txt_${b}`;
      await libPut({ id, name: id + '.txt', title: `Deep ${b}`, size: 1, totalPages: 10, addedAt: 1, lastOpened: 1 });
      await fullTextPut(id, Array.from({ length: 40 }, (_, i) => `The deep whale ${i} of shelf ${b} swam past.`).join(' '));
    }
    openXSearch();
    await runXSearch('deep whale');
    const list = document.getElementById('xs-results');
    const first = list.querySelectorAll('.xs-hit').length;
    for (let i = 0; i < 200 && list.querySelector('.xs-more'); i++) {
      list.scrollTop = list.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 10)));
    }
    const groups = [...list.querySelectorAll('.xs-book-group')].map((g) => ({
      title: g.querySelector('.xs-book-title').textContent,
      count: g.querySelector('.xs-book-count').textContent,
      hits: [...g.querySelectorAll('.xs-hit')].map((h) => h.textContent.replace(/^p\. \d+/, '')),
    }));
    const status = document.getElementById('xs-status').textContent;
    // A newer search takes the long list away whole.
    await runXSearch('listed price');
    const after = [list.querySelectorAll('.xs-hit').length, list.querySelectorAll('.xs-more').length];
    closeXSearch();
    return { first, groups, status, after };
  });
  assert.equal(got.status, '120 results in 8 books');
  assert.ok(got.first > 0 && got.first < 120, `${got.first} rows drawn at once`);
  assert.deepEqual(got.groups.map((g) => g.title).sort(), Array.from({ length: 8 }, (_, b) => `Deep ${b}`));
  for (const g of got.groups) {
    const b = g.title.slice('Deep '.length);
    assert.equal(g.count, '(15)');
    assert.deepEqual(g.hits, Array.from({ length: 15 }, (_, i) => `The deep whale ${i} of shelf ${b} swam past.`), g.title);
  }
  assert.deepEqual(got.after, [1, 0]);
});

// Texts not in memory yet (after a start) come from the store a few books a
// read, and only two reads are under way at once, so the page takes one
// answer at a time between its other work; every text still arrives.
test('texts are read from the store four a read, two reads under way at most', async () => {
  const got = await view.page.evaluate(async () => {
    const ids = Array.from({ length: 12 }, (_, i) => `ahead_txt_${i}`);
    for (const id of ids) await fullTextPut(id, `The text of ${id}, read from the store.`);
    // As after a start: nothing in memory.
    _ftMemory.clear();
    const real = window._ftReadStored;
    let now = 0;
    let most = 0;
    const sizes = [];
    window._ftReadStored = async (batch) => {
      now++;
      most = Math.max(most, now);
      sizes.push(batch.length);
      try {
        await new Promise((r) => setTimeout(r, 20));
        return await real(batch);
      } finally {
        now--;
      }
    };
    try {
      const texts = await fullTextGetMany(ids);
      return { most, sizes, texts: ids.map((id) => texts.get(id)) };
    } finally {
      window._ftReadStored = real;
    }
  });
  assert.deepEqual([got.most, got.sizes], [2, [4, 4, 4]]);
  assert.deepEqual(got.texts, Array.from({ length: 12 }, (_, i) => `The text of ahead_txt_${i}, read from the store.`));
});
