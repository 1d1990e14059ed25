// Shared by the EPUB tests: a book (a fixture's bytes, or bytes a test made)
// opened through loadFile, and what the reader shows once the open has
// ended either way: the text extracted, or the empty view with a notice.

import fs from 'node:fs/promises';
import path from 'node:path';
import { FIXTURES } from '../format-fixtures.mjs';

export const fixtureBytes = (name) => fs.readFile(path.join(FIXTURES, name));

let served = 0;

// The bytes reach the page as a response of its own origin: handing a
// large array over as JSON would take longer than opening the book.
export async function openEpub(page, bytes, { name = 'book.epub', ms = 30000 } = {}) {
  const address = `/__test-book/${++served}.epub`;
  await page.route((url) => url.pathname === address, (route) => route.fulfill({ body: Buffer.from(bytes), contentType: 'application/epub+zip' }));
  try {
    return await _openServed(page, address, name, ms);
  } finally {
    await page.unroute((url) => url.pathname === address);
  }
}

async function _openServed(page, address, name, ms) {
  return page.evaluate(async ([a, n, limit]) => {
    const notif = document.getElementById('notif');
    if (notif) notif.textContent = '';
    const b = await (await fetch(a)).arrayBuffer();
    const started = performance.now();
    loadFile(new File([b], n));
    const loading = () => document.getElementById('loading').classList.contains('active');
    const empty = () => !document.getElementById('drop-zone').classList.contains('hidden');
    const frameDoc = () => {
      const f = document.querySelector('#epub-container iframe');
      return f && f.contentDocument && f.contentDocument.body ? f.contentDocument : null;
    };
    let shownAt = null;
    const end = Date.now() + limit;
    // The open has ended when it has reached its shared last steps (after
    // the text is read, also for a book with none) and the renderer has
    // placed the first location (which sets the page count), or when it
    // failed.
    const finished = () => _reopenKeptSeq === state._openSeq;
    // Shown: the section's text, or its picture (a cover or a fixed page
    // may hold no text at all).
    const shows = (d) => d.body.textContent.trim() || d.body.querySelector('img, svg, image, video');
    while (Date.now() < end) {
      if (shownAt === null && frameDoc() && shows(frameDoc())) shownAt = performance.now() - started;
      if (!loading() && empty()) break;
      if (state.fileType === 'epub' && state.epubBook && finished() && shownAt !== null && state.totalPages > 0) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    await new Promise((r) => setTimeout(r, 200));
    // When the reading area's size settles after the first section has
    // shown (the first open of a page), the renderer lays the section out
    // again in a new frame, empty for a moment: what the reader is left
    // with is the frame once it shows again.
    if (shownAt !== null) {
      const until = Date.now() + 3000;
      while (Date.now() < until && !(frameDoc() && shows(frameDoc()))) await new Promise((r) => setTimeout(r, 20));
    }
    const doc = frameDoc();
    return {
      type: state.fileType,
      title: state.bookTitle,
      pages: state.totalPages,
      current: state.currentPage,
      pageTotal: document.getElementById('page-total').textContent,
      fullText: state.fullText,
      chapters: state.chapterTexts.map((c) => [c.title, c.href || null]),
      toc: Array.from(document.querySelectorAll('#toc-list .toc-item')).map((el) => [el.textContent, el.className, el.dataset.href || null]),
      tocText: document.getElementById('toc-list').textContent,
      shown: doc ? doc.body.innerText : '',
      notice: document.getElementById('notif')?.textContent ?? '',
      empty: empty(),
      shownAt,
      url: location.href,
    };
  }, [address, name, ms]);
}
