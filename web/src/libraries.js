// The document libraries that are fetched when first used, each under the
// window name the classic scripts read it by. loadDocLibrary(name) answers
// the library: the one already published under that name, or the chunk
// imported now and then published. A failed import is tried again by the
// next call, so one bad moment does not leave a format unusable.

const IMPORTS = {
  ePub: () => import('epubjs').then((m) => m.default),
  mammoth: () => import('mammoth').then((m) => m.default),
  jspdf: () => import('jspdf').then((m) => ({ jsPDF: m.jsPDF })),
};

export function makeLibraryLoader(win) {
  const pending = new Map();
  return function loadDocLibrary(name) {
    if (!Object.hasOwn(IMPORTS, name)) return Promise.reject(new Error(`No document library named ${name}`));
    if (win[name]) return Promise.resolve(win[name]);
    if (!pending.has(name)) {
      const loading = IMPORTS[name]().then((lib) => {
        if (!win[name]) win[name] = lib;
        return win[name];
      });
      loading.catch(() => pending.delete(name));
      pending.set(name, loading);
    }
    return pending.get(name);
  };
}
