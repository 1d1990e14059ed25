// The PDF engine is WebAssembly. Its glue looks for the .wasm file next to
// its own chunk, whose name carries a hash; the build puts the file at the
// root of the page instead, so its address is fixed and always the page's own
// origin (the host serves it from its embedded assets).
globalThis.$libmupdf_wasm_Module = { locateFile: (name) => '/' + name };

// Imported dynamically: a static import would take the whole page down with
// it when the engine cannot load, and the page must still start without it.
// Answers the engine, or null when it could not load.
export function loadPdfEngine() {
  return import('mupdf').then(
    (engine) => engine,
    (err) => {
      console.error('mupdf failed to load:', err);
      return null;
    },
  );
}
