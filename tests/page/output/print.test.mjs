// Printing the open book: the page's own print in a plain browser, and the
// PDF copy handed to a stand-in host, whose commands answer what each test
// sets. The typeset copy is read back with pdftotext.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from '../harness.mjs';
import { installFakeShell } from '../fake-shell.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../fixtures');
const h = usePage();
let view;
let host;
let tmp;

function pageHelpers() {
  window.__until = async (check, ms = 10000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (check()) return true;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error('timed out: ' + check.toString());
  };
  window.__notices = [];
  const notifyOf = window.notify;
  window.notify = (msg) => {
    window.__notices.push(msg);
    return notifyOf(msg);
  };
  // Opens a book through the dispatcher and waits until its loader is done.
  window.__openBook = async (name, bytes) => {
    loadFile(new File([new Uint8Array(bytes)], name));
    await window.__until(() => state.fileName === name && state.totalPages > 0 && !document.getElementById('loading').classList.contains('active'));
  };
}

const opts = (extra) => ({
  beforeLoad: async (page) => {
    if (extra) await page.addInitScript(installFakeShell, { localStorage: { norva_seen: '1' } });
    else await page.addInitScript(() => localStorage.setItem('norva_seen', '1'));
  },
});

before(async () => {
  tmp = mkdtempSync(path.join(os.tmpdir(), 'norva-print-'));
  view = await h.openPage(opts(false));
  host = await h.openPage(opts(true));
  for (const v of [view, host]) await v.page.evaluate(pageHelpers);
  // The stand-in host records each command; a test sets window.__answer.
  await host.page.evaluate(() => {
    window.__sent = [];
    window.__answer = {};
    const rows = new Map();
    window.libGet = async (id) => rows.get(id) || null;
    window.libPut = async (r) => { rows.set(r.id, { ...r }); };
    window.libGetAll = async () => [...rows.values()];
    window.libClear = async () => { rows.clear(); };
    window.NorvaNative.invoke = async (cmd, args) => {
      const bytes = args.bytes ? Array.from(args.bytes) : null;
      window.__sent.push({ cmd, id: args.id, name: args.name, bytes });
      const a = window.__answer[cmd];
      if (a && a.fail) throw a.fail;
      return null;
    };
  });
});
after(async () => {
  await view?.close();
  await host?.close();
  rmSync(tmp, { recursive: true, force: true });
});
beforeEach(async () => {
  for (const v of [view, host]) {
    await v.page.evaluate(async () => {
      resetReader();
      state.fileName = '';
      state.fileType = null;
      window.__notices.length = 0;
      if (window.__sent) {
        window.__sent.length = 0;
        window.__answer = {};
      }
      await libClear().catch(() => {});
    });
  }
});

const fixture = (name) => [...readFileSync(path.join(FIXTURES, name))];
const TEXT = 'First paragraph of the book,\nwrapped by hand.\n\nSecond paragraph with <b>markup</b> & an ampersand.';

function pdfText(bytes) {
  const file = path.join(tmp, 'copy.pdf');
  writeFileSync(file, Buffer.from(bytes));
  return execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
}

test('what is printed, and what is said instead when there is nothing yet', async () => {
  const cases = [
    ['no book', () => {}, 'Open a book first'],
    ['a comic has no text, however long one waits', () => { state.fileName = 'c.cbz'; state.fileType = 'cbz'; state.totalPages = 3; },
      'This comic has no text to print'],
    ['an EPUB whose text is not out yet', () => { state.fileName = 'b.epub'; state.fileType = 'epub'; state.fullText = '  \n'; },
      'Nothing to print yet — let the book finish loading'],
    ['a PDF whose document is gone', () => { state.fileName = 'p.pdf'; state.fileType = 'pdf'; }, 'Re-open the book once, then print'],
  ];
  for (const [what, setUp, notice] of cases) {
    for (const v of [view, host]) {
      const out = await v.page.evaluate(async (fn) => {
        resetReader();
        state.fileName = '';
        window.__notices.length = 0;
        (0, eval)('(' + fn + ')')();
        await printBook();
        return { notices: window.__notices.slice(), root: !!document.getElementById('norva-print-root'), sent: (window.__sent || []).length };
      }, setUp.toString());
      assert.deepEqual(out.notices, [notice], `${what} (${v === host ? 'desktop' : 'browser'})`);
      assert.equal(out.root, false);
      assert.equal(out.sent, 0, 'nothing goes to the host');
    }
  }
});

test('a comic opened for real prints the comic notice in both places', async () => {
  for (const v of [view, host]) {
    const out = await v.page.evaluate(async (b) => {
      await window.__openBook('pages.cbz', b);
      window.__notices.length = 0;
      await printBook();
      return window.__notices.slice();
    }, fixture('comic-10-2-1.cbz'));
    assert.deepEqual(out, ['This comic has no text to print']);
  }
});

test('in a plain browser a text book prints its title and paragraphs, as text', async () => {
  const out = await view.page.evaluate(async (t) => {
    await window.__openBook('hand-wrapped.txt', Array.from(new TextEncoder().encode(t)));
    let seen = null;
    window.print = () => {
      const root = document.getElementById('norva-print-root');
      seen = {
        title: root.querySelector('.nv-print-title').textContent === state.bookTitle,
        paras: [...root.querySelectorAll('p')].map((p) => p.innerHTML),
        markup: root.querySelectorAll('b').length,
      };
    };
    await printBook();
    await window.__until(() => seen !== null);
    const during = !!document.getElementById('norva-print-root');
    window.dispatchEvent(new Event('afterprint'));
    return { seen, during, after: !!document.getElementById('norva-print-root'), notices: window.__notices.slice() };
  }, TEXT);
  assert.equal(out.seen.title, true, 'the book\'s title heads the print');
  assert.deepEqual(out.seen.paras, [
    'First paragraph of the book,<br>wrapped by hand.',
    'Second paragraph with &lt;b&gt;markup&lt;/b&gt; &amp; an ampersand.',
  ]);
  assert.equal(out.seen.markup, 0, 'the book\'s text never becomes markup');
  assert.equal(out.during, true);
  assert.equal(out.after, false, 'gone after printing');
  assert.ok(out.notices.includes('Preparing print…'));
});

test('in a plain browser a PDF prints one page image per page, and only those show on paper', async () => {
  const out = await view.page.evaluate(async (b) => {
    await window.__openBook('nine.pdf', b);
    let seen = null;
    window.print = () => {
      const imgs = [...document.querySelectorAll('#norva-print-root img.nv-print-page')];
      seen = { count: imgs.length, loaded: imgs.every((i) => i.complete && i.naturalWidth > 0) };
    };
    window.__notices.length = 0;
    await printBook();
    await window.__until(() => seen !== null);
    return { seen, notices: window.__notices.slice() };
  }, fixture('pages-9.pdf'));
  assert.deepEqual(out.seen, { count: 9, loaded: true });
  assert.deepEqual(out.notices, ['Preparing 9-page print…']);
  await view.page.emulateMedia({ media: 'print' });
  const shown = await view.page.evaluate(() => [...document.body.children]
    .filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.id));
  await view.page.emulateMedia({ media: 'screen' });
  assert.deepEqual(shown, ['norva-print-root']);
  const onScreen = await view.page.evaluate(() => getComputedStyle(document.getElementById('norva-print-root')).display);
  assert.equal(onScreen, 'none');
  await view.page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
});

test('on the desktop a text book goes out typeset as a PDF named after its title', async () => {
  const long = Array.from({ length: 120 }, (_, i) => `Paragraph ${i + 1} holds café, “quotes” — and Łódź.`).join('\n\n') +
    '\n\nМосква и море. Θάλασσα και ήλιος. Ñandú crème brûlée. مرحبا بالعالم';
  const out = await host.page.evaluate(async (t) => {
    await window.__openBook('Sea Notes.txt', Array.from(new TextEncoder().encode(t)));
    window.__notices.length = 0;
    await printBook();
    return { sent: window.__sent.slice(), notices: window.__notices.slice() };
  }, long);
  assert.equal(out.sent.length, 1);
  const [{ cmd, name, bytes }] = out.sent;
  assert.equal(cmd, 'print_open');
  assert.equal(name, 'Sea Notes');
  assert.equal(Buffer.from(bytes.slice(0, 5)).toString(), '%PDF-');
  const text = pdfText(bytes);
  assert.match(text, /Sea Notes/);
  assert.match(text, /Paragraph 1 holds café, “quotes” — and Łódź\./);
  // Every letter prints as itself, in every script the font covers.
  for (const word of ['Москва', 'Θάλασσα', 'Ñandú', 'brûlée']) assert.ok(text.includes(word), word + ' in ' + text.slice(-300));
  assert.ok(text.normalize('NFKC').includes('مرحبا'), 'Arabic in ' + text.slice(-200));
  assert.match(text, /Paragraph 120 holds/);
  assert.ok(text.split('\f').filter((p) => p.trim()).length > 1, 'a long text runs over several pages');
  assert.deepEqual(out.notices, ['Preparing print…', 'Opened in your PDF viewer — press ⌘P / Ctrl+P to print']);
});

test('on the desktop a stored PDF goes by id; when that fails, its bytes go', async () => {
  const pdf = fixture('pages-9.pdf');
  const run = (fail) => host.page.evaluate(async ([b, f]) => {
    await window.__openBook('Stored Book.pdf', b);
    const id = 'stored_book_pdf_1';
    await libPut({ id, name: 'Stored Book.pdf', _nativeFs: true, needsReopen: false });
    state._libId = id;
    window.__sent.length = 0;
    window.__notices.length = 0;
    window.__answer = f ? { print_open_stored: { fail: 'No such file or directory' } } : {};
    await printBook();
    return { sent: window.__sent.map((s) => [s.cmd, s.id, s.name, s.bytes ? s.bytes.length : null]), notices: window.__notices.slice() };
  }, [pdf, fail]);
  const stored = await run(false);
  assert.deepEqual(stored.sent, [['print_open_stored', 'stored_book_pdf_1', 'Stored Book', null]]);
  assert.deepEqual(stored.notices, ['Opened in your PDF viewer — press ⌘P / Ctrl+P to print']);
  const gone = await run(true);
  assert.deepEqual(gone.sent, [
    ['print_open_stored', 'stored_book_pdf_1', 'Stored Book', null],
    ['print_open', undefined, 'Stored Book', pdf.length],
  ]);
  assert.deepEqual(gone.notices, ['Opened in your PDF viewer — press ⌘P / Ctrl+P to print'], 'the first failure is not told');
});

test('on the desktop a failing command shows its own text after "Print failed: "', async () => {
  const out = await host.page.evaluate(async () => {
    await window.__openBook('Fails.txt', Array.from(new TextEncoder().encode('Words enough to print a page.')));
    window.__answer = { print_open: { fail: 'No application is registered as handling this file' } };
    window.__notices.length = 0;
    await printBook();
    return window.__notices.slice();
  });
  assert.deepEqual(out, ['Preparing print…', 'Print failed: No application is registered as handling this file']);
});
