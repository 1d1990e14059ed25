// The paginated text viewer in the page: plain-text and DOCX books opened by
// their loaders, their pages, their contents list and their failures.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from './harness.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const fixture = (name) => fs.readFile(path.join(FIXTURES, name), 'utf8');
const fixtureBytes = async (name) => Array.from(await fs.readFile(path.join(FIXTURES, name)));
const words = (n, from = 1) => Array.from({ length: n }, (_, i) => `w${i + from}`).join(' ');

const h = usePage();

// Each test gets a fresh page, so stubs and globals never leak between them.
async function withPage(fn) {
  // The first-run tip would otherwise take the notice slot mid-test.
  const view = await h.openPage({ beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
  try {
    await view.page.evaluate(() => {
      // What the open dispatcher sets before it hands a book to a loader.
      window.__prepareOpen = (name, bytes) => {
        const file = new File([bytes], name);
        state.fileName = name;
        state.fileType = name.endsWith('.txt') ? 'txt' : 'docx';
        state.bookTitle = name;
        state.currentFile = file;
        state.currentAB = bytes.buffer;
        state._openSeq = (state._openSeq || 0) + 1;
        document.getElementById('drop-zone').classList.add('hidden');
        showLoading('Opening file…', 0);
      };
      window.__shown = () => ({
        viewer: document.getElementById('txt-viewer').querySelector('.txt-page-body')?.textContent ?? '',
        viewerHtml: document.getElementById('txt-viewer').innerHTML,
        nav: document.querySelector('#txt-viewer .txt-pg-nav span')?.textContent ?? '',
        toc: Array.from(document.querySelectorAll('#toc-list .toc-item')).map((el) => [
          el.querySelector('.toc-title').textContent, Number(el.querySelector('.toc-pg').textContent),
        ]),
        pageTotal: document.getElementById('page-total').textContent,
        pageMax: document.getElementById('page-input').max,
        pageValue: document.getElementById('page-input').value,
        loading: document.getElementById('loading').classList.contains('active'),
        dropHidden: document.getElementById('drop-zone').classList.contains('hidden'),
        notice: document.getElementById('notif')?.textContent ?? '',
        currentPage: state.currentPage,
        totalPages: state.totalPages,
        title: state.bookTitle,
      });
    });
    await fn(view.page);
  } finally {
    await view.close();
  }
}

async function openTxt(page, text, name = 'book.txt') {
  return page.evaluate(async ([t, n]) => {
    __prepareOpen(n, new TextEncoder().encode(t));
    await loadTXT(t);
    return __shown();
  }, [text, name]);
}

async function openDocx(page, bytes, name = 'book.docx') {
  return page.evaluate(async ([b, n]) => {
    const u8 = new Uint8Array(b);
    __prepareOpen(n, u8);
    await loadDOCX(u8.buffer);
    return __shown();
  }, [bytes, name]);
}

const clickToc = (page, i) => page.evaluate((k) => {
  document.querySelectorAll('#toc-list .toc-item')[k].click();
  return __shown();
}, i);

test('a TXT with chapters: first page, contents and a jump to where a chapter starts', async () => {
  const base = await fixture('chapters-roman.txt');
  // Filler between the second and third chapters puts CHAPTER III on a late
  // page, where an even share of the book would not find it.
  const text = base.replace('\nCHAPTER III', `\n${words(2500)}\n\nCHAPTER III`);
  await withPage(async (page) => {
    const s = await openTxt(page, text);
    assert.equal(s.title, 'The Lighthouse Keeper');
    assert.equal(s.loading, false);
    assert.equal(s.totalPages, 5);
    assert.equal(s.pageTotal, '/ 5');
    assert.equal(s.pageMax, '5');
    assert.equal(s.nav, 'Page 1 of 5');
    assert.match(s.viewer, /^The Lighthouse Keeper/);
    assert.ok(s.viewer.includes('It was a grey morning'), 'first chapter on page 1');
    assert.deepEqual(s.toc.map((e) => e[0]), ['CHAPTER I', 'CHAPTER II', 'CHAPTER III']);

    const third = await clickToc(page, 2);
    const expected = await page.evaluate(() => txtPageOfPos(state._txtBounds, state.chapterTexts[2].pos));
    assert.equal(third.currentPage, expected);
    assert.equal(third.toc[2][1], expected);
    assert.match(third.viewer, /CHAPTER III/);
    assert.equal(third.pageValue, String(expected));

    const second = await clickToc(page, 1);
    assert.equal(second.currentPage, 1, 'CHAPTER II starts on the first page');
  });
});

test('pages hold 600 words; the text is shown as text, never as markup', async () => {
  await withPage(async (page) => {
    const cases = [
      [words(600), 1, ''],
      [words(600) + '\n\n' + 'w601', 2, 'w601'],
    ];
    for (const [text, pages, lastPage] of cases) {
      const s = await openTxt(page, text);
      assert.equal(s.totalPages, pages, `${pages} page(s)`);
      if (pages > 1) {
        const last = await page.evaluate(() => { renderTxtPage(999); return __shown(); });
        assert.equal(last.viewer, lastPage);
        assert.equal(last.nav, `Page ${pages} of ${pages}`);
        const first = await page.evaluate(() => { renderTxtPage(0); return __shown(); });
        assert.equal(first.currentPage, 1);
      }
    }

    const hostile = 'Title line\n\n<img src=x onerror="window.__pwned=1"><b>bold</b> & more\nsecond line';
    const s = await openTxt(page, hostile);
    assert.match(s.viewer, /<img src=x onerror="window.__pwned=1"><b>bold<\/b> & more/);
    const dom = await page.evaluate(() => ({
      imgs: document.querySelectorAll('#txt-viewer img, #txt-viewer b').length,
      paras: document.querySelectorAll('#txt-viewer .txt-page-body p').length,
      brs: document.querySelectorAll('#txt-viewer .txt-page-body br').length,
      pwned: window.__pwned === 1,
    }));
    assert.deepEqual(dom, { imgs: 0, paras: 2, brs: 1, pwned: false });
  });
});

test('a text without headings is cut into word sections', async () => {
  const short = await fixture('no-chapters.txt');
  await withPage(async (page) => {
    // One section: the contents list falls back to pages.
    let s = await openTxt(page, short);
    let chapters = await page.evaluate(() => state.chapterTexts.map((c) => c.title));
    assert.deepEqual(chapters, ['Section 1']);
    assert.deepEqual(s.toc, [['Page 1', 1]]);

    // Enough words for two sections of 3,000 words.
    const long = short + '\n\n' + words(3100);
    s = await openTxt(page, long);
    chapters = await page.evaluate(() => state.chapterTexts.map((c) => [c.title, c.pos]));
    assert.deepEqual(chapters.map((c) => c[0]), ['Section 1', 'Section 2']);
    const expected = await page.evaluate(() => txtPageOfPos(state._txtBounds, state.chapterTexts[1].pos));
    assert.deepEqual(s.toc, [['Section 1', 1], ['Section 2', expected]]);
    assert.equal(expected, 6, 'word 3,001 lies on page 6');
  });
});

test('the TOC title of a chapter is text, and the page list steps for long books', async () => {
  await withPage(async (page) => {
    const s = await openTxt(page, 'chapter one <b>bold</b>\nbody\n\nchapter two\nmore');
    assert.equal(s.toc.length, 2);
    const bold = await page.evaluate(() => document.querySelectorAll('#toc-list b').length);
    assert.equal(bold, 0);
    // Sections of a long text lead to the pages where they start.
    const t = await openTxt(page, words(600 * 30));
    assert.deepEqual(t.toc.map((e) => e[1]), [1, 6, 11, 16, 21, 26]);
  });
});

test('a contents list of hundreds of chapters shows the rows in sight and the rest once scrolled to, each leading to its page', async () => {
  const text = Array.from({ length: 350 }, (_, i) => `${i + 1}. The Watch Kept\n\n${words(300, i * 300)}\n`).join('\n');
  await withPage(async (page) => {
    const s = await openTxt(page, text);
    assert.equal(s.toc.length, 350);
    assert.equal(s.toc[349][0], '350. The Watch Kept');
    const shown = (i) => page.evaluate((k) => document.querySelectorAll('#toc-list .toc-item')[k].getClientRects().length > 0, i);
    const list = await page.evaluate(() => {
      const el = document.getElementById('toc-list');
      const r = el.getBoundingClientRect();
      return { height: el.scrollHeight, x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    assert.equal(await shown(0), true);
    assert.equal(await shown(349), false, 'a row far out of sight is not drawn');
    // The list is as long as its rows, so its scroll bar tells the whole.
    assert.ok(list.height > 350 * 24 && list.height < 350 * 30, `list height ${list.height}`);
    // Wheel turns over the list, as a reader scrolls it, bring the last row.
    await page.mouse.move(list.x, list.y);
    for (let i = 0; i < 40 && !(await shown(349)); i++) {
      await page.mouse.wheel(0, 1500);
      await page.waitForTimeout(50);
    }
    assert.equal(await shown(349), true, 'the last row shows once the list is scrolled to its end');
    const row = await page.evaluate(() => {
      const el = document.querySelectorAll('#toc-list .toc-item')[349];
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.x + 20, y: r.y + r.height / 2, page: Number(el.querySelector('.toc-pg').textContent) };
    });
    await page.mouse.click(row.x, row.y);
    assert.equal(await page.evaluate(() => state.currentPage), row.page);
    assert.ok(row.page > 100);
  });
});

test('a 30-page DOCX with one section lists every second page', async () => {
  const bytes = await fixtureBytes('headings-pandoc.docx');
  await withPage(async (page) => {
    const toc = await page.evaluate(async (b) => {
      const real = await window.loadDocLibrary('mammoth');
      const body = '<h1>Only</h1>' + Array.from({ length: 239 }, (_, i) => `<p>block ${i + 1}</p>`).join('');
      window.mammoth = {
        extractRawText: (o) => real.extractRawText(o),
        convertToHtml: async () => ({ value: body }),
      };
      const u8 = new Uint8Array(b);
      __prepareOpen('long.docx', u8);
      await loadDOCX(u8.buffer);
      return __shown().toc;
    }, bytes);
    assert.deepEqual(toc.map((e) => e[1]), Array.from({ length: 15 }, (_, i) => 1 + 2 * i));
    assert.deepEqual(toc.map((e) => e[0]).slice(0, 2), ['Page 1', 'Page 3']);
  });
});

test('a DOCX shows its headings and lists them as chapters', async () => {
  const bytes = await fixtureBytes('headings-pandoc.docx');
  await withPage(async (page) => {
    const s = await openDocx(page, bytes);
    assert.equal(s.loading, false);
    assert.equal(s.notice, '');
    assert.deepEqual(s.toc.map((e) => e[0]), ['The Garden', 'Spring', 'Late frost', 'Summer']);
    // Headings as the viewer shows them, page after page.
    const heads = await page.evaluate(() => {
      const out = [];
      for (let n = 1; n <= state.totalPages; n++) {
        renderTxtPage(n);
        for (const el of document.querySelectorAll('#txt-viewer h1, #txt-viewer h2, #txt-viewer h3')) out.push([el.tagName, el.textContent]);
      }
      return out;
    });
    assert.deepEqual(heads, [['H1', 'The Garden'], ['H2', 'Spring'], ['H3', 'Late frost'], ['H2', 'Summer']]);
    const st = await page.evaluate(() => ({
      html: typeof state._docxHtml === 'string' && state._docxHtml.includes('<h1'),
      full: state.fullText.includes('Everything else grew too fast.'),
      noPos: state.chapterTexts.every((c) => !('pos' in c)),
      type: state.txtPages[0].type,
    }));
    assert.deepEqual(st, { html: true, full: true, noPos: true, type: 'html' });
  });
});

test('DOCX pages hold 8 top-level blocks', async () => {
  const bytes = await fixtureBytes('headings-pandoc.docx');
  await withPage(async (page) => {
    const got = await page.evaluate(async (b) => {
      const real = await window.loadDocLibrary('mammoth');
      const body = Array.from({ length: 17 }, (_, i) => `<p>block ${i + 1}</p>`).join('');
      window.mammoth = {
        extractRawText: (o) => real.extractRawText(o),
        convertToHtml: async () => ({ value: body }),
      };
      const u8 = new Uint8Array(b);
      __prepareOpen('blocks.docx', u8);
      await loadDOCX(u8.buffer);
      return state.txtPages.map((p) => (p.html.match(/<p>/g) || []).length);
    }, bytes);
    assert.deepEqual(got, [8, 8, 1]);
  });
});

// A DOCX whose hyperlink points at a script address, built from the fixture.
async function hostileDocx(page, bytes) {
  return page.evaluate(async (b) => {
    const zip = await JSZip.loadAsync(new Uint8Array(b));
    let doc = await zip.file('word/document.xml').async('string');
    doc = doc.replace(/<w:body>/, '<w:body><w:p><w:hyperlink r:id="rIdEvil"><w:r><w:t>click me</w:t></w:r></w:hyperlink></w:p>');
    zip.file('word/document.xml', doc);
    let rels = await zip.file('word/_rels/document.xml.rels').async('string');
    rels = rels.replace('</Relationships>', '<Relationship Id="rIdEvil" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="javascript:window.__pwned=1" TargetMode="External"/></Relationships>');
    zip.file('word/_rels/document.xml.rels', rels);
    return Array.from(await zip.generateAsync({ type: 'uint8array' }));
  }, bytes);
}

test('DOCX HTML is sanitised before it enters the page', async () => {
  const bytes = await fixtureBytes('headings-pandoc.docx');
  await withPage(async (page) => {
    const evil = await hostileDocx(page, bytes);
    const s = await openDocx(page, evil);
    assert.match(s.viewer, /click me/);
    const links = await page.evaluate(() => Array.from(document.querySelectorAll('#txt-viewer a')).map((a) => a.getAttribute('href')));
    assert.ok(links.every((href) => href === null || !/^\s*javascript:/i.test(href)), JSON.stringify(links));
  });
  await withPage(async (page) => {
    const got = await page.evaluate(async (b) => {
      const real = await window.loadDocLibrary('mammoth');
      window.mammoth = {
        extractRawText: (o) => real.extractRawText(o),
        convertToHtml: async () => ({
          value: '<h1 onclick="window.__pwned=1">One</h1><script>window.__pwned=1</script>'
            + '<p><a href="javascript:window.__pwned=1">bad</a> <a href="https://example.org/">good</a></p>'
            + '<iframe src="https://example.org/"></iframe><img src="x" onerror="window.__pwned=1"><h2>Two</h2>',
        }),
      };
      const u8 = new Uint8Array(b);
      __prepareOpen('evil.docx', u8);
      await loadDOCX(u8.buffer);
      const v = document.getElementById('txt-viewer');
      await new Promise((r) => setTimeout(r, 50));
      return {
        scripts: v.querySelectorAll('script, iframe, [onclick], [onerror]').length,
        hrefs: Array.from(v.querySelectorAll('a')).map((a) => a.getAttribute('href')),
        stored: /script|javascript:|onclick|onerror|iframe/i.test(state._docxHtml),
        toc: Array.from(document.querySelectorAll('#toc-list .toc-title')).map((e) => e.textContent),
        pwned: window.__pwned === 1,
      };
    }, bytes);
    assert.deepEqual(got, { scripts: 0, hrefs: [null, 'https://example.org/'], stored: false, toc: ['One', 'Two'], pwned: false });
  });
});

test('refused and damaged DOCX files name the format and bring the empty view back', async () => {
  const zipJunk = [0x50, 0x4b, 0x03, 0x04, ...Array.from({ length: 400 }, (_, i) => (i * 73 + 11) & 0xff)];
  const cases = [
    ['random bytes', Array.from({ length: 512 }, (_, i) => (i * 131 + 7) & 0xff), /^Not a valid \.docx file\.$/],
    ['legacy doc', [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0], /^Legacy \.doc files are not supported\. Please save the document as \.docx and try again\.$/],
    ['damaged zip', zipJunk, /^DOCX error: /],
  ];
  for (const [name, bytes, notice] of cases) {
    await withPage(async (page) => {
      const reached = await page.evaluate(async () => {
        const real = await window.loadDocLibrary('mammoth');
        window.__mammothCalls = 0;
        window.mammoth = {
          extractRawText: (o) => { window.__mammothCalls++; return real.extractRawText(o); },
          convertToHtml: (o) => real.convertToHtml(o),
        };
      });
      void reached;
      const s = await openDocx(page, bytes, 'bad.docx');
      assert.match(s.notice, notice, name);
      assert.equal(s.loading, false, `${name}: overlay hidden`);
      assert.equal(s.dropHidden, false, `${name}: empty view back`);
      assert.equal(s.totalPages, 0, `${name}: no pages`);
      const calls = await page.evaluate(() => window.__mammothCalls);
      // A damaged archive is refused by the archive check, before the converter.
      assert.equal(calls, 0, `${name}: mammoth not reached`);
    });
  }
});

test('a DOCX with almost no text is refused as empty', async () => {
  const bytes = await fixtureBytes('headings-pandoc.docx');
  await withPage(async (page) => {
    const s = await page.evaluate(async (b) => {
      window.mammoth = {
        extractRawText: async () => ({ value: '  \n tiny \n ' }),
        convertToHtml: async () => { throw new Error('must not be reached'); },
      };
      const u8 = new Uint8Array(b);
      __prepareOpen('empty.docx', u8);
      await loadDOCX(u8.buffer);
      return __shown();
    }, bytes);
    assert.equal(s.notice, 'DOCX appears empty or unreadable');
    assert.equal(s.loading, false);
    assert.equal(s.totalPages, 0);
  });
});

test('a failing TXT load names the format and brings the empty view back', async () => {
  await withPage(async (page) => {
    const s = await page.evaluate(async () => {
      window.showReaderMode = () => { throw new Error('cannot lay out /home/someone/book.txt'); };
      __prepareOpen('bad.txt', new TextEncoder().encode('some text here'));
      await loadTXT('some text here');
      return __shown();
    });
    assert.equal(s.notice, 'Error reading TXT: cannot lay out [path]');
    assert.equal(s.loading, false);
    assert.equal(s.dropHidden, false);
  });
});

test('a loader stops silently once a newer book has begun to open', async () => {
  await withPage(async (page) => {
    const got = await page.evaluate(async () => {
      window.runNLP = async () => { state._openSeq += 1; };
      __prepareOpen('old.txt', new TextEncoder().encode('CHAPTER I\nold\n\nCHAPTER II\nolder'));
      await loadTXT('CHAPTER I\nold\n\nCHAPTER II\nolder');
      await new Promise((r) => setTimeout(r, 50));
      return __shown();
    });
    assert.equal(got.viewer, '', 'nothing rendered');
    assert.equal(got.notice, '');
    assert.equal(got.loading, true, 'the newer open owns the overlay');
  });
});

test('books opened through loadFile reach the viewer; a newer open wins', async () => {
  const roman = await fixture('chapters-roman.txt');
  const docx = await fixtureBytes('headings-pandoc.docx');
  await withPage(async (page) => {
    const s = await page.evaluate(async ([t, d]) => {
      // Opened back to back: the text's load is overtaken by the document's.
      loadFile(new File([t], 'roman.txt'));
      loadFile(new File([new Uint8Array(d)], 'garden.docx'));
      const deadline = Date.now() + 10000;
      while (!document.querySelector('#txt-viewer h1') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 300));
      return __shown();
    }, [roman, docx]);
    assert.deepEqual(s.toc.map((e) => e[0]), ['The Garden', 'Spring', 'Late frost', 'Summer']);
    assert.doesNotMatch(s.viewer, /Lighthouse/);
    assert.equal(s.loading, false);
    assert.equal(s.dropHidden, true);
  });
});

// The loader reads a document once and takes its text from that reading; the
// text must be exactly what the raw-text extraction gives.
test('a DOCX is read once and its text is exactly the raw-text extraction', async () => {
  const cases = [
    ['headings-pandoc.docx', false],
    ['headings-lo.docx', false],
    ['mixed-pandoc.docx', false], // table, footnote, nested list, quote, link
    ['mixed-pandoc.docx', true], // the same with a tab inside a paragraph
  ];
  for (const [name, withTab] of cases) {
    const bytes = await fixtureBytes(name);
    await withPage(async (page) => {
      const got = await page.evaluate(async ({ b, tab }) => {
        let u8 = new Uint8Array(b);
        if (tab) {
          const zip = await JSZip.loadAsync(u8);
          const doc = await zip.file('word/document.xml').async('string');
          zip.file('word/document.xml', doc.replace(/<w:body>/,
            '<w:body><w:p><w:r><w:t>before</w:t></w:r><w:r><w:tab/><w:t>after the tab</w:t></w:r></w:p>'));
          u8 = await zip.generateAsync({ type: 'uint8array' });
        }
        const real = await window.loadDocLibrary('mammoth');
        const expected = (await real.extractRawText({ arrayBuffer: u8.slice().buffer })).value;
        const calls = [];
        window.mammoth = {
          extractRawText: (o) => { calls.push('extractRawText'); return real.extractRawText(o); },
          convertToHtml: (o, opts) => { calls.push('convertToHtml'); return real.convertToHtml(o, opts); },
        };
        __prepareOpen('book.docx', u8);
        await loadDOCX(u8.buffer);
        return { same: state.fullText === expected, hasTab: expected.includes('before\tafter the tab'),
          calls, pages: state.totalPages, html: typeof state._docxHtml === 'string' };
      }, { b: bytes, tab: withTab });
      assert.equal(got.same, true, `${name}${withTab ? ' with a tab' : ''}: text as extracted`);
      assert.equal(got.hasTab, withTab, name);
      assert.deepEqual(got.calls, ['convertToHtml'], `${name}: one reading`);
      assert.ok(got.pages >= 1 && got.html, name);
    });
  }
});

// Files made by LibreOffice, opened the way a user opens them: through loadFile.
test('LibreOffice files through loadFile: a DOCX reads, a legacy .doc is refused', async () => {
  const cases = [
    { file: 'headings-lo.docx', toc: ['Part One', 'A Walk', 'The Bridge', 'Part Two'], notice: '' },
    { file: 'headings-lo.doc', toc: [],
      notice: 'Legacy .doc files are not supported. Please save the document as .docx and try again.' },
  ];
  for (const c of cases) {
    const bytes = await fixtureBytes(c.file);
    await withPage(async (page) => {
      const got = await page.evaluate(async ({ b, name }) => {
        window.loadFile(new File([new Uint8Array(b)], name));
        // The overlay stays up while the book is analysed, then goes.
        for (let i = 0; i < 100; i++) {
          const s = __shown();
          if ((s.toc.length && !s.loading) || s.notice) return s;
          await new Promise((r) => setTimeout(r, 50));
        }
        return __shown();
      }, { b: bytes, name: c.file });
      assert.deepEqual(got.toc.map((e) => e[0]), c.toc, c.file);
      assert.equal(got.notice, c.notice, c.file);
      assert.equal(got.loading, false, `${c.file}: no overlay left up`);
    });
  }
});
