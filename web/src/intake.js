// Documents that arrive from the host, by path: files dropped on the window
// and documents the system asked Norva to open. Each becomes a File handed to
// window.loadFile, which decides whether it can open it.

// Paths come from Linux, macOS and Windows alike.
export function fileNameOf(path) {
  return path.split(/[/\\]/).pop();
}

// The largest document the reader opens (loadFile's limit). A larger one is
// refused by its size alone, so its bytes are never read: reading hundreds
// of megabytes through the host only to throw them away can take long or
// run out of memory.
export const MAX_OPEN_BYTES = 200 * 1024 * 1024;

// What the host tells of a handed path ({size, isFile}), or null when it
// cannot tell; reading then goes ahead and reports whatever is wrong with the
// path.
async function statOf(native, path) {
  if (typeof native.stat !== 'function') return null;
  try {
    const info = await native.stat(path);
    return info && typeof info === 'object' ? info : null;
  } catch {
    return null;
  }
}

// Blob.slice's reading of its bounds: negative counts from the end, both
// clamped to the size.
function sliceBound(value, size, fallback) {
  if (value === undefined) return fallback;
  const n = Math.trunc(Number(value)) || 0;
  return n < 0 ? Math.max(size + n, 0) : Math.min(n, size);
}

// A File of the given name whose bytes are `bytes`, already read by the host:
// the loader gets these very bytes, not a second copy read back from a Blob,
// and a slice (the content hash reads two small ones) copies only itself.
export function fileOverBytes(name, bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const whole = view.byteOffset === 0 && view.byteLength === view.buffer.byteLength ? view.buffer : null;
  const file = new File([], name);
  Object.defineProperties(file, {
    size: { value: view.byteLength },
    arrayBuffer: { value: async () => whole || view.slice().buffer },
    text: { value: async () => new TextDecoder().decode(view) },
    slice: {
      value: (start, end, type) => {
        const from = sliceBound(start, view.byteLength, 0);
        const to = Math.max(from, sliceBound(end, view.byteLength, view.byteLength));
        return new Blob([view.subarray(from, to)], { type: type === undefined ? '' : String(type) });
      },
    },
  });
  return file;
}

// Stands for a file too large to open: a File of the given name that tells
// its real size, so that loadFile refuses it, and reads its bytes only when
// asked for them.
function unreadFile(native, path, size) {
  const file = new File([], fileNameOf(path));
  Object.defineProperty(file, 'size', { value: size });
  Object.defineProperty(file, 'arrayBuffer', {
    value: async () => {
      const bytes = await native.readFile(path);
      return new Blob([bytes]).arrayBuffer();
    },
  });
  return file;
}

// The File of a path the host handed over, for every way a document arrives
// (launch, second launch, drop, the Open dialog). Its bytes are read once,
// here, and are the ones the loader opens.
export async function fileAt(native, path) {
  const info = await statOf(native, path);
  // A folder, a device or a pipe named like a book is not read: it has no
  // end, or none that makes a book.
  if (info && info.isFile === false) throw new Error(`not a file: ${path}`);
  const size = info && typeof info.size === 'number' ? info.size : null;
  let file;
  if (size !== null && size > MAX_OPEN_BYTES) {
    file = unreadFile(native, path, size);
  } else {
    file = fileOverBytes(fileNameOf(path), await native.readFile(path));
  }
  // Lets the library remember where the book lives instead of copying it.
  file._nativePath = path;
  return file;
}

// A handed document that could not be read is told to the reader by the
// main script; the open book stays.
function tellUnreadable(win) {
  if (typeof win.refuseUnreadableFile === 'function') win.refuseUnreadableFile();
}

// Calls fn at once and answers its promise, turning a synchronous throw into
// a rejection.
const attempt = (fn) => new Promise((resolve) => resolve(fn()));

export function handleDragDrop(win, native, payload) {
  const body = win.document.body;
  const type = payload && payload.type;
  if (type === 'enter' || type === 'over') {
    body.classList.add('drag-over');
    return;
  }
  if (type === 'leave') {
    body.classList.remove('drag-over');
    return;
  }
  if (type !== 'drop') return;
  body.classList.remove('drag-over');
  const path = Array.isArray(payload.paths) ? payload.paths[0] : undefined;
  if (!path) return;
  fileAt(native, path).then(
    (file) => {
      if (typeof win.loadFile === 'function') win.loadFile(file);
      else console.error('window.loadFile not ready');
    },
    (err) => {
      console.error('drag-drop load failed:', err);
      tellUnreadable(win);
    },
  );
}

export function openWith(win, native, path) {
  if (!path) return;
  fileAt(native, path).then(
    (file) => {
      if (typeof win.loadFile === 'function') win.loadFile(file);
      else console.error('window.loadFile not ready for open-with');
    },
    (err) => {
      console.error('open-with load failed:', err);
      tellUnreadable(win);
    },
  );
}

// What the host sends before the main script has run (a document handed
// over at launch, a drop while the page loads) waits here, in the order it
// came, until the main script says it has run; after that each goes through
// at once. A second word from the main script changes nothing.
function readyQueue() {
  let waiting = [];
  const queue = (step) => {
    if (waiting) waiting.push(step);
    else step();
  };
  const pageReady = () => {
    if (!waiting) return;
    const steps = waiting;
    waiting = null;
    for (const step of steps) step();
  };
  return { queue, pageReady };
}

// Subscribes before the main script loads, so that nothing the host sends
// meanwhile is missed; answers the hook the main script calls when it has
// run.
export function subscribeIntake(win, native) {
  const { queue, pageReady } = readyQueue();
  attempt(() => native.listen('drag-drop', (event) => queue(() => handleDragDrop(win, native, event && event.payload))))
    .catch((err) => console.error('drag-drop listener failed:', err));

  attempt(() => native.listen('open-file', (event) => queue(() => openWith(win, native, event && event.payload))))
    .catch(() => {});
  // Asking switches the host to sending "open-file" events, so the page
  // subscribes first and asks second: no document falls between the two.
  attempt(() => native.invoke('take_pending_open_file')).then(
    (path) => { if (typeof path === 'string') queue(() => openWith(win, native, path)); },
    () => {},
  );
  return pageReady;
}
