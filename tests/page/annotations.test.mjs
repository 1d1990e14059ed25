// Highlights, notes and bookmarks in a plain browser: the mark style text,
// the label editor, the selection toolbar and armed modes on a real text
// book, which records belong to the open book, and records from backups
// shown as text.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { withPage, openTxtBook, words } from './reader-fixtures.mjs';

const h = usePage();

// Selects the first `n` characters of the text viewer's first paragraph (or
// of another element) and lets the page see the mouse-up.
function selectHelper() {
  window.__select = (selector, n) => {
    const el = document.querySelector(selector);
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    while (node && !node.textContent.trim()) node = walker.nextNode();
    const range = document.createRange();
    const start = node.textContent.search(/\S/);
    range.setStart(node, start);
    range.setEnd(node, Math.min(node.textContent.length, start + n));
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    el.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return sel.toString().trim();
  };
  window.__answerInput = async (text) => {
    await __until(() => document.querySelector('.inline-input-overlay input'));
    const input = document.querySelector('.inline-input-overlay input');
    input.value = text;
    const save = Array.from(document.querySelectorAll('.inline-input-overlay button')).find((b) => /save/i.test(b.textContent));
    save.click();
  };
  window.__notice = () => document.getElementById('notif').textContent;
}

test('mark style text per style, colour and view; colours come only from the table', async () => {
  await withPage(h, async (page) => {
    const cases = [
      // style, colour, for EPUB, declarations expected in the text
      ['fill', 'teal', false, ['background:rgba(126,205,192,0.35)', 'border-bottom:1px solid #2a7d6f']],
      ['fill', 'teal', true, ['background:rgba(126,205,192,0.5) !important', 'border-bottom:1px solid #2a7d6f !important']],
      ['line', 'rose', false, ['background:transparent', 'border-bottom:2px solid #9b3a4a']],
      ['over', 'blue', false, ['background:transparent', 'border-top:2px solid #2a5a8f']],
      ['box', 'purple', false, ['background:transparent', 'outline:1.5px solid #b8860b', 'outline-offset:1px']],
      ['fill', 'red;background:url(https://x.example/)', false, ['background:rgba(240,208,128,0.35)']],
      ['fill', 'constructor', false, ['background:rgba(240,208,128,0.35)']],
    ];
    for (const [style, color, epub, want] of cases) {
      const css = await page.evaluate(([s, c, e]) => { setHlStyle(s); return buildMarkCSS(c, e); }, [style, color, epub]);
      const decl = css.split(';').filter(Boolean);
      for (const w of want) assert.ok(decl.includes(w), `${style}/${color}/${epub}: ${css}`);
      assert.ok(!css.includes('url('), css);
      const common = ['border-radius:2px', 'padding:0 1px', 'cursor:pointer'].map((d) => d + (epub ? ' !important' : ''));
      assert.deepEqual(decl.slice(-3), common, css);
    }
    // A style name that is not one of the four changes nothing.
    const kept = await page.evaluate(() => { setHlStyle('line'); setHlStyle('wavy'); return [getHlStyle(), localStorage.getItem('norva_hl_style')]; });
    assert.deepEqual(kept, ['line', 'line']);
  });
});

test('label editor: saved labels reach both toolbars, blanks fall back, the export dialog is given back', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(() => {
      const modal = document.getElementById('export-modal');
      const own = document.createElement('div');
      own.id = 'export-own-content';
      modal.appendChild(own);
      openHlLabelEditor();
    });
    await page.fill('.hl-label-input[data-key="yellow"]', '  Thesis ');
    await page.fill('.hl-label-input[data-key="teal"]', '   ');
    await page.click('.hl-label-input[data-key="rose"]', { clickCount: 3 });
    await page.keyboard.type('A label far longer than twenty-four characters');
    await page.click('text=Save labels');
    const got = await page.evaluate(() => ({
      stored: JSON.parse(localStorage.getItem('norva_hl_labels')),
      caption: document.getElementById('hl-label-yellow').textContent,
      tip: document.getElementById('hl-btn-yellow').getAttribute('data-tip'),
      sel: document.getElementById('sel-label-yellow').textContent,
      filters: Array.from(document.querySelectorAll('.note-filter-btn')).map((b) => b.textContent),
      notice: document.getElementById('notif').textContent,
      exportBack: Boolean(document.getElementById('export-own-content')),
      editorGone: !document.getElementById('hl-label-form'),
      open: document.getElementById('export-modal').classList.contains('open'),
    }));
    assert.deepEqual(got.stored, { yellow: 'Thesis', teal: 'Evidence', rose: 'A label far longer than', blue: 'Vocab' });
    assert.equal(got.caption, 'Thesis');
    assert.equal(got.tip, '● Thesis — select text first');
    assert.equal(got.sel, 'Thesis');
    assert.deepEqual(got.filters, ['All', 'Key ideas', 'Evidence', 'Questions', 'Vocab']);
    assert.equal(got.notice, 'Highlight labels saved');
    assert.equal(got.exportBack, true);
    assert.equal(got.editorGone, true);
    assert.equal(got.open, false);

    // A stored value that does not parse gives the defaults.
    const fallback = await page.evaluate(() => { localStorage.setItem('norva_hl_labels', '{oops'); return getHlLabels(); });
    assert.deepEqual(fallback, { yellow: 'Key idea', teal: 'Evidence', rose: 'Question', blue: 'Vocab' });
  });
});

test('selecting book text: toolbar, highlight, note, armed mode; text outside the book is not captured', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(selectHelper);
    await openTxtBook(page, words(300), 'story.txt');
    const got = await page.evaluate(async () => {
      const out = {};
      out.selected = __select('#txt-viewer .txt-page-body', 8);
      out.toolbar = document.getElementById('sel-toolbar').classList.contains('visible');
      highlight('teal');
      out.first = Object.assign({}, state.highlights[state.highlights.length - 1]);
      out.toolbarAfter = document.getElementById('sel-toolbar').classList.contains('visible');
      out.notice = __notice();
      out.stored = JSON.parse(localStorage.getItem('norva_highlights')).length;
      out.listed = document.querySelectorAll('#notes-list .hl-note-item').length;

      // Pressed again with nothing selected: the colour is armed, not reused.
      highlight('rose');
      out.armedNotice = __notice();
      out.armed = document.getElementById('hl-btn-rose').classList.contains('active');
      out.count1 = state.highlights.length;
      __select('#txt-viewer .txt-page-body', 5);
      out.count2 = state.highlights.length;
      out.armedColour = state.highlights[state.highlights.length - 1].color;
      out.armedToolbar = document.getElementById('sel-toolbar').classList.contains('visible');
      out.disarmed = !document.getElementById('hl-btn-rose').classList.contains('active');

      // A note from a selection; its text is trimmed.
      __select('#txt-viewer .txt-page-body', 6);
      addNote();
      await __answerInput('  my thought ');
      const note = state.highlights[state.highlights.length - 1];
      out.note = [note.color, note.note, __notice()];

      // Text in the panel is not the book's.
      const before = state.highlights.length;
      document.getElementById('stat-words').textContent = 'panel words here';
      __select('#stat-words', 5);
      highlight('blue');
      out.panelMade = state.highlights.length - before;
      out.panelArmed = document.getElementById('hl-btn-blue').classList.contains('active');
      return out;
    });
    assert.equal(got.toolbar, true);
    assert.equal(got.first.text, got.selected);
    assert.equal(got.first.color, 'teal');
    assert.equal(got.first.page, 1);
    assert.equal(got.first.note, '');
    assert.deepEqual(got.first.tags, []);
    assert.equal(got.first.epubHref, null);
    assert.equal(typeof got.first.id, 'number');
    assert.ok(got.first.bookKey && got.first.bookKey !== 'unknown');
    assert.equal(got.toolbarAfter, false);
    assert.equal(got.notice, 'Highlighted: Evidence');
    assert.equal(got.stored, 1);
    assert.equal(got.listed, 1);
    assert.equal(got.armedNotice, '● Question — now select text to highlight');
    assert.equal(got.armed, true);
    assert.equal(got.count2 - got.count1, 1);
    assert.equal(got.armedColour, 'rose');
    assert.equal(got.armedToolbar, false);
    assert.equal(got.disarmed, true);
    assert.deepEqual(got.note, ['yellow', 'my thought', 'Note added']);
    assert.equal(got.panelMade, 0);
    assert.equal(got.panelArmed, true);
  });
});

test('bookmarks: none without a book; an empty name is the page; removed again', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(selectHelper);
    const none = await page.evaluate(() => { addBookmark(); return [state.bookmarks.length, __notice(), Boolean(document.querySelector('.inline-input-overlay'))]; });
    assert.deepEqual(none, [0, 'Open a book first', false]);

    await openTxtBook(page, words(2000), 'long.txt');
    const got = await page.evaluate(async () => {
      goToPage(2);
      addBookmark();
      await __answerInput('');
      const bm = state.bookmarks[0];
      const title = document.getElementById('bm-section-title');
      const out = {
        bm: [bm.label, bm.page, bm.fileType, bm.epubHref, bm.bookKey === getBestBookKey()],
        notice: __notice(),
        shown: !title.hidden,
        count: document.getElementById('bm-section-count').textContent,
        rows: Array.from(document.querySelectorAll('#bm-list .bm-item')).map((r) => [r.querySelector('.bm-label').textContent, r.querySelector('.bm-meta').textContent]),
      };
      goToPage(1);
      document.querySelector('#bm-list .bm-item').click();
      out.jumped = state.currentPage;
      document.querySelector('#bm-list .bm-del').click();
      out.after = [state.bookmarks.length, title.hidden, JSON.parse(localStorage.getItem('norva_bookmarks')).length];
      return out;
    });
    assert.deepEqual(got.bm, ['Page 2', 2, 'txt', null, true]);
    assert.equal(got.notice, 'Bookmark added');
    assert.equal(got.shown, true);
    assert.equal(got.count, '1');
    assert.deepEqual(got.rows, [['Page 2', 'Page 2']]);
    assert.equal(got.jumped, 2);
    assert.deepEqual(got.after, [0, true, 0]);
  });
});

test('which records the notes panel lists for the open book', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, words(100), 'mine.txt');
    const got = await page.evaluate(() => {
      const key = getBestBookKey();
      const hl = (id, bookKey, color) => ({ id, bookKey, text: 't' + id, color, page: 1, epubHref: null, note: '', tags: [], ts: '2024-03-05T10:00:00.000Z' });
      const bm = (id, bookKey) => ({ id, bookKey, label: 'b' + id, page: 1, fileType: 'txt', epubHref: null, ts: '2024-03-05T10:00:00.000Z' });
      state.highlights = [hl(1, key, 'yellow'), hl(2, 'other_book', 'yellow'), hl(3, undefined, 'teal'), hl(4, key, 'teal')];
      state.bookmarks = [bm(10, key), bm(11, 'other_book'), bm(12, undefined)];
      const listed = () => Array.from(document.querySelectorAll('#notes-list .hl-note-item')).map((e) => Number(e.dataset.id));
      const marks = () => Array.from(document.querySelectorAll('#bm-list .bm-label')).map((e) => e.textContent);
      renderNotesPanel();
      renderBookmarks();
      const out = { open: listed(), openBm: marks() };
      setNoteFilter('teal', document.querySelector('.note-filter-btn[data-color="teal"]'));
      out.teal = listed();
      out.tealActive = Array.from(document.querySelectorAll('.note-filter-btn.active')).map((b) => b.dataset.color);
      setNoteFilter('all', document.querySelector('.note-filter-btn[data-color="all"]'));
      out.meta = document.querySelector('#notes-list .hl-meta').textContent;
      // No book open: every highlight, no bookmark.
      state.fileName = '';
      renderNotesPanel();
      renderBookmarks();
      out.closed = listed();
      out.closedBm = [marks(), document.getElementById('bm-section-title').hidden];
      state.highlights = [];
      renderNotesPanel();
      out.empty = document.getElementById('notes-list').textContent;
      return out;
    });
    assert.deepEqual(got.open, [4, 3, 1]);
    assert.deepEqual(got.openBm, ['b10']);
    assert.deepEqual(got.teal, [4, 3]);
    assert.deepEqual(got.tealActive, ['teal']);
    assert.equal(got.meta, 'Page 1 · Mar 5');
    assert.deepEqual(got.closed, [4, 3, 2, 1]);
    assert.deepEqual(got.closedBm, [[], true]);
    assert.equal(got.empty, 'No annotations yet. Select text to highlight.');
  });
});

test('a long notes list shows its newest items at once and the rest in later turns; a newer render replaces one still drawing', async () => {
  await withPage(h, async (page) => {
    const got = await page.evaluate(async () => {
      const hl = (id) => ({ id, bookKey: 'b', text: 't' + id, color: 'yellow', page: 1, epubHref: null, note: '', tags: [], ts: 1709632800000 });
      const listed = () => Array.from(document.querySelectorAll('#notes-list .hl-note-item')).map((e) => Number(e.dataset.id));
      const ids = (from, to) => Array.from({ length: to - from + 1 }, (_, k) => to - k);
      state.fileName = '';
      state.highlights = ids(1, 1500).reverse().map(hl);
      renderNotesPanel();
      const out = { first: listed().length };
      await __until(() => listed().length === 1500, 10000);
      out.all = JSON.stringify(listed()) === JSON.stringify(ids(1, 1500));
      // Rendered again while the long list is still being drawn, with fewer
      // marks: the older render stops, nothing of it is left.
      renderNotesPanel();
      state.highlights = ids(1, 120).reverse().map(hl);
      renderNotesPanel();
      await __sleep(500);
      out.after = JSON.stringify(listed()) === JSON.stringify(ids(1, 120));
      return out;
    });
    assert.deepEqual(got, { first: 100, all: true, after: true });
  });
});

test('records from a backup render as text and act on their own id', async () => {
  await withPage(h, async (page) => {
    const got = await page.evaluate(() => {
      const id = '"><img src=x onerror="window.__pwned=1">';
      state.highlights = [{
        id, bookKey: undefined, text: '<img src=x onerror="window.__pwned=1">' + 'x'.repeat(200), color: 'teal" style="x',
        page: '<b>3</b>', note: '<i>n</i>', tags: ['<script>t</script>'], ts: 'not a date',
      }];
      __stub('jumpToHighlight');
      renderNotesPanel();
      const item = document.querySelector('#notes-list .hl-note-item');
      item.click();
      const out = {
        imgs: document.querySelectorAll('#notes-list img, #notes-list script, #notes-list b, #notes-list i').length,
        dataId: item.dataset.id,
        text: item.querySelector('.hl-text').textContent,
        chip: item.querySelector('.hl-tag-chip').textContent,
        border: item.style.borderLeftColor,
        jumpedTo: __calls.length === 1 && __calls[0][1] === state.highlights[0],
      };
      item.querySelector('.hl-del').click();
      out.left = [state.highlights.length, __calls.length];
      out.pwned = window.__pwned === 1;
      return out;
    });
    assert.equal(got.imgs, 0);
    assert.equal(got.dataId, '"><img src=x onerror="window.__pwned=1">');
    assert.equal(got.text, '“<img src=x onerror="window.__pwned=1">' + 'x'.repeat(180 - 38) + '…”');
    assert.equal(got.chip, '#<script>t</script>');
    assert.equal(got.border, 'rgb(184, 134, 11)');
    assert.equal(got.jumpedTo, true);
    assert.deepEqual(got.left, [0, 1]);
    assert.equal(got.pwned, false);
  });
});

test('a full store keeps the marks in memory and says so; the toolbar stays in the window', async () => {
  await withPage(h, async (page) => {
    const got = await page.evaluate(() => {
      const real = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === 'norva_highlights') throw new DOMException('full', 'QuotaExceededError');
        return real.call(this, key, value);
      };
      state.highlights.push({ id: 1, bookKey: 'k', text: 'kept', color: 'yellow', page: 1, note: '', tags: [], ts: '' });
      persist();
      Storage.prototype.setItem = real;
      const notice = document.getElementById('notif').textContent;
      showSelToolbar(0, 0);
      const bar = document.getElementById('sel-toolbar');
      const corner = [bar.style.left, bar.style.top];
      showSelToolbar(window.innerWidth + 500, 300);
      const right = parseFloat(bar.style.left) + bar.offsetWidth;
      return { notice, kept: state.highlights.length, corner, right, width: window.innerWidth };
    });
    assert.equal(got.notice, 'Storage full — export a .norva backup to free space (⋮ → Backup)');
    assert.equal(got.kept, 1);
    assert.deepEqual(got.corner, ['8px', '8px']);
    assert.equal(got.right, got.width - 8);
  });
});
