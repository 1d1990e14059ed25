// Shared by the tests of the further formats and of the zip guard: one page
// for a test file (every open resets the reader, which is itself part of
// what is tested), and books opened from the fixtures through loadFile.

import { before, after } from 'node:test';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const fixtureBytes = async (name) => Array.from(await fs.readFile(path.join(FIXTURES, name)));

// Registers the hooks of the calling file; answers {page, problems} once
// they have run. Outside addresses handed to the system opener are kept in
// window.__opened.
export function useBookPage(h) {
  const book = {};
  let view;
  before(async () => {
    view = await h.openPage({ beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
    book.page = view.page;
    book.problems = view.problems;
    await view.page.evaluate(() => {
      window.__until = async (check, ms = 20000) => {
        const end = Date.now() + ms;
        while (Date.now() < end) {
          if (check()) return;
          await new Promise((r) => setTimeout(r, 20));
        }
        throw new Error('timed out: ' + check.toString());
      };
      window.__sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      // Runs open() at the nth turn a loader's pacer is asked for, so that a
      // newer open begins between two slices of a loader's work; answers the
      // calls so far and a way to put the pacer back.
      window.__openAtSlice = (n, open) => {
        const real = window.loaderPacer;
        let calls = 0;
        window.loaderPacer = (seq) => {
          const pace = real(seq);
          return async () => {
            if (++calls === n) open();
            return pace();
          };
        };
        return { calls: () => calls, restore: () => { window.loaderPacer = real; } };
      };
      window.__opened = [];
      window.openExternalUrl = (url) => window.__opened.push(url);
    });
  });
  after(async () => { await view?.close(); });
  return book;
}

// Opens a fixture (under the name `as`) and answers what the reader shows
// once the open has ended, either way.
export async function openBook(page, name, { as = name } = {}) {
  const bytes = await fixtureBytes(name);
  return page.evaluate(async ([b, n]) => {
    const notif = document.getElementById('notif');
    if (notif) notif.textContent = '';
    loadFile(new File([new Uint8Array(b)], n));
    const loading = () => document.getElementById('loading').classList.contains('active');
    const empty = () => !document.getElementById('drop-zone').classList.contains('hidden');
    const viewer = document.getElementById('txt-viewer');
    // Done when the open has reached its shared last steps (status, progress),
    // which come after the first page is drawn and two frames have passed.
    const finished = () => _reopenKeptSeq === state._openSeq;
    await __until(() => !loading() && (empty() || (state.totalPages > 0 && viewer.childElementCount > 0 && finished())));
    await __sleep(150);
    return {
      type: state.fileType,
      title: state.bookTitle,
      pages: state.totalPages,
      current: state.currentPage,
      fullText: state.fullText,
      shown: viewer.innerText,
      toc: Array.from(document.querySelectorAll('#toc-list .toc-item')).map((el) => [
        el.querySelector('.toc-title').textContent, Number(el.querySelector('.toc-pg').textContent),
      ]),
      pageTotal: document.getElementById('page-total').textContent,
      pct: document.getElementById('stat-pct').textContent,
      notice: document.getElementById('notif')?.textContent ?? '',
      loading: loading(),
      empty: empty(),
    };
  }, [bytes, as]);
}

