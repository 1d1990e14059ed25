// File intake on the page: the drop test and handlers, the hidden input with
// its per-format narrowing, and the desktop dialog through the fake shell.

import { describe, test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';

const h = usePage();

const FULL_ACCEPT = '.pdf,.epub,.txt,.doc,.docx,.mobi,.azw,.azw3,.fb2,.cbz,.html,.htm,.md';
const DROP_NOTICE = 'Please drop a PDF, EPUB, MOBI, FB2, CBZ, TXT, DOCX, HTML or MD file';

// loadFile is replaced by a spy that notes the file and the hand-over the
// state holds at that moment.
const spyLoadFile = (page) => page.evaluate(() => {
  window.__loaded = [];
  window.loadFile = (file) => {
    window.__loaded.push({
      name: file.name,
      isFile: file instanceof File,
      pendingLibraryId: state._pendingLibraryId,
      resumePage: state._resumePage,
      pendingResumePage: state._pendingResumePage,
    });
  };
  const n = document.getElementById('notif');
  if (n) { n.textContent = ''; n.classList.remove('show'); }
});

const noticeText = (page) => page.evaluate(() => {
  const n = document.getElementById('notif');
  return n ? n.textContent : '';
});

describe('in a plain browser', () => {
  let view;
  before(async () => {
    view = await h.openPage({ beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
  });
  after(async () => { await view?.close(); });
  beforeEach(async () => {
    await spyLoadFile(view.page);
    await view.page.evaluate(() => {
      state._pendingLibraryId = null;
      state._pendingResumePage = null;
      state._resumePage = null;
      const input = document.getElementById('file-input');
      window.__clicks = 0;
      input.click = () => { window.__clicks += 1; };
    });
  });

  test('which dropped names are accepted', async () => {
    const cases = [
      ['Report.PDF', true], ['a.epub', true], ['a.txt', true], ['a.doc', true], ['a.DOCX', true],
      ['a.mobi', true], ['a.azw', true], ['a.azw3', true], ['a.fb2', true], ['a.cbz', true],
      ['a.html', true], ['a.HTM', true], ['a.md', true], ['shared.nrv', true],
      ['backup.norva', false], ['book.pdf.zip', false], ['pdf', false], ['cover.png', false],
      ['a.pdfx', false], ['', false],
    ];
    const got = await view.page.evaluate((names) => names.map((n) => isSupportedFile(n)), cases.map((c) => c[0]));
    assert.deepEqual(got, cases.map((c) => c[1]));
  });

  // Dispatches a drop on the window carrying the named files (none for an
  // internal drag) and answers whether the default was prevented.
  const drop = (names, data) => view.page.evaluate(({ names, data }) => {
    const dt = new DataTransfer();
    for (const n of names) dt.items.add(new File(['x'], n));
    if (data) dt.setData('text/plain', data);
    document.body.classList.add('drag-over');
    const ev = new DragEvent('drop', { dataTransfer: dt, cancelable: true, bubbles: true });
    window.dispatchEvent(ev);
    return { prevented: ev.defaultPrevented, dragOver: document.body.classList.contains('drag-over') };
  }, { names, data });

  test('a drop without files is left to the drop target under it', async () => {
    const got = await drop([], 'book-id-42');
    assert.equal(got.prevented, false);
    assert.equal(await noticeText(view.page), '');
    assert.deepEqual(await view.page.evaluate(() => window.__loaded), []);
  });

  test('a dropped file opens when its name is accepted, else the drop notice shows', async () => {
    let got = await drop(['backup.norva', 'good.pdf']);
    assert.deepEqual(got, { prevented: true, dragOver: false });
    assert.equal(await noticeText(view.page), DROP_NOTICE);
    assert.deepEqual(await view.page.evaluate(() => window.__loaded), []);

    got = await drop(['Story.EPUB', 'second.pdf']);
    assert.equal(got.prevented, true);
    assert.deepEqual(await view.page.evaluate(() => window.__loaded.map((l) => l.name)), ['Story.EPUB']);
  });

  test('dragging files over the window tints the empty view until the pointer leaves', async () => {
    const got = await view.page.evaluate(() => {
      const fire = (type, withFiles, init) => {
        const dt = new DataTransfer();
        if (withFiles) dt.items.add(new File(['x'], 'a.pdf'));
        else dt.setData('text/plain', 'card');
        const ev = new DragEvent(type, { dataTransfer: dt, cancelable: true, ...init });
        window.dispatchEvent(ev);
        return [ev.defaultPrevented, document.body.classList.contains('drag-over')];
      };
      document.body.classList.remove('drag-over');
      return {
        internal: fire('dragover', false),
        files: fire('dragover', true),
        inside: fire('dragleave', true, { relatedTarget: document.body }),
        left: fire('dragleave', true),
      };
    });
    assert.deepEqual(got, { internal: [false, false], files: [true, true], inside: [false, true], left: [false, false] });
  });

  test('the Open button clicks the hidden input', async () => {
    await view.page.evaluate(() => openFileFromButton());
    assert.equal(await view.page.evaluate(() => window.__clicks), 1);
  });

  // Chooses files in the hidden input the way the browser does.
  const choose = (names) => view.page.evaluate((names) => {
    const input = document.getElementById('file-input');
    const dt = new DataTransfer();
    for (const n of names) dt.items.add(new File(['x'], n));
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
  }, names);

  const inputState = () => view.page.evaluate(() => {
    const input = document.getElementById('file-input');
    return { accept: input.getAttribute('accept'), inline: input.onchange === window.__inlineChange };
  });

  test('a per-format button narrows the chooser until the next change', async () => {
    await view.page.evaluate(() => { window.__inlineChange = document.getElementById('file-input').onchange; });
    assert.deepEqual(await inputState(), { accept: FULL_ACCEPT, inline: true });

    await view.page.evaluate(() => openFileOfType('.mobi,.azw,.azw3', 'application/x-mobipocket-ebook'));
    assert.deepEqual(await inputState(), { accept: '.mobi,.azw,.azw3', inline: false });
    // The chooser was cancelled: nothing changes until the next change, and
    // a second button narrows again without losing the full list.
    await view.page.evaluate(() => openFileOfType('.html,.htm', 'text/html'));
    assert.deepEqual(await inputState(), { accept: '.html,.htm', inline: false });
    assert.equal(await view.page.evaluate(() => window.__clicks), 2);

    await choose(['page.htm']);
    assert.deepEqual(await inputState(), { accept: FULL_ACCEPT, inline: true });
    assert.deepEqual(await view.page.evaluate(() => window.__loaded.map((l) => l.name)), ['page.htm']);

    // The restored handler is the ordinary one: the next choice opens once.
    await choose(['next.pdf']);
    assert.deepEqual(await view.page.evaluate(() => window.__loaded.map((l) => l.name)), ['page.htm', 'next.pdf']);
  });

  test('a waiting library re-open turns its pending page into the resume page', async () => {
    const cases = [
      { pendingPage: 42, resume: 42 },
      { pendingPage: null, resume: 1 },
    ];
    await view.page.evaluate(() => libPut({ id: 'lib-9', name: 'picked.epub', size: 1, title: 'Picked' }));
    for (const c of cases) {
      await spyLoadFile(view.page);
      await view.page.evaluate((p) => {
        _sessionFileCache.delete('lib-9');
        state._pendingLibraryId = 'lib-9';
        state._pendingResumePage = p;
      }, c.pendingPage);
      await choose(['picked.epub']);
      await view.page.waitForFunction(() => window.__loaded.length > 0);
      const got = await view.page.evaluate(() => ({
        loaded: window.__loaded,
        cached: [_sessionFileCache.get('lib-9').file.name, _sessionFileCache.get('lib-9').ab],
      }));
      assert.equal(got.loaded.length, 1);
      assert.deepEqual(
        [got.loaded[0].pendingLibraryId, got.loaded[0].resumePage, got.loaded[0].pendingResumePage],
        ['lib-9', c.resume, null],
      );
      assert.deepEqual(got.cached, ['picked.epub', null]);
    }
  });

  test('a file picked for a library record that is another book is never handed over as that record', async () => {
    // Each picked file holds one byte "x" (its content hash is that of "x").
    const xHash = await view.page.evaluate(() => computeContentHash(new TextEncoder().encode('x')));
    const cases = [
      { what: 'same name and size', rec: { name: 'book.txt', size: 1 }, pick: 'book.txt', handed: true },
      { what: 'plain text renamed', rec: { name: 'book.txt', size: 1 }, pick: 'renamed.txt', answer: true },
      { what: 'another size', rec: { name: 'book.txt', size: 2 }, pick: 'book.txt', answer: false },
      { what: 'same content, another name', rec: { name: 'old.pdf', size: 9, contentHash: xHash }, pick: 'new.pdf', handed: true },
      { what: 'same name, other content', rec: { name: 'book.pdf', size: 1, contentHash: 'ffffffffffffffff' }, pick: 'book.pdf', answer: true },
      { what: 'record gone', rec: null, pick: 'book.pdf', plain: true },
    ];
    for (const c of cases) {
      await spyLoadFile(view.page);
      await view.page.evaluate(async (rec) => {
        await libDelete('lib-w');
        if (rec) await libPut({ id: 'lib-w', title: 'The Right Book', ...rec });
        _sessionFileCache.delete('lib-w');
        state._pendingLibraryId = 'lib-w';
        state._pendingResumePage = 4;
        state._needsAutoSaveToDisk = 'lib-w';
      }, c.rec);
      await choose([c.pick]);
      if (c.answer !== undefined) {
        await view.page.waitForSelector('.confirm-overlay .modal-btn-primary');
        const question = await view.page.evaluate((yes) => {
          const box = document.querySelector('.confirm-overlay');
          const text = box.textContent;
          box.querySelector(yes ? '.modal-btn-primary' : '.modal-btn-secondary').click();
          return text;
        }, c.answer);
        assert.match(question, /is not "The Right Book" from your library/, c.what);
      }
      await new Promise((r) => setTimeout(r, 100));
      const got = await view.page.evaluate(() => ({
        loaded: window.__loaded,
        cached: _sessionFileCache.has('lib-w'),
        left: [state._pendingLibraryId, state._resumePage, state._needsAutoSaveToDisk],
      }));
      if (c.handed) {
        assert.deepEqual(got.loaded.map((l) => [l.name, l.pendingLibraryId, l.resumePage]), [[c.pick, 'lib-w', 4]], c.what);
        assert.equal(got.cached, true, c.what);
      } else {
        const expected = c.answer === false ? [] : [[c.pick, null, null]];
        assert.deepEqual(got.loaded.map((l) => [l.name, l.pendingLibraryId, l.resumePage]), expected, c.what);
        assert.equal(got.cached, false, c.what);
        assert.deepEqual(got.left, [null, null, null], c.what);
      }
    }
  });

  test('a choice without a file does nothing', async () => {
    await choose([]);
    assert.deepEqual(await view.page.evaluate(() => window.__loaded), []);
  });

  test('a cancelled chooser leaves no hand-over for the next open', async () => {
    const got = await view.page.evaluate(() => {
      state._pendingLibraryId = 'lib-5';
      state._pendingResumePage = 7;
      state._needsAutoSaveToDisk = 'lib-5';
      document.getElementById('file-input').dispatchEvent(new Event('cancel'));
      return [state._pendingLibraryId, state._pendingResumePage, state._resumePage, state._needsAutoSaveToDisk];
    });
    assert.deepEqual(got, [null, null, null, null]);
  });

  test('no page errors along the way', () => {
    assert.deepEqual(view.problems, []);
  });
});

describe('on the desktop', () => {
  let view;
  before(async () => {
    view = await h.openPage({
      beforeLoad: async (page) => {
        await page.addInitScript(() => localStorage.setItem('norva_seen', '1'));
        await page.addInitScript(installFakeShell, { files: { '/picked/book.epub': 'EPUB BYTES' } });
      },
    });
  });
  after(async () => { await view?.close(); });
  beforeEach(async () => {
    await spyLoadFile(view.page);
    await view.page.evaluate(() => {
      window.__fakeShell.calls.length = 0;
      window.__clicks = 0;
      document.getElementById('file-input').click = () => { window.__clicks += 1; };
    });
  });

  const dialogCalls = () => view.page.evaluate(() => window.__fakeShell.calls
    .filter((c) => c.name === 'dialog.open' || c.name === 'fs.read_file')
    .map((c) => [c.name, c.args]));
  const until = (fn, arg = null) => view.page.waitForFunction(fn, arg, { timeout: 5000 });

  test('a per-format button asks the dialog for exactly its extensions', async () => {
    const cases = [
      ['.mobi,.azw,.azw3', ['mobi', 'azw', 'azw3']],
      [' .html , .htm ,', ['html', 'htm']],
      ['.pdf', ['pdf']],
    ];
    for (const [exts, extensions] of cases) {
      await spyLoadFile(view.page);
      await view.page.evaluate(() => { window.__fakeShell.calls.length = 0; });
      await view.page.evaluate((e) => openFileOfType(e, 'x/y'), exts);
      await until(() => window.__loaded.length === 1);
      assert.deepEqual(await dialogCalls(), [
        ['dialog.open', { multiple: false, directory: false, filters: [{ name: 'Books', extensions }] }],
        ['fs.read_file', { path: '/picked/book.epub' }],
      ], exts);
    }
    const got = await view.page.evaluate(() => window.__loaded[0]);
    assert.deepEqual([got.name, got.isFile], ['book.epub', true]);
    assert.equal(await view.page.evaluate(() => window.__clicks), 0);
  });

  test('the Open button offers every book kind', async () => {
    await view.page.evaluate(() => openFileFromButton());
    await until(() => window.__loaded.length === 1);
    const [[, args]] = await dialogCalls();
    assert.deepEqual(args.filters, [{
      name: 'Books',
      extensions: ['pdf', 'epub', 'txt', 'doc', 'docx', 'mobi', 'azw', 'azw3', 'fb2', 'cbz', 'html', 'htm', 'md', 'nrv', 'norva'],
    }]);
  });

  test('the picker names the file after the last path segment of either separator', async () => {
    const got = await view.page.evaluate(async () => {
      const native = window.NorvaNative;
      const original = [native.openDialog, native.readFile];
      const names = [];
      try {
        native.readFile = async () => new Uint8Array([65, 66]);
        for (const path of ['C:\\Users\\me\\Book One.pdf', '/mixed\\dir/sub\\d.md', ['/first.txt', '/second.txt']]) {
          native.openDialog = async () => path;
          const file = await NorvaFiles.openPicker();
          names.push([file.name, file.size]);
        }
      } finally {
        [native.openDialog, native.readFile] = original;
      }
      return names;
    });
    assert.deepEqual(got, [['Book One.pdf', 2], ['d.md', 2], ['first.txt', 2]]);
  });

  test('a cancelled or unreadable choice changes nothing; an unreadable one says so', async () => {
    const before = await view.page.evaluate(() => [state.fileName, document.getElementById('book-title').textContent]);
    // the dialog's answer, the notice
    for (const [answer, notice] of [[null, ''], ['/missing/file.pdf', 'Could not read file — it may be locked or corrupted.']]) {
      await view.page.evaluate((a) => {
        window.__origDialog = window.__origDialog || window.NorvaNative.openDialog;
        window.NorvaNative.openDialog = async () => a;
        openFileOfType('.mobi,.azw,.azw3', 'x');
        openFileFromButton();
      }, answer);
      if (notice) await until((msg) => document.getElementById('notif')?.textContent === msg, notice);
      await view.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      const got = await view.page.evaluate(() => ({
        loaded: window.__loaded.length,
        notice: document.getElementById('notif') ? document.getElementById('notif').textContent : '',
        state: [state.fileName, document.getElementById('book-title').textContent],
        loading: document.getElementById('loading').classList.contains('active'),
      }));
      assert.deepEqual(got, { loaded: 0, notice, state: before, loading: false }, String(answer));
    }
    await view.page.evaluate(() => { window.NorvaNative.openDialog = window.__origDialog; });
  });

  test('no page errors along the way', () => {
    assert.deepEqual(view.problems, []);
  });
});

// Every road from the host into loadFile: a file over the limit is refused by
// the size the host tells, and its bytes are never asked for.
describe('a handed file over the size limit', () => {
  const LIMIT = 200 * 1024 * 1024;
  const TOO_LARGE = 'File too large (>200MB). Try a smaller file.';
  let view;
  before(async () => {
    view = await h.openPage({
      beforeLoad: async (page) => {
        await page.addInitScript(() => localStorage.setItem('norva_seen', '1'));
        await page.addInitScript(installFakeShell, {
          files: { '/books/open.txt': 'An open book\n\nwith a line of text.', '/books/at-limit.txt': 'At the limit\n\nsome words.' },
          sizes: { '/books/huge.txt': LIMIT + 1, '/books/at-limit.txt': LIMIT, '/picked/book.epub': LIMIT + 1 },
        });
      },
    });
    const { page } = view;
    await page.evaluate(() => window.__fakeShell.emit('open-file', '/books/open.txt'));
    await page.waitForFunction(() => document.getElementById('txt-viewer').textContent.includes('a line of text'));
  });
  after(async () => { await view?.close(); });

  const reads = () => view.page.evaluate(() => window.__fakeShell.calls
    .filter((c) => c.name === 'fs.read_file').map((c) => c.args.path));
  const shown = () => view.page.evaluate(() => ({
    notice: document.getElementById('notif').textContent,
    title: document.getElementById('book-title').textContent,
    page: document.getElementById('txt-viewer').textContent.includes('a line of text'),
    loading: document.getElementById('loading').classList.contains('active'),
  }));

  // road, what starts it
  const ROADS = [
    ['open-file', () => window.__fakeShell.emit('open-file', '/books/huge.txt')],
    ['drop', () => window.__fakeShell.emit('drag-drop', { type: 'drop', paths: ['/books/huge.txt'] })],
    ['Open button', () => openFileFromButton()],
  ];
  for (const [road, start] of ROADS) {
    test(`${road}: refused with the size notice, nothing read, the open book stays`, async () => {
      const { page } = view;
      await page.evaluate(() => {
        window.__fakeShell.calls.length = 0;
        document.getElementById('notif').textContent = '';
      });
      await page.evaluate(start);
      await page.waitForFunction((msg) => document.getElementById('notif').textContent === msg, TOO_LARGE);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.deepEqual(await reads(), []);
      assert.deepEqual(await shown(), { notice: TOO_LARGE, title: 'An open book', page: true, loading: false });
    });
  }

  test('a file of exactly the limit is read and opens', async () => {
    const { page } = view;
    await page.evaluate(() => { window.__fakeShell.calls.length = 0; });
    await page.evaluate(() => window.__fakeShell.emit('open-file', '/books/at-limit.txt'));
    await page.waitForFunction(() => document.getElementById('txt-viewer').textContent.includes('some words'));
    assert.deepEqual(await reads(), ['/books/at-limit.txt']);
    assert.equal((await shown()).title, 'At the limit');
  });

  test('no page errors along the way', () => {
    assert.deepEqual(view.problems, []);
  });
});

// A handed path that is gone, cannot be read or is no plain file: the reader
// is told, nothing opens, the open book stays.
describe('a handed file that cannot be read', () => {
  const UNREADABLE = 'Could not read file — it may be locked or corrupted.';
  let view;
  before(async () => {
    view = await h.openPage({
      beforeLoad: async (page) => {
        await page.addInitScript(() => localStorage.setItem('norva_seen', '1'));
        await page.addInitScript(installFakeShell, {
          files: { '/books/open.txt': 'An open book\n\nwith a line of text.' },
          nonFiles: ['/dev/fifo.txt', '/books/folder.epub'],
        });
      },
    });
    const { page } = view;
    await page.evaluate(() => window.__fakeShell.emit('open-file', '/books/open.txt'));
    await page.waitForFunction(() => document.getElementById('txt-viewer').textContent.includes('a line of text'));
  });
  after(async () => { await view?.close(); });

  // road, path
  const CASES = [
    ['open-file', '/gone/missing.txt'],
    ['drop', '/gone/missing.pdf'],
    ['Open button', '/gone/chosen.epub'],
    ['open-file', '/dev/fifo.txt'],
    ['drop', '/books/folder.epub'],
    ['Open button', '/dev/fifo.txt'],
  ];
  for (const [road, path] of CASES) {
    test(`${road} of ${path}: the notice, the open book stays`, async () => {
      const { page } = view;
      await page.evaluate(() => {
        window.__fakeShell.calls.length = 0;
        document.getElementById('notif').textContent = '';
      });
      await page.evaluate(([road, path]) => {
        if (road === 'open-file') window.__fakeShell.emit('open-file', path);
        else if (road === 'drop') window.__fakeShell.emit('drag-drop', { type: 'drop', paths: [path] });
        else {
          window.NorvaNative.openDialog = async () => path;
          openFileFromButton();
        }
      }, [road, path]);
      await page.waitForFunction((msg) => document.getElementById('notif').textContent === msg, UNREADABLE);
      const got = await page.evaluate(() => ({
        title: document.getElementById('book-title').textContent,
        page: document.getElementById('txt-viewer').textContent.includes('a line of text'),
        loading: document.getElementById('loading').classList.contains('active'),
        // A device or a pipe is never read: it may have no end.
        reads: window.__fakeShell.calls.filter((c) => c.name === 'fs.read_file').map((c) => c.args.path),
      }));
      const nonFile = !path.startsWith('/gone/');
      assert.deepEqual(got, { title: 'An open book', page: true, loading: false, reads: nonFile ? [] : [path] });
    });
  }
});

// The bytes read for a handed book are the ones the loader opens: read once
// through the host, never copied again through a Blob, and the file still
// slices and reads as text the way a File does.
describe('a handed file is read once', () => {
  let view;
  before(async () => {
    view = await h.openPage({
      beforeLoad: async (page) => {
        await page.addInitScript(() => localStorage.setItem('norva_seen', '1'));
        await page.addInitScript(installFakeShell, { files: { '/books/once.txt': 'Read once\n\nthe words of the book.' } });
      },
    });
  });
  after(async () => { await view?.close(); });

  test('the loader gets the host\'s bytes, and slices and text agree with a Blob', async () => {
    const { page } = view;
    const got = await page.evaluate(async () => {
      const handed = new Promise((resolve) => {
        const open = window.loadFile;
        window.loadFile = (file, ...rest) => { resolve(file); return open(file, ...rest); };
      });
      window.__fakeShell.emit('open-file', '/books/once.txt');
      const file = await handed;
      const text = 'Read once\n\nthe words of the book.';
      const blob = new Blob([text]);
      const asText = async (b) => new TextDecoder().decode(await b.arrayBuffer());
      const slices = [[0, 4], [-5], [5, 2], [-100, 3], [3, 1000], [undefined, undefined]];
      const agree = [];
      for (const args of slices) agree.push((await asText(file.slice(...args))) === (await asText(blob.slice(...args))));
      return {
        name: file.name,
        size: file.size === text.length,
        sameBuffer: (await file.arrayBuffer()) === (await file.arrayBuffer()),
        text: (await file.text()) === text,
        agree,
        reads: window.__fakeShell.calls.filter((c) => c.name === 'fs.read_file').length,
      };
    });
    assert.deepEqual(got, {
      name: 'once.txt', size: true, sameBuffer: true, text: true, agree: [true, true, true, true, true, true], reads: 1,
    });
    await page.waitForFunction(() => document.getElementById('txt-viewer').textContent.includes('the words of the book'));
  });
});
