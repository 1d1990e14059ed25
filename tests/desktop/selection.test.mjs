// Selecting with a real mouse in the real window (XTEST through xdotool, so
// the engine makes the mousedown, mouseup and click a hand would): a drag or
// a double-click in a text page or a PDF's text layer brings up the selection
// toolbar, which stays up for its buttons; a plain click elsewhere puts it
// away. A PDF selection across a line end keeps the blank between the lines.
import assert from 'node:assert/strict';
import { copyFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { answerSavePrompt, pointerClick, pointerDrag, secondLaunch, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let s;
before(async () => { s = await startNorva(); });
after(async () => { await s.close(); });

// The window box of `word` in the first text node under `css` that holds it.
function wordBox(css, word) {
  return s.run((sel, w) => {
    const root = document.querySelector(sel);
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      const at = node.textContent.indexOf(w);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + w.length);
      const r = range.getBoundingClientRect();
      return { left: r.left, right: r.right, y: r.top + r.height / 2 };
    }
    return null;
  }, css, word);
}

const toolbar = () => s.run(() => ({
  up: document.getElementById('sel-toolbar').classList.contains('visible'),
  text: (currentSelection && currentSelection.text) || '',
}));

// The toolbar once the page has taken the pointer's events: a loaded machine
// can hold a click's handling back well past a fixed pause, so this waits
// (5 s at most) for the toolbar to be up or down as wanted, and answers what
// it is then.
async function toolbarSettled(up) {
  let seen = await toolbar();
  for (let i = 0; i < 50 && seen.up !== up; i++) {
    await sleep(100);
    seen = await toolbar();
  }
  return seen;
}

async function checkToolbar(css, first, last, doubleWord) {
  const a = await wordBox(css, first);
  const b = await wordBox(css, last);
  // From just before the first word (in the blank before it) to just
  // inside the last one.
  pointerDrag(a.left - 2, a.y, b.right - 1, b.y);
  await sleep(400);
  const dragged = await toolbarSettled(true);
  assert.equal(dragged.up, true, 'the toolbar stays up after a drag');
  assert.match(dragged.text, new RegExp(`^${first}.*${last}$`));

  // A plain click on the text away from the selection puts it away.
  const away = await wordBox(css, doubleWord);
  pointerClick(away.left + 2, away.y);
  await sleep(400);
  assert.equal((await toolbarSettled(false)).up, false, 'a click elsewhere hides the toolbar');

  pointerClick((away.left + away.right) / 2, away.y, { repeat: 2 });
  await sleep(400);
  const doubled = await toolbarSettled(true);
  assert.equal(doubled.up, true, 'the toolbar stays up after a double-click');
  assert.equal(doubled.text, doubleWord);
}

// A fixture PDF opened as a launch hands it over, its first page's words
// laid out, the library's offer answered.
async function openPdf(fixture) {
  const file = path.join(s.home, fixture);
  copyFileSync(path.join(FIXTURES, fixture), file);
  await secondLaunch(s.home, [file]);
  await s.waitFor((name) => state.fileName === name && document.querySelector('.pdf-page-wrap .pdf-text-layer span') &&
    !document.getElementById('loading').classList.contains('active'), { timeout: 20000 }, fixture);
  await answerSavePrompt(s);
}

test('a drag and a double-click in a text page keep the selection toolbar up', async () => {
  const file = path.join(s.home, 'quay.txt');
  writeFileSync(file, 'The Quay\n\nThe ferry left the north quay at six, when the lamps along the harbour wall were still burning.\n\n' +
    'Ingrid stood at the rail and counted the gulls that followed the wake out past the breakwater.\n');
  await secondLaunch(s.home, [file]);
  await s.waitFor(() => state.fileName === 'quay.txt' && document.querySelector('#txt-viewer .txt-page-body'), { timeout: 20000 });
  await answerSavePrompt(s);
  await checkToolbar('#txt-viewer .txt-page-body', 'ferry', 'quay', 'gulls');
});

test('a drag and a double-click in a PDF text layer keep the selection toolbar up', async () => {
  await openPdf('outline-lo.pdf');
  await checkToolbar('.pdf-page-wrap .pdf-text-layer', 'first', 'opens', 'One');
});

test('a PDF selection across a line end keeps its blank, and its highlight is painted on both lines and listed as read', async () => {
  await openPdf('pages-9.pdf');
  // "heading" ends the first line, "alpha1" starts the second.
  const css = '.pdf-page-wrap .pdf-text-layer';
  const a = await wordBox(css, 'heading');
  const b = await wordBox(css, 'alpha1');
  pointerDrag(a.left - 2, a.y, b.right - 1, b.y, 10);
  await sleep(400);
  assert.equal((await toolbar()).text, 'heading alpha1');
  const yellow = await s.run(() => {
    const r = document.querySelector('#sel-toolbar .sel-btn[data-color="yellow"]').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  pointerClick(yellow.x, yellow.y);
  const got = await s.waitFor(() => {
    const marks = [...document.querySelectorAll('.pdf-text-layer mark')];
    const stored = (state.highlights || []).map((h) => h.text);
    return marks.length && stored.length && {
      stored,
      marked: marks.map((m) => m.textContent.trim()).filter(Boolean),
      notes: document.getElementById('notes-list') ? document.getElementById('notes-list').textContent : '',
    };
  }, { timeout: 10000 });
  assert.deepEqual(got.stored, ['heading alpha1']);
  assert.ok(got.marked.includes('heading') && got.marked.includes('alpha1'), `marks on both lines: ${got.marked}`);
  assert.match(got.notes, /heading alpha1/);
});

test('a highlight made on a full store is not reported as made, and the notice says the store is full', async () => {
  await s.run(() => { loadFile(new File(['The Quay\n\nThe ferry left the north quay at six, when the lamps were burning.\n'], 'full.txt')); });
  await s.waitFor(() => state.fileName === 'full.txt' && document.querySelector('#txt-viewer .txt-page-body'), { timeout: 20000 });
  await answerSavePrompt(s);
  // The store is filled to its last character with one throw-away value.
  const before = await s.run(() => {
    let size = 4 * 1024 * 1024;
    let filler = '';
    while (size >= 1) {
      try {
        localStorage.setItem('test_filler', filler + 'x'.repeat(size));
        filler += 'x'.repeat(size);
      } catch {
        size = Math.floor(size / 2);
      }
    }
    return state.highlights.length;
  });
  try {
    const a = await wordBox('#txt-viewer .txt-page-body', 'ferry');
    const b = await wordBox('#txt-viewer .txt-page-body', 'quay');
    pointerDrag(a.left - 1, a.y, b.right - 1, b.y);
    await sleep(300);
    const yellow = await s.run(() => {
      const r = document.querySelector('#sel-toolbar .sel-btn[data-color="yellow"]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    pointerClick(yellow.x, yellow.y);
    await sleep(600);
    const after = await s.run(() => ({
      notice: document.getElementById('notif').textContent,
      count: state.highlights.length,
      listed: document.getElementById('notes-list').textContent,
      marks: document.querySelectorAll('#txt-viewer mark[data-norva-hl]').length,
    }));
    assert.match(after.notice, /^Storage full/);
    assert.equal(after.count, before);
    assert.doesNotMatch(after.listed, /ferry left the north quay/);
    assert.equal(after.marks, 0);
  } finally {
    await s.run(() => localStorage.removeItem('test_filler'));
  }
});
