// The library dialog in a plain browser (IndexedDB): grouping, theme guess,
// sort orders, cards built from records of any origin, overlapping renders,
// and the covers: generated tiles, and covers taken from real EPUB, comic
// and PDF files, also from books whose cover picture is a zip bomb.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from './harness.mjs';
import { withPage } from './reader-fixtures.mjs';

const h = usePage();
const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const fixture = (name) => Array.from(readFileSync(path.join(FIXTURES, name)));

// A small seed table in the analysis module's shape, used only when that
// module is not in the page: two themes that share no word, in this order.
async function ensureSeeds(page) {
  await page.evaluate(() => {
    if (typeof THEME_SEEDS === 'undefined') {
      window.THEME_SEEDS = {
        'Power & Authority': ['power', 'king', 'queen'],
        'Love & Desire': ['love', 'heart'],
        'War & Conflict': ['war', 'battle', 'army'],
      };
    }
  });
}

// Decodes a data URL and answers the colour at a point as [r, g, b].
function pixelHelper() {
  window.__pixel = async (url, x, y) => {
    const img = new Image();
    await new Promise((res, rej) => { img.onload = res; img.onerror = rej; img.src = url; });
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(x, y, 1, 1).data;
    return { rgb: [d[0], d[1], d[2]], w: c.width, h: c.height };
  };
}

test('sections: largest first, equal sizes as first met, empty folders kept, "Uncategorised" last', async () => {
  await withPage(h, async (page) => {
    await ensureSeeds(page);
    const cases = [
      {
        what: 'sizes decide, ties keep the order met',
        books: [
          { id: 'a', name: 'a.txt', folder: 'Poems' },
          { id: 'b', name: 'b.txt', folder: 'Essays' },
          { id: 'c', name: 'c.txt', folder: 'Essays' },
          { id: 'd', name: 'd.txt', folder: 'Notes' },
        ],
        folders: [],
        want: ['Essays', 'Poems', 'Notes'],
      },
      {
        what: 'the largest group is still last when it is "Uncategorised"',
        books: [
          { id: 'a', name: 'plain1.txt' },
          { id: 'b', name: 'plain2.txt' },
          { id: 'c', name: 'plain3.txt' },
          { id: 'd', name: 'x.txt', folder: 'Shelf' },
        ],
        folders: [],
        want: ['Shelf', 'Uncategorised'],
      },
      {
        what: 'empty folders come after the groups met through books, in list order',
        books: [{ id: 'a', name: 'war.txt', title: 'War' }],
        folders: ['Zeta', 'Alpha'],
        want: ['War & Conflict', 'Zeta', 'Alpha'],
      },
      {
        what: 'a folder a record names but the list lacks still forms a section',
        books: [{ id: 'a', name: 'a.pdf', fileType: 'pdf', folder: 'Lost' }, { id: 'b', name: 'b.pdf', fileType: 'pdf' }],
        folders: [],
        want: ['Lost', 'Documents & Research'],
      },
    ];
    for (const c of cases) {
      const got = await page.evaluate(([books, folders]) => libGroupBooks(books, folders).map(([name, members]) => [name, members.map((b) => b.id)]), [c.books, c.folders]);
      assert.deepEqual(got.map((g) => g[0]), c.want, c.what);
    }
    // Books keep their sorted order inside a section.
    const inside = await page.evaluate(() => libGroupBooks([{ id: 'z', folder: 'F' }, { id: 'y', folder: 'F' }], [])[0][1].map((b) => b.id));
    assert.deepEqual(inside, ['z', 'y']);
  });
});

test('theme guess from the title and file name', async () => {
  await withPage(h, async (page) => {
    await ensureSeeds(page);
    const cases = [
      [{ title: 'War Stories', name: 'stories.txt', fileType: 'txt' }, 'War & Conflict', 'one seed word'],
      [{ title: 'The King at War', name: 'k.txt', fileType: 'txt' }, 'Power & Authority', 'a tie goes to the theme listed first'],
      [{ title: 'love love love', name: 'war battle.txt', fileType: 'txt' }, 'War & Conflict', 'each seed word counts once'],
      [{ title: '', name: 'war_and_peace.txt', fileType: 'txt' }, 'Uncategorised', 'an underscore joins a token'],
      [{ title: 'Warsaw', name: 'w.epub', fileType: 'epub' }, 'Fiction & Literature', 'no seed word in an EPUB'],
      [{ title: 'Report', name: 'r.pdf', fileType: 'pdf' }, 'Documents & Research', 'no seed word in a PDF'],
      [{ title: 'Notes', name: 'n.md', fileType: 'md' }, 'Uncategorised', 'no seed word in another type'],
      [{ title: 'WAR', name: 'X.TXT', fileType: 'txt' }, 'War & Conflict', 'case does not matter'],
    ];
    for (const [book, want, what] of cases) {
      assert.equal(await page.evaluate((b) => assignBookTheme(b), book), want, what);
    }
  });
});

test('the five sort orders; ties keep the store order', async () => {
  await withPage(h, async (page) => {
    const books = [
      { id: 'a', title: 'beta', lastOpened: 30, addedAt: 1, lastPage: 5, totalPages: 10 },
      { id: 'b', title: 'Alpha', lastOpened: 10, addedAt: 3, lastPage: 1, totalPages: 0, _fromNrv: true },
      { id: 'c', title: 'gamma', lastOpened: 30, addedAt: 2, lastPage: 9, totalPages: 10, _fromNrv: true },
      { id: 'd', lastPage: 5, totalPages: 10 },
    ];
    const cases = [
      ['recent', ['a', 'c', 'b', 'd']],
      ['added', ['b', 'c', 'a', 'd']],
      ['title', ['d', 'b', 'a', 'c']],
      ['progress', ['c', 'a', 'd', 'b']],
      ['shared', ['c', 'b']],
      ['something else', ['a', 'b', 'c', 'd']],
    ];
    for (const [order, want] of cases) {
      assert.deepEqual(await page.evaluate(([b, o]) => libSortBooks(b, o).map((x) => x.id), [books, order]), want, order);
    }
  });
});

test('which cover a card shows in each style', async () => {
  await withPage(h, async (page) => {
    const JPEG = 'data:image/jpeg;base64,/9j/4AAQ';
    const CUSTOM = 'data:image/png;base64,iVBORw0K';
    const cases = [
      // mode, record, list row?, expected kind
      ['art', { customCover: CUSTOM, cover: JPEG }, false, 'custom'],
      ['real', { customCover: CUSTOM, cover: JPEG }, true, 'custom'],
      ['real', { cover: JPEG }, false, 'stored'],
      ['art', { cover: JPEG }, false, 'generated'],
      ['real', {}, false, 'none'],
      ['real', { cover: JPEG }, true, 'stored'],
      ['art', {}, true, 'generated'],
      // A remote address or any other kind of source is never loaded.
      ['real', { cover: 'https://covers.example/1.jpg' }, false, 'none'],
      ['real', { customCover: 'javascript:alert(1)', cover: JPEG }, false, 'stored'],
      ['real', { cover: 'data:text/html;base64,PGI+' }, false, 'none'],
    ];
    for (const [mode, rec, forList, want] of cases) {
      const got = await page.evaluate(([m, r, l, j, c]) => {
        _coverMode = m;
        const src = libCardCover(Object.assign({ id: 'x', name: 'x.txt', title: 'X', fileType: 'txt' }, r), l);
        if (src === null) return 'none';
        if (src === c) return 'custom';
        if (src === j) return 'stored';
        return src.startsWith('data:image/jpeg') ? 'generated' : 'other: ' + src;
      }, [mode, rec, forList, JPEG, CUSTOM]);
      assert.equal(got, want, JSON.stringify([mode, rec, forList]));
    }
  });
});

test('hashCode is the 31-multiplier hash and picks the tile colour', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(pixelHelper);
    const hashes = await page.evaluate(() => ['', 'hello', 'Aa', 'BB', 'polygenelubricants'].map(hashCode));
    // Values of the same hash in other languages' string libraries; the last
    // one wraps to the lowest 32-bit integer, whose magnitude is kept.
    assert.deepEqual(hashes, [0, 99162322, 2112, 2112, 2147483648]);

    const cases = [
      // record, palette background
      [{ id: '', name: '' }, [0x1a, 0x3a, 0x5c]],
      [{ id: 'polygenelubricants' }, [0x3a, 0x1a, 0x1a]], // 2147483648 % 12 = 8
      [{ name: 'hello' }, [0x2a, 0x2a, 0x0a]], // no id: the name; 99162322 % 12 = 10
    ];
    for (const [rec, want] of cases) {
      const { rgb, w, h: hh } = await page.evaluate(async (r) => __pixel(generateColorCover(Object.assign({ title: 'T', fileType: 'txt' }, r)), 120, 4), rec);
      assert.equal(w, 200);
      assert.equal(hh, 280);
      for (let k = 0; k < 3; k++) assert.ok(Math.abs(rgb[k] - want[k]) <= 6, `${JSON.stringify(rec)}: ${rgb} vs ${want}`);
    }
    // The same record always gives the same tile.
    const same = await page.evaluate(async () => {
      await coverFontReady();
      const b = { id: 'book_1', name: 'b.txt', title: 'A Title', fileType: 'txt' };
      return generateColorCover(b) === generateColorCover(Object.assign({}, b));
    });
    assert.equal(same, true);
  });
});

test('a generated tile is drawn once for what it shows: a redraw reuses it, a renamed book gets its own', async () => {
  await withPage(h, async (page) => {
    const got = await page.evaluate(async () => {
      await coverFontReady();
      let drawn = 0;
      const encode = HTMLCanvasElement.prototype.toDataURL;
      HTMLCanvasElement.prototype.toDataURL = function (...args) { drawn++; return encode.apply(this, args); };
      try {
        const b = { id: 'tile_1', name: 'tile.txt', title: 'First Title', fileType: 'txt' };
        const first = generateColorCover(b);
        const again = generateColorCover(Object.assign({}, b));
        const afterAgain = drawn;
        const renamed = generateColorCover(Object.assign({}, b, { title: 'Second Title' }));
        const retyped = generateColorCover(Object.assign({}, b, { fileType: 'md' }));
        const back = generateColorCover(b);
        return { same: first === again && first === back, afterAgain, renamedDiffers: renamed !== first, retypedDiffers: retyped !== first, drawn };
      } finally {
        HTMLCanvasElement.prototype.toDataURL = encode;
      }
    });
    assert.deepEqual(got, { same: true, afterAgain: 1, renamedDiffers: true, retypedDiffers: true, drawn: 3 });
  });
});

test('the generated tile wraps its title at 155 px and draws at most seven lines', async () => {
  await withPage(h, async (page) => {
    const got = await page.evaluate(async () => {
      await coverFontReady();
      const ctx = document.createElement('canvas').getContext('2d');
      const layout = (t) => {
        const l = coverTitleLayout(ctx, t);
        return { lines: l.lines, startY: l.startY, widths: l.lines.map((x) => ctx.measureText(x).width) };
      };
      return {
        many: layout(Array.from({ length: 40 }, (_, i) => 'W' + i).join(' ')),
        three: layout('ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE'),
        long: layout('A SUPERCALIFRAGILISTICEXPIALIDOCIOUSLY B'),
        one: layout('SHORT'),
        fontLoaded: document.fonts.check('bold 13px "IBM Plex Sans"'),
      };
    });
    assert.equal(got.fontLoaded, true, 'the bundled face is loaded before drawing');
    assert.equal(got.many.lines.length, 7);
    assert.equal(got.many.startY, 40);
    for (const w of got.many.widths) assert.ok(w <= 155, `line of ${w}px`);
    // A line takes the next word only while it fits.
    assert.ok(got.many.lines[0].split(' ').length > 1);
    assert.deepEqual(got.long.lines, ['A', 'SUPERCALIFRAGILISTICEXPIALIDOCIOUSLY', 'B']);
    assert.equal(got.long.startY, 52);
    assert.deepEqual(got.one, { lines: ['SHORT'], startY: 84, widths: got.one.widths });
    assert.ok(got.three.lines.length >= 2 && got.three.lines.length <= 4);
  });
});

test('cards show record values as text and act on the exact id', async () => {
  await withPage(h, async (page) => {
    const odd = { id: 'q"\'<x>', name: 'odd.txt', title: '<img src=x onerror="window.__pwned=1">', fileType: 'txt" onmouseover="x', size: 2097152, subjects: ['<b>s</b>'], lastPage: 0, totalPages: 0, wordCount: 0 };
    const result = await page.evaluate(async (rec) => {
      __stub('openFromLibrary');
      __stub('deleteFromLibrary');
      const card = buildGridCard(rec);
      const row = buildListItem(rec);
      document.body.append(card, row);
      card.click();
      card.querySelector('.lib-card-del').click();
      row.click();
      return {
        title: card.querySelector('.lib-card-title').textContent,
        imgs: card.querySelectorAll('.lib-card-info img').length,
        badge: card.querySelector('.lib-badge').textContent,
        badgeClass: card.querySelector('.lib-badge').className,
        listBadge: row.querySelector('.lib-list-badge').className,
        chip: card.querySelector('.lib-subject-chip').textContent,
        dataId: card.dataset.bookId,
        pct: card.querySelector('.lib-card-pct').textContent,
        listPct: row.querySelector('.lib-list-pct').textContent,
        meta: row.querySelector('.lib-list-meta').textContent,
        calls: __calls,
        pwned: window.__pwned === 1,
      };
    }, odd);
    assert.equal(result.title, odd.title);
    assert.equal(result.imgs, 0);
    assert.equal(result.badge, 'FILE');
    assert.equal(result.badgeClass, 'lib-badge');
    assert.equal(result.listBadge, 'lib-list-badge');
    assert.equal(result.chip, '<b>s</b>');
    assert.equal(result.dataId, odd.id);
    assert.equal(result.pct, 'not started');
    assert.equal(result.listPct, '—');
    assert.match(result.meta, / · 2\.0 MB$/);
    assert.deepEqual(result.calls, [['openFromLibrary', odd.id], ['deleteFromLibrary', odd.id], ['openFromLibrary', odd.id]]);
    assert.equal(result.pwned, false);

    const badges = await page.evaluate(() => [undefined, 'epub', 'PDF'].map((t) => {
      const b = buildGridCard({ id: 't', name: 't', fileType: t }).querySelector('.lib-badge');
      return [b.textContent, b.className];
    }));
    assert.deepEqual(badges, [['PDF', 'lib-badge lib-badge-pdf'], ['EPUB', 'lib-badge lib-badge-epub'], ['PDF', 'lib-badge lib-badge-pdf']]);

    // Progress and the storage badge of each kind of record.
    const cards = await page.evaluate(() => {
      _sessionFileCache.set('loc_open', { file: null, ab: null });
      const make = (r) => buildGridCard(Object.assign({ name: 'n', fileType: 'pdf' }, r));
      return [
        make({ id: 'stored', lastPage: 5, totalPages: 8 }),
        make({ id: 'loc_open', needsReopen: true }),
        make({ id: 'loc_closed', needsReopen: true }),
      ].map((c) => [c.querySelector('.lib-card-pct').textContent, c.querySelector('.lib-store-badge').textContent, c.title]);
    });
    assert.deepEqual(cards.map((c) => c.slice(0, 2)), [['63% read', '💾 SAVED'], ['not started', '✓ SESSION'], ['not started', '📂 SELECT FILE']]);
    assert.equal(cards[1][2], 'Click to open — you\'ll be asked to select the file');
  });
});

test('the Library tab: empty state, flat or grouped, counts as text, empty folders', async () => {
  await withPage(h, async (page) => {
    const state1 = await page.evaluate(async () => {
      await libClear();
      toggleLibrary();
      await renderLibrary();
      const shown = (id) => document.getElementById(id).style.display !== 'none';
      const out = { empty: shown('lib-empty'), count: document.getElementById('lib-count').textContent };
      await libPut({ id: 'one', name: 'one.txt', title: 'One', fileType: 'txt', size: 1, lastOpened: 1 });
      await renderLibrary();
      out.oneSections = document.querySelectorAll('#lib-content .lib-section').length;
      out.oneCards = document.querySelectorAll('#lib-content .lib-card').length;
      out.oneCount = document.getElementById('lib-count').textContent;
      await libPut({ id: 'two', name: 'two.pdf', title: 'Two', fileType: 'pdf', size: 1, lastOpened: 2 });
      await renderLibrary();
      out.twoSections = Array.from(document.querySelectorAll('#lib-content .lib-section-name')).map((e) => e.textContent);
      out.twoCount = document.getElementById('lib-count').textContent;
      setLibView('list');
      await renderLibrary();
      out.rows = document.querySelectorAll('#lib-content .lib-list-item').length;
      setLibGrouped(false);
      await renderLibrary();
      out.flatSections = document.querySelectorAll('#lib-content .lib-section').length;
      setLibGrouped(true);
      setLibView('grid');
      // A folder with no book: a section of its own, counted "0".
      window.getFolderList = () => ['Empty shelf'];
      await libClear();
      await renderLibrary();
      const sec = document.querySelector('#lib-content .lib-section');
      out.folder = sec ? [sec.querySelector('.lib-section-name').textContent, sec.querySelector('.lib-section-count').textContent,
        sec.querySelector('.lib-folder-empty-hint').textContent, Boolean(sec.querySelector('.lib-folder-rename'))] : null;
      out.emptyWithFolder = shown('lib-empty');
      await updateLibraryCount();
      out.tip = document.getElementById('library-btn').getAttribute('data-tip');
      return out;
    });
    assert.equal(state1.empty, true);
    assert.equal(state1.count, '');
    assert.equal(state1.oneSections, 0);
    assert.equal(state1.oneCards, 1);
    assert.equal(state1.oneCount, '1 book');
    assert.deepEqual(state1.twoSections.slice().sort(), ['Documents & Research', 'Uncategorised']);
    assert.equal(state1.twoSections[1], 'Uncategorised');
    assert.equal(state1.twoCount, '2 books');
    assert.equal(state1.rows, 2);
    assert.equal(state1.flatSections, 0);
    assert.deepEqual(state1.folder, ['Empty shelf', '0', 'Empty — drag a book here, or right-click a book → Move to folder.', true]);
    assert.equal(state1.emptyWithFolder, false);
    assert.equal(state1.tip, 'Your library');
  });
});

test('overlapping renders: only the newest draws, a removed book never comes back', async () => {
  await withPage(h, async (page) => {
    const ids = await page.evaluate(async () => {
      const book = (id, t) => ({ id, name: id + '.txt', title: t, fileType: 'txt', size: 1, lastOpened: 1 });
      const answers = [];
      const real = libGetAll;
      window.libGetAll = () => new Promise((resolve) => answers.push(resolve));
      toggleLibrary(); // first render, answered last
      const second = renderLibrary();
      await __until(() => answers.length === 2);
      answers[1]([book('kept', 'Kept')]);
      await second;
      answers[0]([book('kept', 'Kept'), book('gone', 'Removed meanwhile')]);
      await __sleep(50);
      window.libGetAll = real;
      return Array.from(document.querySelectorAll('#lib-content .lib-card[data-book-id]')).map((c) => c.dataset.bookId);
    });
    assert.deepEqual(ids, ['kept']);
  });
});

test('tabs show one panel; the Library tab comes back as it was', async () => {
  await withPage(h, async (page) => {
    const got = await page.evaluate(() => {
      const shown = (el) => el.style.display !== 'none';
      const toolbar = document.querySelector('.lib-toolbar');
      switchLibTab('readlist');
      const a = [shown(toolbar), shown(document.getElementById('lib-body')), document.getElementById('readlist-panel').style.display,
        document.getElementById('lib-tab-readlist').classList.contains('active'), _gbActiveTab];
      switchLibTab('local');
      const b = [shown(toolbar), shown(document.getElementById('lib-body')), shown(document.getElementById('readlist-panel')),
        document.getElementById('lib-tab-local').classList.contains('active'), shown(document.getElementById('lib-filter-bar'))];
      return { a, b };
    });
    assert.deepEqual(got.a, [false, false, 'flex', true, 'readlist']);
    assert.deepEqual(got.b, [true, true, false, true, false]);
  });
});

test('covers taken from real files: EPUB by three tools, a comic archive, a PDF', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(pixelHelper);
    // Every cover picture is red; the books' other pictures are blue or
    // green and larger, so taking the wrong one shows.
    const cases = [
      ['cover-pandoc.epub', 'extractEPUBCover'],
      ['cover-calibre.epub', 'extractEPUBCover'],
      ['cover-fixed-name.epub', 'extractEPUBCover'],
      ['comic-10-2-1.cbz', 'extractCBZCover'],
    ];
    for (const [name, fn] of cases) {
      const got = await page.evaluate(async ([bytes, f]) => {
        const url = await window[f](new Uint8Array(bytes));
        if (!url) return null;
        return { mime: url.slice(0, url.indexOf(';')), px: await __pixel(url, 5, 5) };
      }, [fixture(name), fn]);
      assert.ok(got, `${name}: a cover`);
      assert.equal(got.mime, 'data:image/jpeg', name);
      const [r, g, b] = got.px.rgb;
      assert.ok(r > 150 && g < 90 && b < 90, `${name}: red cover, got ${got.px.rgb}`);
    }
    const order = await page.evaluate(async (bytes) => {
      const { zip, entries } = await openGuardedZip(new Uint8Array(bytes), { oversizedEntries: 'mark' });
      return _cbzPages(zip, entries).map((e) => e.name);
    }, fixture('comic-10-2-1.cbz'));
    assert.deepEqual(order, ['1.jpg', '2.jpg', '10.jpg']);

    // A wide PDF page fills the cover's height and loses its sides.
    const pdf = await page.evaluate(async (bytes) => {
      await window.pdfEngineReady;
      state.pdfDoc = mupdf.Document.openDocument(new Uint8Array(bytes), 'application/pdf');
      const url = await extractPDFCover();
      state.pdfDoc = null;
      return { head: url.slice(0, 23), px: await __pixel(url, 100, 140) };
    }, fixture('wide-page.pdf'));
    assert.equal(pdf.head, 'data:image/jpeg;base64,');
    assert.deepEqual([pdf.px.w, pdf.px.h], [200, 280]);
    assert.ok(pdf.px.rgb.every((v) => v > 200), `white page, got ${pdf.px.rgb}`);
  });
});

test('EPUB covers: only pictures count, and one that does not decode is no cover', async () => {
  await withPage(h, async (page) => {
    const got = await page.evaluate(async (bytes) => {
      const zip = await JSZip.loadAsync(new Uint8Array(bytes));
      // The named cover is broken and every other picture removed: nothing
      // is left that decodes.
      zip.file('EPUB/media/red.jpg', 'not a picture');
      zip.remove('EPUB/media/file0.png');
      const broken = await extractEPUBCover(await zip.generateAsync({ type: 'uint8array' }));
      // No pictures at all.
      const bare = new JSZip();
      bare.file('mimetype', 'application/epub+zip');
      bare.file('META-INF/container.xml', '<container><rootfiles><rootfile full-path="a.opf"/></rootfiles></container>');
      bare.file('a.opf', '<package><metadata><meta name="cover" content="c"/></metadata><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest></package>');
      bare.file('c.xhtml', '<html/>');
      const none = await extractEPUBCover(await bare.generateAsync({ type: 'uint8array' }));
      const crop = await cropToDataUrl('data:text/plain;base64,aGVsbG8=', 200, 280);
      return { broken, none, crop };
    }, fixture('cover-pandoc.epub'));
    assert.deepEqual(got, { broken: null, none: null, crop: null });
  });
});

// A cover picture that unpacks to 257 MiB (tests/fixtures/make-zip-bomb.py:
// a red picture padded with zeros) is refused by the reader's guard and
// passed over in the reader's page order; the book's other pictures are
// green or blue. file, type, the colour of the stored cover
const COVER_BOMBS = [
  // cover.jpg declares its 257 MiB: past the guard's limit for one entry.
  ['cover-bomb.epub', 'epub', 'green'],
  // cover.jpg claims 1 KiB: its inflation stops there.
  ['cover-bomb-undeclared.epub', 'epub', 'green'],
  // A Mac resource twin, which the reader never shows, is no first page.
  ['cover-bomb.cbz', 'cbz', 'green'],
];

test('a first save takes no cover from a picture that unpacks past the guard: the book\'s other pictures give it', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(pixelHelper);
    const colour = ([r, g, b]) => {
      if (r > 150 && g < 90 && b < 90) return 'red';
      if (g > 120 && r < 90 && b < 110) return 'green';
      return `rgb(${r}, ${g}, ${b})`;
    };
    for (const [name, type, want] of COVER_BOMBS) {
      const got = await page.evaluate(async ([bytes, t, n]) => {
        state.fileName = n;
        const url = await extractCover(t, new Uint8Array(bytes));
        return url && url.startsWith('data:image/') ? (await __pixel(url, 30, 30)).rgb : url;
      }, [fixture(name), type, name]);
      assert.equal(got && colour(got), want, name);
    }
  });
});

test('the cover style is stored and marked again after a restart', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(() => setCoverMode('real'));
    await page.reload();
    await page.waitForFunction(() => typeof initCoverMode === 'function' && document.getElementById('cover-real-btn').classList.contains('active'));
    const got = await page.evaluate(() => [_coverMode, localStorage.getItem('norva_cover_mode'), document.getElementById('cover-art-btn').classList.contains('active')]);
    assert.deepEqual(got, ['real', 'real', false]);
  });
});

test('a large library draws a batch of cards at a time, more as the reader scrolls, and covers only for the cards drawn', async () => {
  await withPage(h, async (page) => {
    const got = await page.evaluate(async () => {
      await libClear();
      // Plain text books with no theme word: one section, newest first.
      await Promise.all(Array.from({ length: 600 }, (_, i) => libPut({
        id: 'big_' + i, name: 'Book ' + i + '.txt', title: 'Book ' + i, fileType: 'txt', size: i, lastOpened: 1000 + i,
      })));
      let made = 0;
      const real = generateColorCover;
      window.generateColorCover = (b) => { made++; return real(b); };
      const cards = () => document.querySelectorAll('#lib-content .lib-card').length;
      const body = document.getElementById('lib-body');
      const scrollDown = async () => {
        const n = cards();
        body.scrollTop = body.scrollHeight;
        await __until(() => cards() > n, 3000);
      };
      const out = {};
      toggleLibrary();
      await renderLibrary();
      out.first = { cards: cards(), made, firstId: document.querySelector('#lib-content .lib-card').dataset.bookId,
        count: document.getElementById('lib-count').textContent, sections: document.querySelectorAll('.lib-section').length };
      await scrollDown();
      await scrollDown();
      out.scrolled = { cards: cards(), made };
      // A collapsed section draws nothing more, however far the reader goes.
      document.querySelector('.lib-section-header').click();
      const before = cards();
      body.scrollTop = body.scrollHeight;
      await __sleep(300);
      out.collapsed = cards() - before;
      document.querySelector('.lib-section-header').click();
      await scrollDown();
      out.expanded = cards() > before;
      // The flat list rows the same way.
      setLibGrouped(false);
      setLibView('list');
      await renderLibrary();
      out.rows = document.querySelectorAll('#lib-content .lib-list-item').length;
      setLibView('grid');
      setLibGrouped(true);
      window.generateColorCover = real;
      closeLibrary();
      return out;
    });
    assert.deepEqual([got.first.firstId, got.first.count, got.first.sections], ['big_599', '600 books', 1]);
    assert.ok(got.first.cards > 0 && got.first.cards <= 80, `${got.first.cards} cards at first`);
    assert.equal(got.first.made, got.first.cards);
    assert.ok(got.scrolled.cards > got.first.cards && got.scrolled.cards < 600, `${got.scrolled.cards} cards after scrolling`);
    assert.equal(got.scrolled.made, got.scrolled.cards);
    assert.equal(got.collapsed, 0);
    assert.equal(got.expanded, true);
    assert.ok(got.rows > 0 && got.rows <= 80, `${got.rows} rows`);
  });
});
