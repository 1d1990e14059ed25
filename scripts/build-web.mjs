#!/usr/bin/env node
// Builds the web page that the host embeds: node scripts/build-web.mjs <outdir>
//
// <outdir> is emptied and receives:
//   index.html    the page skeleton, with module preloads for the bundle's chunks
//   norva.css     web/styles/*.css joined in name order (one style sheet)
//   app.js        web/app/<folder>/*.js joined in a fixed order (classic script)
//   cloudsync.js  web/cloudsync/*.js joined into one function scope (classic
//                 script) that puts only its entry points on the window
//   bundle.js     the module entry, bundled by esbuild, with chunks/ and assets
//   mupdf-wasm.wasm  the PDF engine, which the bundle fetches from this address
//   fonts/        the bundled web fonts and fonts.css, and in fonts/pdf the
//                 Unicode faces the page's PDF files embed
//   readium/      the ReadiumCSS style sheets EPUB sections link
//
// Any error ends the build with a non-zero exit status.

import { build } from 'esbuild';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const WEB = path.join(ROOT, 'web');

// The main script is one scope of globals, so later subsystems may call what
// earlier ones define at load time: this order is part of the program.
export const APP_FOLDERS = [
  'shell', 'reader', 'library', 'annotations', 'sessions',
  'analysis', 'readaloud', 'output', 'discovery',
];

// The faces the style sheet uses. Only the latin and latin-ext subsets are
// shipped; other scripts fall back to the generic families.
export const FONT_FACES = [
  { pkg: 'lora', family: 'Lora', faces: [[400, 'normal'], [500, 'normal'], [600, 'normal'], [400, 'italic'], [500, 'italic']] },
  { pkg: 'ibm-plex-sans', family: 'IBM Plex Sans', faces: [[300, 'normal'], [400, 'normal'], [500, 'normal']] },
  { pkg: 'ibm-plex-mono', family: 'IBM Plex Mono', faces: [[400, 'normal'], [500, 'normal']] },
];
const FONT_SUBSETS = ['latin', 'latin-ext'];

async function listFiles(dir, ext) {
  let names;
  try {
    names = await fs.readdir(dir, { withFileTypes: true });
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  return names
    .filter((d) => d.isFile() && d.name.endsWith(ext))
    .map((d) => d.name)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}
const listJs = (dir) => listFiles(dir, '.js');

// Joins files into one text, each behind a comment naming its source.
async function joinFiles(files, banner) {
  const parts = [];
  for (const file of files) {
    const rel = path.relative(ROOT, file).split(path.sep).join('/');
    let text = await fs.readFile(file, 'utf8');
    if (!text.endsWith('\n')) text += '\n';
    parts.push(`${banner(rel)}\n${text}`);
  }
  return parts.join('');
}
const joinScripts = (files) => joinFiles(files, (rel) => `// --- ${rel}`);
const joinStyles = (files) => joinFiles(files, (rel) => `/* --- ${rel} */`);

// The window entry points of the cloud-sync script, the only names it shares
// with the page: the backup dialog, the end of a reading session and the
// cloud panel's buttons call them.
export const CLOUD_ENTRY_POINTS = [
  'norvaCloudConnect', 'norvaCloudDisconnect', 'norvaCloudSyncNow', 'norvaCloudScheduleSync', 'norvaCloudRefreshUI',
];

// The cloud-sync script keeps its own names (its host test, its accessors,
// its provider table) in a scope of its own: beside the main script's one
// scope of globals a second `const IS_NATIVE` would stop the whole script.
// Of the entry points, those its files declare at the top level are put on
// the window at the end of the scope, so a file that returns early (outside
// the host) defines nothing.
export async function cloudSyncScript(files) {
  const body = await joinScripts(files);
  const declared = CLOUD_ENTRY_POINTS.filter((name) =>
    new RegExp(`^(?:(?:async\\s+)?function\\*?|const|let|var|class)\\s+${name}\\b`, 'm').test(body));
  const exposed = declared.map((name) => `window.${name} = ${name};\n`).join('');
  return `(function norvaCloudSync() {\n${body}${exposed}})();\n`;
}

async function appScriptFiles() {
  const appDir = path.join(WEB, 'app');
  const present = await fs.readdir(appDir, { withFileTypes: true }).catch((err) => {
    if (err.code === 'ENOENT') return [];
    throw err;
  });
  // A folder outside the fixed order would silently vanish from the page.
  const unknown = present.filter((d) => d.isDirectory() && !APP_FOLDERS.includes(d.name));
  if (unknown.length) {
    throw new Error(`web/app/${unknown[0].name}: folder is not in the script order (${APP_FOLDERS.join(', ')})`);
  }
  const files = [];
  for (const folder of APP_FOLDERS) {
    const names = await listJs(path.join(appDir, folder));
    if (names) files.push(...names.map((n) => path.join(appDir, folder, n)));
  }
  return files;
}

// The style sheet is one file in the page but one partial per topic here,
// joined in name order like the scripts (a later rule wins over an earlier).
async function styleFiles() {
  const names = await listFiles(path.join(WEB, 'styles'), '.css');
  if (!names || !names.length) throw new Error('web/styles: no style sheets');
  return names.map((n) => path.join(WEB, 'styles', n));
}

async function bundleModule(outdir) {
  const result = await build({
    absWorkingDir: ROOT,
    entryPoints: { bundle: path.join(WEB, 'src', 'main.js') },
    outdir,
    bundle: true,
    format: 'esm',
    target: 'es2020',
    // The PDF engine initialises with a top-level await; both web views the
    // page runs in support it.
    supported: { 'top-level-await': true },
    platform: 'browser',
    // Libraries that also run under node reach for node: modules only on that
    // path; the page never takes it.
    external: ['node:*', 'module'],
    minify: true,
    splitting: true,
    sourcemap: false,
    chunkNames: 'chunks/[name]-[hash]',
    assetNames: '[name]-[hash]',
    publicPath: '/',
    loader: { '.wasm': 'file' },
    metafile: true,
    // esbuild prints its own warnings and errors, with their source lines.
    logLevel: 'warning',
  });
  return result.metafile;
}

// The engine's glue is told to fetch its WebAssembly from the page root (see
// web/src/pdf-engine.js), so the file keeps its own name there.
const PDF_ENGINE_WASM = path.join(ROOT, 'node_modules', 'mupdf', 'dist', 'mupdf-wasm.wasm');
const PDF_ENGINE_ENTRY = 'node_modules/mupdf/dist/mupdf.js';

// Chunks the entry imports statically are needed at once; preloading them
// lets the web view fetch them alongside the bundle instead of after it. The
// page also waits for the PDF engine before anything else starts, so its
// chunk, imported dynamically, is fetched early as well.
async function chunkPreloads(metafile, outdir) {
  const url = (file) => '/' + path.relative(outdir, path.resolve(ROOT, file)).split(path.sep).join('/');
  const outputs = Object.entries(metafile.outputs);
  const entry = outputs.find(([, o]) => o.entryPoint && path.basename(o.entryPoint) === 'main.js');
  if (!entry) throw new Error('esbuild produced no output for web/src/main.js');
  // esbuild names entry points by their real path, which differs from the
  // one written here when node_modules is a symbolic link.
  const engineEntry = await fs.realpath(path.resolve(ROOT, PDF_ENGINE_ENTRY));
  const isEngine = (o) => o.entryPoint && path.resolve(ROOT, o.entryPoint) === engineEntry;
  const engine = outputs.find(([, o]) => isEngine(o));
  if (!engine) throw new Error(`esbuild produced no chunk for ${PDF_ENGINE_ENTRY}`);
  const modules = entry[1].imports
    .filter((i) => i.kind === 'import-statement' && !i.external)
    .map((i) => url(i.path));
  return [...modules, url(engine[0])];
}

async function writeIndex(outdir, preloads) {
  const html = await fs.readFile(path.join(WEB, 'index.html'), 'utf8');
  const tag = '<script type="module" src="/bundle.js"></script>';
  if (!html.includes(tag)) throw new Error(`web/index.html: missing ${tag}`);
  const links = preloads.map((href) => `\n<link rel="modulepreload" href="${href}">`).join('');
  await fs.writeFile(path.join(outdir, 'index.html'), html.replace(tag, tag + links));
}

// Reads the @font-face rules of a fontsource style sheet, keyed by the woff2
// file name they point at.
function parseFontFaces(css) {
  const faces = new Map();
  for (const block of css.matchAll(/@font-face\s*\{([^}]*)\}/g)) {
    const body = block[1];
    const file = /url\(\.\/files\/([^)]+\.woff2)\)/.exec(body);
    const range = /unicode-range:\s*([^;]+);/.exec(body);
    if (file && range) faces.set(file[1], range[1].trim());
  }
  return faces;
}

// The reader's base style sheets for EPUB sections, served from the page's
// own origin (a section's policy admits no other), with their licence.
const READIUM_CSS_DIR = path.join(ROOT, 'node_modules', '@readium', 'css');
const READIUM_CSS_FILES = ['ReadiumCSS-before.css', 'ReadiumCSS-default.css', 'ReadiumCSS-after.css'];

async function copyReadiumCss(outdir) {
  const out = path.join(outdir, 'readium');
  await fs.mkdir(out, { recursive: true });
  for (const name of READIUM_CSS_FILES) {
    await fs.copyFile(path.join(READIUM_CSS_DIR, 'css', 'dist', name), path.join(out, name));
  }
  await fs.copyFile(path.join(READIUM_CSS_DIR, 'LICENSE'), path.join(out, 'LICENSE-readium-css.txt'));
}

async function buildFonts(outdir) {
  const fontsOut = path.join(outdir, 'fonts');
  await fs.mkdir(fontsOut, { recursive: true });
  const rules = [];
  for (const { pkg, family, faces } of FONT_FACES) {
    const pkgDir = path.join(ROOT, 'node_modules', '@fontsource', pkg);
    for (const [weight, style] of faces) {
      // "400.css" / "400-italic.css" carry every subset with its range.
      const sheet = path.join(pkgDir, `${weight}${style === 'italic' ? '-italic' : ''}.css`);
      const ranges = parseFontFaces(await fs.readFile(sheet, 'utf8'));
      for (const subset of FONT_SUBSETS) {
        const file = `${pkg}-${subset}-${weight}-${style}.woff2`;
        const range = ranges.get(file);
        if (!range) throw new Error(`${path.relative(ROOT, sheet)}: no ${subset} face ${file}`);
        await fs.copyFile(path.join(pkgDir, 'files', file), path.join(fontsOut, file));
        rules.push(
          `/* ${file} */\n@font-face {\n  font-family: '${family}';\n  font-style: ${style};\n  font-weight: ${weight};\n` +
          `  font-display: swap;\n  src: url(./${file}) format('woff2');\n  unicode-range: ${range};\n}\n`,
        );
      }
    }
    // The fonts are under the SIL Open Font License, which travels with them.
    await fs.copyFile(path.join(pkgDir, 'LICENSE'), path.join(fontsOut, `LICENSE-${pkg}.txt`));
  }
  await fs.writeFile(path.join(fontsOut, 'fonts.css'), rules.join('\n'));
}

// The faces the page embeds in the PDF files it writes (the print copy and
// the reports): the PDF library's own standard fonts know Western European
// letters only. DejaVu Sans covers Latin, Greek, Cyrillic and Arabic; it
// comes from Debian's fonts-dejavu-core (scripts/packages.txt).
export const PDF_FONT_DIR = process.env.NORVA_PDF_FONT_DIR || '/usr/share/fonts/truetype/dejavu';
export const PDF_FONT_FILES = ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf', 'DejaVuSans-Oblique.ttf'];

async function copyPdfFonts(outdir) {
  const out = path.join(outdir, 'fonts', 'pdf');
  await fs.mkdir(out, { recursive: true });
  for (const name of PDF_FONT_FILES) {
    await fs.copyFile(path.join(PDF_FONT_DIR, name), path.join(out, name)).catch((err) => {
      throw new Error(`${path.join(PDF_FONT_DIR, name)}: ${err.code || err.message} (install fonts-dejavu-core)`);
    });
  }
  // Their licence asks for its notice to travel with them.
  const notice = '/usr/share/doc/fonts-dejavu-core/copyright';
  await fs.copyFile(notice, path.join(out, 'LICENSE-dejavu.txt')).catch(() => {});
}

export async function buildWeb(outdirArg) {
  if (!outdirArg) throw new Error('usage: node scripts/build-web.mjs <outdir>');
  const outdir = path.resolve(outdirArg);
  // The out folder is wiped; never let a slip wipe the sources.
  const holdsSources = [path.parse(outdir).root, ROOT, WEB].some((g) => outdir === g || g.startsWith(outdir + path.sep));
  if (holdsSources || outdir.startsWith(WEB + path.sep)) {
    throw new Error(`refusing to use ${outdir} as the output folder`);
  }
  await fs.rm(outdir, { recursive: true, force: true });
  await fs.mkdir(outdir, { recursive: true });

  const cloudNames = (await listJs(path.join(WEB, 'cloudsync'))) ?? [];
  const [metafile] = await Promise.all([
    bundleModule(outdir),
    styleFiles().then(joinStyles).then((css) => fs.writeFile(path.join(outdir, 'norva.css'), css)),
    appScriptFiles().then(joinScripts).then((js) => fs.writeFile(path.join(outdir, 'app.js'), js)),
    cloudSyncScript(cloudNames.map((n) => path.join(WEB, 'cloudsync', n)))
      .then((js) => fs.writeFile(path.join(outdir, 'cloudsync.js'), js)),
    buildFonts(outdir).then(() => copyPdfFonts(outdir)),
    copyReadiumCss(outdir),
    fs.copyFile(PDF_ENGINE_WASM, path.join(outdir, path.basename(PDF_ENGINE_WASM))),
  ]);
  await writeIndex(outdir, await chunkPreloads(metafile, outdir));
  return outdir;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const started = Date.now();
  buildWeb(process.argv[2]).then(
    (outdir) => console.log(`web page built in ${outdir} (${Date.now() - started} ms)`),
    (err) => {
      console.error(`build-web: ${err && err.message ? err.message : err}`);
      process.exit(1);
    },
  );
}
