// Bundle entry: the one module script of the page. It hands the document
// libraries to the classic scripts and, inside the desktop host, sets up the
// bridge to it; only then does it load the main and cloud-sync scripts, so
// they start with every library they need at once present (the PDF engine
// and the libraries fetched on first use aside, below) and every stored
// setting filled in.

import { loadPdfEngine } from './pdf-engine.js';
import { makeLibraryLoader } from './libraries.js';
import JSZip from 'jszip';
import Mark from 'mark.js';
import DOMPurify from 'dompurify';
import { makeMarkdown } from './markdown.js';
import { makeHostFetch, makeNative } from './native.js';
import { makeReroutedFetch } from './reroute.js';
import { installSettingsMirror } from './settings.js';
import { fileAt, fileOverBytes, subscribeIntake } from './intake.js';

// In order: each may rely on those before it, and nothing else on the page
// runs until both have been evaluated.
const CLASSIC_SCRIPTS = ['/app.js', '/cloudsync.js'];

// Answers a promise that settles once the last of them has run (or failed
// to load).
function loadClassicScripts(doc) {
  let last = null;
  for (const src of CLASSIC_SCRIPTS) {
    const script = doc.createElement('script');
    script.src = src;
    // Dynamically added scripts run as soon as they arrive unless told to
    // keep their order.
    script.async = false;
    doc.body.appendChild(script);
    last = script;
  }
  return new Promise((resolve) => {
    last.addEventListener('load', resolve, { once: true });
    last.addEventListener('error', resolve, { once: true });
  });
}

// The page is not laid out until the main script has run (see the
// "starting" class in the base style sheet): its first layout would hold up
// the settings fill's answers, the main thread being busy with it, and be
// redone at once, since the main script changes most of what it laid out.
function showPage() {
  document.documentElement.classList.remove('starting');
}

// Everything that must exist before another script can look at the page is
// set up in one go, with no await in between: whoever sees NorvaNative also
// sees its preloadSettings.
function startBridge(win, shell) {
  const ownHosts = ['localhost', '127.0.0.1', shell.assetHost ?? 'app', shell.ipcHost ?? 'app']
    .map((host) => String(host).toLowerCase());
  const pageFetch = win.fetch;
  const hostFetch = makeHostFetch(shell, () => win.document.baseURI);
  win.fetch = makeReroutedFetch((...args) => pageFetch.apply(win, args), hostFetch, ownHosts);

  const native = makeNative(shell, hostFetch);
  native.fileAt = (path) => fileAt(native, path);
  native.fileOverBytes = fileOverBytes;
  win.NorvaNative = native;
  const settings = installSettingsMirror(win, native.Store, shell.whenClosing);
  native.takeLeftOutSettings = settings.takeLeftOut;
  native.dropLeftOutSettings = settings.dropLeftOut;
  native.preloadSettings = settings.fillSettings();
  return native;
}

// The PDF engine is 10 MB of WebAssembly: downloading and compiling it takes
// longer than the rest of start-up together, and while the host serves it
// the settings fill and the main script wait behind it. So it is fetched
// only once the main scripts have run: it is `mupdf` once it is there, and
// a PDF opened before then waits for `pdfEngineReady`. Without the engine
// the page still starts; opening a PDF reports it.
let mainScriptsRan;
window.pdfEngineReady = new Promise((resolve) => { mainScriptsRan = resolve; })
  .then(loadPdfEngine)
  .then((mupdf) => {
    if (mupdf) window.mupdf = mupdf;
    return mupdf;
  });
window.JSZip = JSZip;
window.marked = makeMarkdown();
window.Mark = Mark;
// The EPUB renderer, the DOCX converter and the PDF writer are over half of
// the module and its set-up, and none is needed to start: each is fetched
// the first time a book or an export asks for it. The two book formats'
// are also fetched once the PDF engine is in, while the reader is idle, so
// that a first EPUB or DOCX does not wait for its library (a failure there
// is the open's to report, when it tries again).
window.loadDocLibrary = makeLibraryLoader(window);
window.pdfEngineReady.then(() => setTimeout(() => {
  for (const name of ['ePub', 'mammoth']) window.loadDocLibrary(name).catch(() => {});
}, 0));
// The one sanitiser every piece of book HTML passes through.
window.DOMPurify = DOMPurify;

const shell = window.__NORVA_SHELL__;
if (shell) {
  const native = startBridge(window, shell);
  await native.preloadSettings;
  // The main script calls it once it has run: the documents that arrived
  // before then go to it, on a page that is laid out.
  const intakeReady = subscribeIntake(window, native);
  native.pageReady = () => {
    showPage();
    intakeReady();
  };
}

const classicScriptsRan = loadClassicScripts(document);
// The desktop web view does not hold the page's load back for the module's
// wait for the settings fill, so the load can come before the main scripts
// have even arrived: the engine waits for both, or its 10 MB would cross
// while they are parsed and run.
const pageLoaded = document.readyState === 'complete' ? Promise.resolve()
  : new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
Promise.all([classicScriptsRan, pageLoaded]).then(() => mainScriptsRan());
// The page is shown when the main script hands over, or at the latest
// once the main scripts have run or failed, so that what did load is there
// to use. The moment its first frame has been drawn is printed for the
// start-up benchmark (the host shows the console only when asked to).
classicScriptsRan.then(() => {
  showPage();
  requestAnimationFrame(() => setTimeout(() => {
    console.info(`first frame drawn at ${(performance.timeOrigin + performance.now()).toFixed(1)}`);
  }, 0));
});
