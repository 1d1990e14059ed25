// Shared by the page tests of navigation, search, keys, menu and panels: a
// fresh page per test, books opened through loadFile, and stand-ins for the
// PDF, comic and EPUB views, which belong to other modules.

// n words "w1 w2 …"; the text viewer cuts plain text into pages of 600.
export const words = (n, from = 1) => Array.from({ length: n }, (_, i) => `w${i + from}`).join(' ');

// Runs fn(page) on a fresh page (so stubs and globals never leak between
// tests) with the first-run tip switched off, since it would take the
// notice slot mid-test.
export async function withPage(h, fn, options = {}) {
  const view = await h.openPage({
    ...options,
    beforeLoad: async (p) => {
      await p.addInitScript(() => localStorage.setItem('norva_seen', '1'));
      if (options.beforeLoad) await options.beforeLoad(p);
    },
  });
  try {
    await view.page.evaluate(() => {
      // Calls into modules that a test stands in for, in call order.
      window.__calls = [];
      window.__stub = (name, impl) => {
        window[name] = (...args) => {
          window.__calls.push([name, ...args]);
          return impl ? impl(...args) : undefined;
        };
      };
      window.__until = async (check, ms = 5000) => {
        const end = Date.now() + ms;
        while (Date.now() < end) {
          if (check()) return true;
          await new Promise((r) => setTimeout(r, 20));
        }
        throw new Error('timed out: ' + check.toString());
      };
      window.__sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      // The save prompt is a modal layer of its own (its tests are in
      // library/); here the pointer must reach the reader beneath it.
      window.showSavePrompt = () => {};
    });
    await fn(view.page, view);
  } finally {
    await view.close();
  }
}

// Opens a plain-text book through the dispatcher and waits for its first
// page. Answers the page count.
export function openTxtBook(page, text, name = 'book.txt') {
  return page.evaluate(async ([t, n]) => {
    loadFile(new File([t], n, { type: 'text/plain' }));
    await __until(() => state.fileName === n && state.txtPages.length > 0 &&
      document.querySelector('#txt-viewer .txt-page-body') !== null);
    return state.totalPages;
  }, [text, name]);
}

// A PDF "open" without the engine: a document whose pages report the given
// width, and a renderPDFPage that only moves the page counter, as the real
// one does once it has drawn.
export function fakePdf(page, { pages = 5, width = 612, current = 1 } = {}) {
  return page.evaluate(([n, w, p]) => {
    window.__pdfPagesDestroyed = 0;
    state.fileName = 'paper.pdf';
    state.fileType = 'pdf';
    state.totalPages = n;
    state.currentPage = p;
    state.pdfDoc = {
      loadPage: () => ({
        getBounds: () => [0, 0, w, w * 1.3],
        destroy: () => { window.__pdfPagesDestroyed++; },
      }),
      destroy: () => {},
    };
    __stub('renderPDFPage', (k) => { state.currentPage = k; });
    __stub('recordPageTurn');
  }, [pages, width, current]);
}
