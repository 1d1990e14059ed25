// Folders, reading status, subject tags and the Saved tab in a plain browser
// (the library in IndexedDB): the folder rules (rename, merge, delete, drop),
// the status pill and menu with the Saved badge, subject scoring and the
// picker and manager, and the reading list's identity rule.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage } from '../reader-fixtures.mjs';

const h = usePage();

// A page whose library holds these records; helpers to read them back.
function withLibrary(records, fn) {
  return withPage(h, async (page) => {
    await page.evaluate(async (recs) => {
      await libClear();
      for (const r of recs) await libPut(Object.assign({ name: r.id + '.txt', fileType: 'txt', size: 1, lastOpened: 1, subjects: [] }, r));
      window.__rec = async (id) => libGet(id);
      window.__sections = () => Array.from(document.querySelectorAll('#lib-content .lib-section'), (s) => [
        s.querySelector('.lib-section-name').textContent, s.querySelectorAll('.lib-card').length,
      ]);
      window.__notice = () => document.getElementById('notif')?.textContent ?? null;
      toggleLibrary();
      await renderLibrary();
    }, records);
    await fn(page);
  });
}

const books = (...specs) => specs.map(([id, extra]) => Object.assign({ id, title: 'Book ' + id }, extra || {}));

// --- folders ------------------------------------------------------------------

// from, typed, the folder list after, the folder of each book after
const RENAME_CASES = [
  ['Essays', 'Letters', ['Letters', 'Notes'], { a: 'Letters', b: 'Notes' }],
  ['Essays', '   ', ['Essays', 'Notes'], { a: 'Essays', b: 'Notes' }],
  ['Essays', 'Essays', ['Essays', 'Notes'], { a: 'Essays', b: 'Notes' }],
  ['Essays', 'Notes', ['Notes'], { a: 'Notes', b: 'Notes' }],
  ['Essays', '  Padded  ', ['Padded', 'Notes'], { a: 'Padded', b: 'Notes' }],
];

test('renaming a folder in its header: empty or same keeps it, another folder\'s name merges without a duplicate', async () => {
  await withLibrary([], async (page) => {
    for (const [from, typed, list, folders] of RENAME_CASES) {
      await page.evaluate(async () => {
        await libPut({ id: 'a', name: 'a.txt', title: 'Book a', fileType: 'txt', size: 1, lastOpened: 1, subjects: [], folder: 'Essays' });
        await libPut({ id: 'b', name: 'b.txt', title: 'Book b', fileType: 'txt', size: 1, lastOpened: 1, subjects: [], folder: 'Notes' });
        saveFolderList(['Essays', 'Notes']);
        await renderLibrary();
      });
      const label = page.locator('.lib-section-name', { hasText: from });
      await label.dblclick();
      const input = page.locator('.lib-folder-rename-input');
      await input.fill(typed);
      await input.press('Enter');
      await page.evaluate(() => __until(() => !document.querySelector('.lib-folder-rename-input')));
      await page.evaluate(() => __sleep(150));
      const got = await page.evaluate(async () => ({
        list: getFolderList(),
        folders: { a: (await __rec('a')).folder, b: (await __rec('b')).folder },
        sections: __sections().map((s) => s[0]).filter((n) => n !== 'Uncategorised'),
      }));
      assert.deepEqual(got.list, list, `rename to ${JSON.stringify(typed)}`);
      assert.deepEqual(got.folders, folders, `rename to ${JSON.stringify(typed)}`);
      assert.equal(new Set(got.sections).size, got.sections.length, `one section per name: ${got.sections}`);
    }
  });
});

test('Escape in the rename field keeps the old name, and keys typed there never turn the page', async () => {
  await withLibrary(books(['a', { folder: 'Essays' }]), async (page) => {
    await page.evaluate(() => {
      saveFolderList(['Essays']);
      state.currentPage = 3;
      state.totalPages = 9;
      window.__turns = 0;
      window.nextPage = () => { window.__turns++; };
      window.prevPage = () => { window.__turns++; };
      return renderLibrary();
    });
    await page.locator('.lib-section-name', { hasText: 'Essays' }).dblclick();
    const input = page.locator('.lib-folder-rename-input');
    await input.press('End');
    await input.pressSequentially('X');
    await input.press('ArrowLeft');
    await input.press('ArrowRight');
    await input.press('Escape');
    await page.evaluate(() => __sleep(100));
    const got = await page.evaluate(async () => [getFolderList(), (await __rec('a')).folder, window.__turns,
      document.querySelector('.lib-section-name').textContent]);
    assert.deepEqual(got, [['Essays'], 'Essays', 0, 'Essays']);
  });
});

test('a new folder shows as an empty section; deleting one keeps its books, unfiled', async () => {
  await withLibrary(books(['a', { folder: 'Essays' }], ['b']), async (page) => {
    await page.evaluate(() => { saveFolderList(['Essays']); libCreateFolder(); });
    const field = page.locator('.inline-input-field');
    await field.fill('Shelf');
    await field.press('Enter');
    await page.evaluate(() => __until(() => __sections().some((s) => s[0] === 'Shelf')));
    assert.equal(await page.evaluate(() => __notice()), 'Folder "Shelf" created — drag books into it or right-click a book');
    assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll('.lib-section'))
      .find((s) => s.querySelector('.lib-section-name').textContent === 'Shelf').querySelector('.lib-folder-empty-hint') !== null), true);

    await page.evaluate(() => { libDeleteFolder('Essays'); });
    await page.locator('.confirm-box .modal-btn-primary').click();
    await page.evaluate(() => __until(() => __notice() === 'Folder "Essays" deleted'));
    const got = await page.evaluate(async () => [getFolderList(), (await __rec('a')).folder, __sections().some((s) => s[0] === 'Essays')]);
    assert.deepEqual(got, [['Shelf'], null, false]);
  });
});

test('a card dropped on "Uncategorised" files it in a folder of that name; the folder menu files and unfiles', async () => {
  await withLibrary(books(['a'], ['b', { folder: 'Essays' }]), async (page) => {
    await page.evaluate(async () => {
      saveFolderList(['Essays']);
      await renderLibrary();
      const section = Array.from(document.querySelectorAll('.lib-section')).find((s) => s.querySelector('.lib-section-name').textContent === 'Uncategorised');
      const data = new DataTransfer();
      data.setData('bookId', 'a');
      section.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
      window.__lit = section.querySelector('.folder-drag-target') !== null;
      const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
      window.__seenByPage = false;
      document.addEventListener('drop', () => { window.__seenByPage = true; }, { once: true });
      section.dispatchEvent(drop);
      await __until(() => getFolderList().includes('Uncategorised'));
    });
    const dropped = await page.evaluate(async () => [window.__lit, window.__seenByPage, (await __rec('a')).folder, getFolderList()]);
    assert.deepEqual(dropped, [true, false, 'Uncategorised', ['Essays', 'Uncategorised']]);

    const menu = await page.evaluate(() => {
      showMoveToFolderMenu('b', 100000, 100000);
      const m = document.querySelector('.move-to-folder-menu');
      return [parseFloat(m.style.left) === window.innerWidth - 180, parseFloat(m.style.top) === window.innerHeight - 200,
        Array.from(m.children, (c) => c.textContent)];
    });
    assert.deepEqual(menu, [true, true, ['Move to folder', '📁 Essays', '📁 Uncategorised', '', 'New folder…', 'No folder']]);
    await page.locator('.move-folder-item', { hasText: 'No folder' }).click();
    await page.evaluate(() => __until(() => __notice() === 'Removed from folder'));
    assert.equal(await page.evaluate(async () => (await __rec('b')).folder), null);
  });
});

// --- reading status --------------------------------------------------------------

test('the status pill and menu set the status, notify it and move the Saved badge', async () => {
  await withLibrary(books(['a'], ['b', { readStatus: 'read' }]), async (page) => {
    const pills = await page.evaluate(() => [null, 'want', 'reading', 'read', 'bogus'].map((s) => {
      const p = buildStatusPill({ id: 'x"y', readStatus: s });
      return [p.textContent, p.className, p.dataset.bookId];
    }));
    assert.deepEqual(pills, [
      ['+ Tag', 'lib-status-pill lib-status-none', 'x"y'],
      ['📌 To read', 'lib-status-pill lib-status-want', 'x"y'],
      ['📖 Reading', 'lib-status-pill lib-status-reading', 'x"y'],
      ['✓ Read', 'lib-status-pill lib-status-read', 'x"y'],
      ['+ Tag', 'lib-status-pill lib-status-none', 'x"y'],
    ]);
    await page.evaluate(() => updateReadlistCount());
    assert.equal(await page.locator('#readlist-count').textContent(), '');

    await page.locator('.lib-card[data-book-id="a"] .lib-status-pill').click();
    // The menu is built once its record is read.
    await page.locator('.lib-status-menu-item').first().waitFor();
    const items = await page.evaluate(() => Array.from(document.querySelectorAll('.lib-status-menu-item'), (i) => [i.textContent, i.classList.contains('active')]));
    assert.deepEqual(items, [['○  No tag', true], ['📌  To read', false], ['📖  Reading', false], ['✓  Read', false]]);
    await page.locator('.lib-status-menu-item', { hasText: 'To read' }).click();
    await page.evaluate(() => __until(() => __notice() === 'Tagged: To read'));
    assert.deepEqual(await page.evaluate(async () => [(await __rec('a')).readStatus, document.getElementById('readlist-count').textContent]), ['want', '1']);

    await page.locator('.lib-card[data-book-id="a"] .lib-status-pill').click();
    await page.locator('.lib-status-menu-item', { hasText: 'No tag' }).click();
    await page.evaluate(() => __until(() => __notice() === 'Tag removed'));
    assert.deepEqual(await page.evaluate(async () => [(await __rec('a')).readStatus, document.getElementById('readlist-count').textContent]), [null, '']);

    // Escape closes an open menu. The menu is built once its record is
    // read, and listens for keys from the turn after it shows.
    await page.locator('.lib-card[data-book-id="a"] .lib-status-pill').click();
    await page.locator('.lib-status-menu').waitFor();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.lib-status-menu').count(), 0);
  });
});

test('the status filter keeps only books of that status; "Read" with none read shows the empty state', async () => {
  await withLibrary(books(['a', { readStatus: 'want' }], ['b', { readStatus: 'reading' }]), async (page) => {
    await page.locator('#lib-status-fbtn-want').click();
    await page.evaluate(() => __until(() => document.querySelectorAll('.lib-card').length === 1));
    assert.equal(await page.evaluate(() => document.querySelector('.lib-card').dataset.bookId), 'a');
    await page.locator('#lib-status-fbtn-read').click();
    await page.evaluate(() => __until(() => document.getElementById('lib-empty').style.display !== 'none'));
    assert.deepEqual(await page.evaluate(() => [getReadStatusFilter(), document.querySelectorAll('.lib-status-fbtn.active').length,
      document.querySelector('.lib-status-fbtn.active').id]), ['read', 1, 'lib-status-fbtn-read']);
    await page.locator('#lib-status-fbtn-all').click();
    await page.evaluate(() => __until(() => document.querySelectorAll('.lib-card').length === 2));
  });
});

// --- subjects --------------------------------------------------------------------

// title, cached text, the recommendations [subject, score]
const SCORE_CASES = [
  ['', 'fallacy fallacy', []],
  ['', 'fallacy fallacy fallacy', [['Logic & Reasoning', 3]]],
  ['', 'said said said', [['Artificial Intelligence', 3]]],
  ['zen', '', [['Mindfulness', 16]]],
  ['', 'automaticity automaticity automaticity automaticity syllogism syllogism syllogism sonnet sonnet sonnet ' +
    'kinship kinship kinship synapse synapse synapse galaxy galaxy galaxy encryption encryption encryption ' +
    'portfolio portfolio portfolio meditation meditation meditation',
  [['Habits', 4], ['Logic & Reasoning', 3], ['Poetry & Verse', 3], ['Anthropology', 3], ['Neuroscience', 3], ['Cosmology', 3],
    ['Cybersecurity', 3], ['Finance', 3]]],
];

test('recommendations count keywords as substrings, add 15 for the title, keep scores above 2, the top 8, ties in taxonomy order', async () => {
  await withLibrary([], async (page) => {
    const got = await page.evaluate((cases) => cases.map(([title, text]) => scoreSubjects(title, text).map((r) => [r.subject, r.score])), SCORE_CASES);
    assert.deepEqual(got, SCORE_CASES.map((c) => c[2]));
    // The cached text comes from the text cache.
    const cached = await page.evaluate(async () => {
      await fullTextPut('a', 'MEDITATION meditation meditation');
      const withText = await recommendSubjectsForBook({ id: 'a', title: 'Notes' });
      await fullTextForget(['a']);
      const titleOnly = await recommendSubjectsForBook({ id: 'a', title: 'Zen Notes' });
      return [withText.map((r) => r.subject + ' ' + r.score), titleOnly.map((r) => r.subject + ' ' + r.score)];
    });
    assert.deepEqual(cached, [['Mindfulness 3'], ['Mindfulness 16']]);
    const counts = await page.evaluate(() => [SUBJECT_TAXONOMY.reduce((n, d) => n + d.subjects.length, 0),
      Object.values(SUBJECT_KEYWORDS).reduce((n, l) => n + l.length, 0)]);
    assert.deepEqual(counts, [78, 448]);
  });
});

test('a typed subject is stored trimmed, by Enter or the add button; a sixth is refused; the master list keeps 100', async () => {
  await withLibrary(books(['a'], ['full', { subjects: ['1', '2', '3', '4', '5'] }]), async (page) => {
    await page.evaluate(() => { addSubjectToBook('a'); });
    await page.locator('#subject-search').waitFor();
    await page.locator('#subject-search').fill('  Harbour Lore  ');
    await page.keyboard.press('ArrowRight');
    await page.locator('#subject-search').press('Enter');
    await page.evaluate(() => __until(() => __notice() === 'Subject "Harbour Lore" added'));
    await page.evaluate(() => { addSubjectToBook('a'); });
    await page.locator('#subject-search').waitFor();
    await page.locator('#subject-search').fill(' Sea ');
    await page.locator('.subject-add-custom').click();
    await page.evaluate(() => __until(() => __notice() === 'Subject "Sea" added'));
    const got = await page.evaluate(async () => [(await __rec('a')).subjects, getSubjectList()]);
    assert.deepEqual(got, [['Harbour Lore', 'Sea'], ['Harbour Lore', 'Sea']]);

    await page.evaluate(() => addSubjectToBook('full'));
    assert.equal(await page.evaluate(() => [__notice(), document.getElementById('subject-picker-modal')].join('|')), 'Maximum 5 subject tags per book|');

    const kept = await page.evaluate(() => {
      saveSubjectList(['x', 'x'].concat(Array.from({ length: 101 }, (_, i) => 's' + i)));
      const l = getSubjectList();
      return [l.length, l[0], l[1], l.includes('s99'), l.includes('s100')];
    });
    assert.deepEqual(kept, [100, 'x', 's0', false, false]);
  });
});

test('deleting the active filter\'s subject in the manager clears the filter and the subject from every book', async () => {
  await withLibrary(books(['a', { subjects: ['Tides', 'Maps'] }], ['b', { subjects: ['Tides'] }], ['c']), async (page) => {
    await page.evaluate(async () => {
      saveSubjectList(['Tides', 'Maps']);
      setSubjectFilter('Tides');
      await __until(() => document.querySelectorAll('.lib-card').length === 2);
      await openSubjectManager();
    });
    const chips = await page.evaluate(() => Array.from(document.querySelectorAll('.subject-mgr-chip'), (c) => c.firstChild.textContent));
    assert.deepEqual(chips, ['Tides ×2', 'Maps ×1']);
    // Keys typed in the manager's field stay there.
    await page.locator('.subject-mgr-field').fill('Tides');
    await page.locator('.subject-mgr-field').press('Enter');
    assert.equal(await page.evaluate(() => __notice()), 'Already exists');
    await page.locator('.subject-mgr-chip', { hasText: 'Tides' }).locator('.subject-mgr-del').click();
    await page.evaluate(() => __until(() => getSubjectFilter() === null && document.querySelectorAll('.lib-card').length === 3));
    const got = await page.evaluate(async () => [getSubjectList(), (await __rec('a')).subjects, (await __rec('b')).subjects]);
    assert.deepEqual(got, [['Maps'], ['Maps'], []]);
  });
});

// --- the Saved tab ------------------------------------------------------------------

test('reading-list identity: one entry per source and name, hearts matched by value even with quotes in the name', async () => {
  await withLibrary(books(['a', { readStatus: 'want' }]), async (page) => {
    const got = await page.evaluate(async () => {
      const quoted = { source: 'gutenberg', id: 'gb-"1"]', title: 'Quoted' };
      const host = document.getElementById('lib-content');
      const h1 = buildHeartBtn(quoted);
      const h2 = buildHeartBtn(Object.assign({}, quoted, { title: 'Same book, other card' }));
      host.append(h1, h2);
      h1.click();
      const both = [h1.textContent, h2.textContent, h2.classList.contains('saved'), h2.title];
      h2.click();
      const after = [h1.textContent, h2.textContent, getReadingList().length];
      toggleReadingListItem({ source: 'arxiv', id: '2611.1', title: 'A' });
      toggleReadingListItem({ source: 'openalex', id: '2611.1', title: 'A' });
      toggleReadingListItem({ source: 'arxiv', id: '', url: '', title: 'Only a title' });
      await updateReadlistCount();
      return { both, after, keys: getReadingList().map(_readlistKey), badge: document.getElementById('readlist-count').textContent };
    });
    assert.deepEqual(got.both, ['♥', '♥', true, 'Remove from Saved']);
    assert.deepEqual(got.after, ['♡', '♡', 0]);
    assert.deepEqual(got.keys, ['arxiv:2611.1', 'openalex:2611.1', 'arxiv:Only a title']);
    assert.equal(got.badge, '4');
  });
});

test('the Saved tab lists "To read" books and saved items newest first; Clear all keeps the books', async () => {
  await withLibrary(books(['a', { readStatus: 'want', subjects: ['Tides', 'Maps', 'Ships'], fileType: 'epub' }]), async (page) => {
    await page.evaluate(async () => {
      window.__stub('openExternalUrl');
      window.__stub('researchOpenPDF');
      toggleReadingListItem({ source: 'gutenberg', id: 'gb-1', title: 'Old <b>book</b>', authors: ['A', 'B', 'C', 'D'], year: 1850, url: 'https://example.org/1.epub' });
      toggleReadingListItem({ source: 'arxiv', id: '2611.1', title: 'New paper', authors: [], pdfUrl: 'https://example.org/p.pdf' });
      toggleReadingListItem({ source: 'openalex', id: 'W1', title: '', authors: [], pdfUrl: 'javascript:alert(1)' });
      switchLibTab('readlist');
      await __until(() => document.querySelectorAll('.readlist-savedcard').length === 3);
    });
    const shown = await page.evaluate(() => ({
      heads: Array.from(document.querySelectorAll('.readlist-section-hdr'), (e) => e.textContent),
      lib: Array.from(document.querySelectorAll('.readlist-libcard'), (c) => c.querySelector('.readlist-meta').textContent),
      saved: Array.from(document.querySelectorAll('.readlist-savedcard'), (c) => [c.querySelector('.readlist-title').textContent, c.querySelector('.readlist-meta').textContent]),
    }));
    assert.deepEqual(shown, {
      heads: ['📌 In your library', '♡ Saved from Gutenberg & Research'],
      lib: ['EPUB · Tides, Maps'],
      saved: [['Untitled', 'OpenAlex'], ['New paper', 'arXiv'], ['Old <b>book</b>', 'Gutenberg · A, B, C (1850)']],
    });
    const opened = await page.evaluate(() => {
      const cards = document.querySelectorAll('.readlist-savedcard');
      cards[0].querySelector('.readlist-open').click();
      cards[1].querySelector('.readlist-open').click();
      cards[2].querySelector('.readlist-open').click();
      return [__notice(), window.__calls.map((c) => c.slice(0, 2))];
    });
    assert.deepEqual(opened, ['No URL stored for this item', [['researchOpenPDF', 'https://example.org/p.pdf'], ['openExternalUrl', 'https://example.org/1.epub']]]);

    await page.locator('.readlist-clear').click();
    await page.locator('.confirm-box .modal-btn-primary').click();
    await page.evaluate(() => __until(() => document.querySelectorAll('.readlist-savedcard').length === 0));
    assert.deepEqual(await page.evaluate(async () => {
      await updateReadlistCount();
      return [document.querySelectorAll('.readlist-libcard').length, document.getElementById('readlist-count').textContent, getReadingList().length];
    }), [1, '1', 0]);
  });
});
