// The Gutenberg tab in a plain browser against the fake catalogue: subject
// labels, the card's lines, the catalogue's own paging, the topic search and
// its keyword fallback, answers too large or not a book list, covers taken
// once as data addresses, and the download hand-off whose catalogue data and
// save mark stay with the one open that the download started.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage } from '../reader-fixtures.mjs';
import { startFakeGutendex } from '../../fakes/gutendex.mjs';

const h = usePage();
let fake;
before(async () => { fake = await startFakeGutendex({ pageSize: 2 }); });
after(async () => { await fake?.close(); });

// Downloads, covers and library writes take their time on a busy machine:
// the waits here allow 20 s.
function withBookPage(fn, options) {
  return withPage(h, async (page, view) => {
    await page.evaluate(() => {
      const until = window.__until;
      window.__until = (check, ms = 20000) => until(check, ms);
    });
    await fn(page, view);
  }, options);
}

// A page whose catalogue setting names the fake; its requests are let
// through to it (the harness stops every other outside request).
function withCatalogue(fn) {
  return withBookPage(fn, {
    beforeLoad: async (p) => {
      await p.addInitScript((base) => localStorage.setItem('norva_gutendex_base', base), fake.base);
      await p.route((url) => url.origin === fake.origin, (route) => route.continue());
    },
  });
}

async function openTab(page) {
  await page.evaluate(async () => {
    toggleLibrary();
    switchLibTab('gutenberg');
    await __until(() => document.querySelectorAll('#gb-results .gb-card').length > 0);
  });
}

const cardsShown = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#gb-results .gb-card'), (c) => c.querySelector('.gb-title').textContent));

function pagingShown(page) {
  return page.evaluate(() => {
    const bar = document.getElementById('gb-pagination');
    return [bar.querySelector('.gb-count')?.textContent, Array.from(bar.querySelectorAll('button'), (b) => b.textContent)];
  });
}

// headings, labels
const SUBJECT_CASES = [
  [['Natural history -- Juvenile literature'], ['Modern History']],
  [['Science fiction -- Mystery'], ['Crime & Mystery']],
  [['World War, 1914-1918 -- History'], ['Modern History']],
  [['Moral philosophy'], ['Philosophy 101']],
  [['Political economy'], ['Economics 101']],
  [['Politics and government'], ['Political Science']],
  [['Computer software'], ['War & Conflict']],
  [['Prison wardens -- Fiction'], ['War & Conflict']],
  [['Satire, English'], ['Literature & Fiction']],
  [['Love stories', 'Romance fiction', 'Detective and mystery stories'], ['Romance', 'Crime & Mystery']],
  [['Whaling -- Fiction', 'Sea stories'], ['Whaling']],
  [['  Lighthouse keepers  -- Fiction'], ['Lighthouse keepers']],
  [['Twenty-nine characters long. -- Fiction'], ['Twenty-nine characters long.']],
  [['Exactly thirty characters long -- Fiction'], []],
  [[], []],
];

test('catalogue headings become subject labels by the first rule that matches, in order', async () => {
  await withBookPage(async (page) => {
    const got = await page.evaluate((cases) => cases.map(([headings]) => parseGbSubjects(headings)), SUBJECT_CASES);
    assert.deepEqual(got.map((labels, i) => [SUBJECT_CASES[i][0], labels]), SUBJECT_CASES);
  });
});

test('a card shows its authors first name first with life dates, the count of downloads and only what can be opened, all as text', async () => {
  await withBookPage(async (page) => {
    const got = await page.evaluate(() => {
      const card = (book) => {
        const el = buildGbCard(book);
        return {
          title: el.querySelector('.gb-title').textContent,
          author: el.querySelector('.gb-author').textContent,
          buttons: Array.from(el.querySelectorAll('.gb-actions .gb-btn'), (b) => b.textContent),
          hearts: el.querySelectorAll('.gb-actions .heart-btn').length,
          downloads: el.querySelector('.gb-downloads')?.textContent ?? null,
          tip: el.querySelector('.gb-downloads')?.title ?? null,
          chips: Array.from(el.querySelectorAll('.gb-subject-chip'), (c) => c.textContent),
          images: el.querySelectorAll('img').length,
          placeholder: el.querySelector('.gb-cover-placeholder')?.textContent ?? null,
        };
      };
      return [
        card({ title: 'Two Lives', authors: [{ name: 'Harlow, Elizabeth', birth_year: 1850, death_year: null }, { name: 'Smith, John, Jr.' }], download_count: 1499, formats: { 'text/plain; charset=us-ascii': 'https://example.org/a.txt' } }),
        card({ title: '<img src=x onerror="window.__hit=1">', authors: [], download_count: 1500, subjects: ['Love stories', 'Adventure', 'History', 'Poetry'], formats: { 'application/epub+zip': 'https://example.org/a.epub', 'text/plain': 'https://example.org/b' } }),
        card({ title: '', download_count: 1000, formats: {} }),
        card({ title: 'éclair', download_count: 950, formats: {} }),
      ];
    });
    assert.deepEqual(got, [
      { title: 'Two Lives', author: 'Elizabeth Harlow, Smith, John, Jr. (1850–)', buttons: ['Open TXT'], downloads: '1k ↓', tip: '1,499 downloads', chips: [], images: 0, placeholder: 'T', hearts: 1 },
      { title: '<img src=x onerror="window.__hit=1">', author: '', buttons: ['Open EPUB', 'Open TXT'], downloads: '2k ↓', tip: '1,500 downloads', chips: ['Romance', 'Adventure', 'Modern History'], images: 0, placeholder: '<', hearts: 1 },
      { title: 'Untitled', author: '', buttons: [], downloads: '1000 ↓', tip: '1,000 downloads', chips: [], images: 0, placeholder: '📖', hearts: 1 },
      { title: 'éclair', author: '', buttons: [], downloads: '950 ↓', tip: '950 downloads', chips: [], images: 0, placeholder: 'É', hearts: 1 },
    ]);
    assert.equal(await page.evaluate(() => window.__hit), undefined);
  });
});

test('the popular list pages through the catalogue\'s own next and previous addresses', async () => {
  await withCatalogue(async (page) => {
    fake.requests.length = 0;
    await openTab(page);
    assert.deepEqual(await cardsShown(page), ['Moby Dick; Or, The Whale', 'Pride and Prejudice']);
    assert.deepEqual(await pagingShown(page), ['6 books', ['Next →']]);
    const turn = async (caption, first) => {
      await page.evaluate(async ([c, t]) => {
        Array.from(document.querySelectorAll('#gb-pagination button')).find((b) => b.textContent === c).click();
        await __until(() => document.querySelector('#gb-results .gb-title')?.textContent === t);
      }, [caption, first]);
    };
    await turn('Next →', 'Dracula');
    assert.deepEqual(await cardsShown(page), ['Dracula', 'The Lighthouse Keeper: A Tale of the Northern Coast']);
    assert.deepEqual(await pagingShown(page), ['6 books', ['← Prev', 'Next →']]);
    await turn('Next →', 'Notes on Harbour Lights');
    assert.deepEqual(await pagingShown(page), ['6 books', ['← Prev']]);
    await turn('← Prev', 'Dracula');
    assert.deepEqual(fake.requests.filter((r) => r.startsWith('/books/')), [
      '/books/?sort=popular&languages=en',
      '/books/?sort=popular&languages=en&page=2',
      '/books/?sort=popular&languages=en&page=3',
      '/books/?sort=popular&languages=en&page=2',
    ]);
    assert.equal(await page.evaluate(() => _gbCurrentUrl), fake.base + '?sort=popular&languages=en&page=2');
  });
});

test('a search tries topics first and falls back to titles and authors only when no topic matches', async () => {
  await withCatalogue(async (page) => {
    await openTab(page);
    const search = async (text) => {
      fake.requests.length = 0;
      await page.evaluate(async (t) => {
        document.querySelector('.gb-pill[onclick*="poetry"]').click();
        await __until(() => document.querySelector('#gb-results .gb-none'));
        document.getElementById('gb-search').value = t;
        document.getElementById('gb-search').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
        await __until(() => document.querySelectorAll('#gb-results .gb-card').length > 0 && document.getElementById('gb-status').style.display === 'none');
      }, text);
      const pills = await page.evaluate(() => document.querySelectorAll('#gutenberg-panel .gb-pill.active').length);
      return { cards: await cardsShown(page), requests: fake.requests.filter((r) => !r.includes('poetry') && r.startsWith('/books/')), pills };
    };
    assert.deepEqual(await search('horror'), {
      cards: ['Dracula'], requests: ['/books/?topic=horror&languages=en&sort=popular'], pills: 0,
    });
    assert.deepEqual(await search('Harlow'), {
      cards: ['The Lighthouse Keeper: A Tale of the Northern Coast', 'Notes on Harbour Lights'],
      requests: ['/books/?topic=Harlow&languages=en&sort=popular', '/books/?search=Harlow&languages=en'],
      pills: 0,
    });
  });
});

test('a catalogue that cannot be reached or answers an error says so in the status line', async () => {
  await withCatalogue(async (page) => {
    const got = await page.evaluate(async (origin) => {
      const status = () => {
        const el = document.getElementById('gb-status');
        const hint = el.querySelector('.gb-status-hint');
        return hint ? [el.firstChild.textContent, hint.textContent] : el.textContent;
      };
      await gutenbergLoad(origin + '/nothing-here/');
      const error = status();
      await gutenbergLoad('http://127.0.0.2:9/books/');
      return [error, status()];
    }, fake.origin);
    assert.deepEqual(got, ['Error: Gutendex returned 404',
      ['⚠ Could not reach Gutenberg — check internet connection.', 'Gutendex API requires network access.']]);
  });
});

// A hostile catalogue (the fake's bases under their kinds): what the panel
// draws, what its status line says and what notice shows.
// kind, cards drawn, paging count, status line, notice
const HOSTILE_ANSWERS = [
  ['huge/5000', 32, '5,000 books', null, null],
  ['huge/11000', 0, null, "The catalogue's answer is too large to show", "The catalogue's answer is too large to show"],
  ['huge/100000', 0, null, "The catalogue's answer is too large to show", "The catalogue's answer is too large to show"],
  ['not-json', 0, null, "The catalogue's answer is not a book list", null],
  ['not-a-list', 0, null, "The catalogue's answer is not a book list", null],
];

test('a catalogue answer of a thousand pages is drawn one page long, a larger one or one that is no book list is refused and said so', async () => {
  await withCatalogue(async (page) => {
    for (const [kind, cards, count, status, notice] of HOSTILE_ANSWERS) {
      const got = await page.evaluate(async (base) => {
        const el = document.getElementById('notif');
        if (el) el.textContent = '';
        await gutenbergLoad(base + '?sort=popular&languages=en');
        const line = document.getElementById('gb-status');
        return {
          cards: document.querySelectorAll('#gb-results .gb-card').length,
          count: document.querySelector('#gb-pagination .gb-count')?.textContent ?? null,
          status: line.style.display === 'none' ? null : line.textContent,
          notice: document.getElementById('notif')?.textContent || null,
        };
      }, fake.hostileBase(kind));
      assert.deepEqual(got, { cards, count, status, notice }, kind);
    }
  });
});

test('covers arrive as data addresses, each fetched once; the page loads no catalogue image itself', async () => {
  await withCatalogue(async (page) => {
    fake.requests.length = 0;
    await openTab(page);
    await page.evaluate(async () => {
      await __until(() => document.querySelectorAll('#gb-results img.gb-cover').length === 2);
      gutenbergPopular(document.getElementById('gb-pill-popular'));
      await __until(() => document.querySelectorAll('#gb-results img.gb-cover').length === 2);
    });
    const srcs = await page.evaluate(() => Array.from(document.querySelectorAll('#gb-results img'), (i) => i.src.slice(0, 23)));
    assert.deepEqual(srcs, ['data:image/jpeg;base64,', 'data:image/jpeg;base64,']);
    const coverRequests = fake.requests.filter((r) => r.endsWith('.jpg'));
    assert.deepEqual(coverRequests, ['/cache/epub/2701/pg2701.cover.medium.jpg', '/cache/epub/1342/pg1342.cover.medium.jpg']);
  });
});

// Clicks a card's button by the book's title and the button's caption.
function pressOpen(page, title, caption) {
  return page.evaluate(([t, c]) => {
    const card = Array.from(document.querySelectorAll('#gb-results .gb-card')).find((el) => el.querySelector('.gb-title').textContent === t);
    Array.from(card.querySelectorAll('button')).find((b) => b.textContent === c).click();
  }, [title, caption]);
}

async function searchFor(page, text) {
  await page.evaluate(async (t) => {
    document.getElementById('gb-search').value = t;
    await gutenbergSearch();
  }, text);
}

test('an EPUB that fails to download falls back to its text, which opens carrying its catalogue data', async () => {
  await withCatalogue(async (page) => {
    await openTab(page);
    await searchFor(page, 'lighthouse keeper');
    await page.evaluate(() => {
      window.__notices = [];
      const show = notify;
      window.notify = (m) => { window.__notices.push(m); show(m); };
    });
    await pressOpen(page, 'The Lighthouse Keeper: A Tale of the Northern Coast', 'Open EPUB');
    const got = await page.evaluate(async () => {
      await __until(() => state.fileName.endsWith('.txt') && state.txtPages.length > 0);
      return {
        notices: window.__notices,
        name: state.fileName,
        dialogOpen: document.getElementById('library-modal').classList.contains('open'),
        buttons: Array.from(document.querySelectorAll('#gb-results button.gb-btn:not([onclick])'), (b) => [b.textContent, b.disabled]),
        meta: state._pendingGbMeta && { ...state._pendingGbMeta, bound: state._pendingGbMeta.seq === state._openSeq },
        mark: state._autoSaveLocal,
      };
    });
    assert.deepEqual(got.notices.slice(0, 2), [
      'EPUB blocked by browser CORS — trying plain text version…',
      'Opening "The Lighthouse Keeper: A Tale of the Northern Coast"…',
    ]);
    assert.equal(got.name, 'The_Lighthouse_Keeper__A_Tale_of_the_Nor_gutenberg.txt');
    assert.equal(got.dialogOpen, false);
    assert.deepEqual(got.buttons, [['Open EPUB', false], ['Open TXT', false]]);
    const { seq, ...meta } = got.meta;
    assert.equal(typeof seq, 'number');
    assert.deepEqual(meta, {
      title: 'The Lighthouse Keeper: A Tale of the Northern Coast', author: 'Elizabeth Harlow', gutId: 9001,
      subjects: ['Lighthouse keepers'], cover: fake.origin + '/cache/epub/9001/pg9001.cover.medium.jpg', bound: true,
    });
    assert.equal(got.mark, true);
  });
});

test('the catalogue data goes into the downloaded book\'s record: title, authors, id, the cover as data and subjects it lacked', async () => {
  await withCatalogue(async (page) => {
    await openTab(page);
    await searchFor(page, 'lighthouse keeper');
    await pressOpen(page, 'The Lighthouse Keeper: A Tale of the Northern Coast', 'Open TXT');
    const rec = await page.evaluate(async () => {
      await __until(() => state.fileName.endsWith('.txt') && state.txtPages.length > 0);
      // What the at-once save does once the record is stored.
      state._autoSaveLocal = false;
      const id = bookId(state.currentFile.name, state.currentFile.size);
      state._libId = id;
      // A call before the record is stored (the save still running) leaves
      // the data for the save's own call.
      await applyGutenbergMeta();
      const keptWhileSaving = state._pendingGbMeta !== null;
      await saveToLibrary(state.currentFile, state.currentAB, 'local');
      await applyGutenbergMeta();
      const r = await libGet(id);
      return { keptWhileSaving, title: r.title, author: r.author, gutId: r.gutId, subjects: r.subjects, cover: String(r.cover).slice(0, 23), pending: state._pendingGbMeta };
    });
    assert.deepEqual(rec, {
      keptWhileSaving: true,
      title: 'The Lighthouse Keeper: A Tale of the Northern Coast', author: 'Elizabeth Harlow', gutId: 9001,
      subjects: ['Lighthouse keepers'], cover: 'data:image/jpeg;base64,', pending: null,
    });

    // Downloaded again: the record found by name and size is enriched when
    // the load finishes, and the subjects it has stay.
    const again = await page.evaluate(async () => {
      const id = state._libId;
      const r = await libGet(id);
      r.subjects = ['Mine'];
      r.title = 'Renamed';
      await libPut(r);
      toggleLibrary();
      document.getElementById('gb-search').value = 'lighthouse keeper';
      await gutenbergSearch();
      const card = Array.from(document.querySelectorAll('#gb-results .gb-card')).find((el) => el.querySelector('.gb-title').textContent.startsWith('The Lighthouse'));
      Array.from(card.querySelectorAll('button')).find((b) => b.textContent === 'Open TXT').click();
      await __until(() => state._libId === id && state._pendingGbMeta === null && state.txtPages.length > 0);
      let after = await libGet(id);
      for (let i = 0; i < 100 && after.title === 'Renamed'; i++) {
        await __sleep(20);
        after = await libGet(id);
      }
      return { title: after.title, subjects: after.subjects };
    });
    assert.deepEqual(again, { title: 'The Lighthouse Keeper: A Tale of the Northern Coast', subjects: ['Mine'] });
  });
});

test('a download whose book fails to open leaves no catalogue data and no save mark for the book opened next', async () => {
  await withCatalogue(async (page) => {
    await openTab(page);
    await searchFor(page, 'empty volume');
    await pressOpen(page, 'An Empty Volume', 'Open TXT');
    const got = await page.evaluate(async () => {
      await __until(() => document.getElementById('notif')?.textContent === 'File appears to be empty.');
      const afterFailure = [state._pendingGbMeta, state._autoSaveLocal];
      loadFile(new File(['A book of my own.\n\nIt has a few words in it, enough to be read.'], 'My Own Book.txt', { type: 'text/plain' }));
      await __until(() => state.fileName === 'My Own Book.txt' && state.txtPages.length > 0);
      const id = bookId(state.currentFile.name, state.currentFile.size);
      state._libId = id;
      await saveToLibrary(state.currentFile, state.currentAB, 'local');
      await applyGutenbergMeta();
      const r = await libGet(id);
      return { afterFailure, mark: state._autoSaveLocal, title: r.title, author: r.author ?? null, gutId: r.gutId ?? null, subjects: r.subjects };
    });
    assert.deepEqual(got, { afterFailure: [null, false], mark: false, title: 'My Own Book', author: null, gutId: null, subjects: [] });
  });
});

test('catalogue data of a download that another book overtook is dropped, not written into that book', async () => {
  await withCatalogue(async (page) => {
    await openTab(page);
    await searchFor(page, 'lighthouse keeper');
    await pressOpen(page, 'The Lighthouse Keeper: A Tale of the Northern Coast', 'Open TXT');
    const got = await page.evaluate(async () => {
      await __until(() => state._pendingGbMeta !== null);
      // Another book opens before the download was saved.
      loadFile(new File(['Another book altogether, with words enough to read.'], 'Other.txt', { type: 'text/plain' }));
      await __until(() => state.fileName === 'Other.txt' && state.txtPages.length > 0);
      return [state._pendingGbMeta, state._autoSaveLocal];
    });
    assert.deepEqual(got, [null, false]);
  });
});

// title, file name
const FILE_NAMES = [
  ['A Title of Sixty Characters, Punctuated; And Spaced Out Widely', 'epub', 'A_Title_of_Sixty_Characters__Punctuated__gutenberg.epub'],
  ['Œuvres — 1', 'txt', '_uvres___1_gutenberg.txt'],
  ['', 'txt', 'book_gutenberg.txt'],
];

test('a download is named after its title: ASCII letters and digits kept, 40 characters at most', async () => {
  await withBookPage(async (page) => {
    const got = await page.evaluate((cases) => cases.map(([t, ext]) => gbDownloadFileName(t, ext)), FILE_NAMES);
    assert.deepEqual(got, FILE_NAMES.map((c) => c[2]));
  });
});

test('a first start with an empty library offers the sample, which opens with its three chapters; the offer is then settled', async () => {
  await withBookPage(async (page) => {
    const got = await page.evaluate(async () => {
      await __until(() => document.querySelector('.drop-sub .drop-sample-btn'));
      const line = document.querySelector('.drop-sub').textContent;
      document.querySelector('.drop-sample-btn').click();
      await __until(() => state.fileName === 'Moby-Dick-excerpt.txt' && state.txtPages.length > 0);
      return {
        line,
        chapters: state.chapterTexts.map((c) => c.title),
        toc: Array.from(document.querySelectorAll('#toc-list .toc-item .toc-title'), (el) => el.textContent),
        seen: localStorage.getItem('norva_seen_sample'),
      };
    });
    assert.equal(got.line, 'PDF · EPUB · TXT · DOCX\u00a0·\u00a0try a sample');
    assert.deepEqual(got.chapters, ['CHAPTER I LOOMINGS', 'CHAPTER II THE CARPET BAG', 'CHAPTER III THE SPOUTER INN']);
    assert.equal(got.toc.length, 3);
    assert.equal(got.seen, '1');
  });
});

test('with books in the library the sample is never offered and the offer is settled', async () => {
  await withBookPage(async (page) => {
    const got = await page.evaluate(async () => {
      await libPut({ id: 'x', name: 'x.txt', title: 'X' });
      localStorage.removeItem('norva_seen_sample');
      document.querySelector('.drop-sub').replaceChildren();
      await maybeShowSampleOffer();
      return [document.querySelector('.drop-sub').textContent, localStorage.getItem('norva_seen_sample')];
    });
    assert.deepEqual(got, ['', '1']);
  });
});
