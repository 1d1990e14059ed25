// Lints the page as the browser runs it: the joined classic scripts (one
// scope of globals, where a second `function f` silently replaces the first
// and a second `const x` stops the whole script) and the bridge module
// sources; and the Node side: the tests, their fakes and fixture makers, the
// benchmarks, the build scripts, tools/ and this file. scripts/test-suites.sh
// passes the joined files of the build folder, where each of the two scripts
// is checked against the other beside it, and NORVA_WEB_DIR names that
// folder for the tests' lint, which reads the page's names from it.
//
// The names of modules not built yet are the one `/* global */` list in
// web/app/shell/25-calls.js; the page calls them through callByName.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import { Linter } from 'eslint';
import globals from 'globals';
import { CLOUD_ENTRY_POINTS } from './scripts/build-web.mjs';

const ROOT = path.dirname(fileURLToPath(import.meta.url));

// Calls whose string argument names a page function: callByName(tag, name),
// inPage(name), the menu rows' menuAction(name) / menuSetting(name), and the
// dispatcher's table of loaders.
const NAME_ARGUMENT = { callByName: 1, inPage: 0, menuAction: 0, menuSetting: 0 };
const NAME_TABLES = ['LOADER_NAMES'];

// What index.html's inline handlers call: the function a handler starts with
// and the names it hands to the calls above.
function htmlCalls(file) {
  const html = fs.readFileSync(file, 'utf8');
  const names = new Set();
  for (const [, code] of html.matchAll(/\son[a-z]+="([^"]*)"/g)) {
    const head = /^\s*([A-Za-z_$][\w$]*)\s*\(/.exec(code);
    if (!head) continue;
    names.add(head[1]);
    const at = NAME_ARGUMENT[head[1]];
    if (at === undefined) continue;
    const args = [...code.matchAll(/'([^']*)'/g)].map((m) => m[1]);
    if (args[at]) names.add(args[at]);
  }
  return [...names];
}

// A name called by its string is a use of that name, and a name that
// nothing defines or lists as pending is a typo that would silently do
// nothing. Marked on the way down: no-unused-vars counts at the end.
const calledByName = {
  meta: { type: 'problem', schema: [{ type: 'object', properties: { html: { type: 'string' } } }] },
  create(context) {
    const { sourceCode } = context;
    const use = (name, node) => {
      if (typeof name !== 'string' || !name) return;
      if (!sourceCode.markVariableAsUsed(name, node)) {
        context.report({ node, message: `'${name}' is called by name but neither defined nor listed as pending.` });
      }
    };
    return {
      CallExpression(node) {
        const at = node.callee.type === 'Identifier' ? NAME_ARGUMENT[node.callee.name] : undefined;
        const arg = at === undefined ? null : node.arguments[at];
        if (arg && arg.type === 'Literal') use(arg.value, arg);
      },
      VariableDeclarator(node) {
        if (node.id.type !== 'Identifier' || !NAME_TABLES.includes(node.id.name)) return;
        if (!node.init || node.init.type !== 'ObjectExpression') return;
        for (const p of node.init.properties) if (p.value && p.value.type === 'Literal') use(p.value.value, p.value);
      },
      Program(node) {
        const html = context.options[0] && context.options[0].html;
        if (html) for (const name of htmlCalls(path.resolve(ROOT, html))) use(name, node);
      },
    };
  },
};

// The names a test's page code may use: what the joined scripts declare at
// their top level, what the page's modules and the tests' init scripts put
// on `window`, and the shell's command call that the desktop harness puts in
// scope of every function it runs in norva. Read from the build, so a renamed
// page function breaks the test that still calls the old name here, at lint.
const PAGE_SCRIPTS = ['app.js', 'cloudsync.js'];
const HARNESS_NAMES = ['invoke'];

// The script's own top-level names, read as the cloud-script checks read them.
function topLevelNames(file) {
  const scope = scriptScope(file);
  return scope ? [...scope.declared] : [];
}

function jsFiles(dir, ext) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true })
    .filter((f) => f.endsWith(ext))
    .map((f) => path.join(dir, f));
}

// `window.name = …` (not `==`): a name the page or a test's init script sets.
function windowNames(files) {
  const names = new Set();
  for (const file of files) {
    for (const [, name] of fs.readFileSync(file, 'utf8').matchAll(/\b(?:window|win)\.([A-Za-z_$][\w$]*)\s*=(?!=)/g)) {
      names.add(name);
    }
  }
  return names;
}

let pageNames = null;
function pageNamesOf(buildWeb) {
  if (pageNames) return pageNames;
  const scripts = PAGE_SCRIPTS.map((f) => path.resolve(ROOT, buildWeb, f));
  const missing = scripts.find((f) => !fs.existsSync(f));
  if (missing) throw new Error(`${missing} is missing: build the page first (cmake --build build)`);
  pageNames = new Set([
    ...Object.keys(globals.browser),
    ...scripts.flatMap(topLevelNames),
    ...windowNames([...jsFiles(path.join(ROOT, 'web'), '.js'), ...jsFiles(path.join(ROOT, 'tests'), '.mjs'),
      ...jsFiles(path.join(ROOT, 'bench'), '.mjs')]),
    ...HARNESS_NAMES,
    // The cloud-sync script puts them on the window inside the host.
    ...CLOUD_ENTRY_POINTS,
  ]);
  return pageNames;
}

// no-undef for Node files that hand functions to a page (page.evaluate,
// addInitScript, waitForFunction, the desktop harness's run and waitFor):
// such a function runs in the page, so inside it a page name is a use, not a
// typo. A function runs there when it is passed as an argument, itself or by
// the name it is bound to; when its source is sent (`fn.toString()`, a
// template's `${fn}`); when it is exported for another test file to pass;
// and when such a function calls it. Everywhere else only Node's globals and
// the file's own names count, and a name that nothing defines is reported
// wherever it stands.
const FUNCTIONS = new Set(['FunctionExpression', 'ArrowFunctionExpression', 'FunctionDeclaration']);
const isArgument = (node) => !!node.parent &&
  (node.parent.type === 'CallExpression' || node.parent.type === 'NewExpression') && node.parent.arguments.includes(node);
const isSource = (node) => node.parent.type === 'TemplateLiteral' ||
  (node.parent.type === 'MemberExpression' && node.parent.object === node && !node.parent.computed &&
   node.parent.property.name === 'toString');

// `seen` keeps two helpers that call each other from going round for ever.
function runsInPage(fn, sourceCode, seen = new Set()) {
  if (seen.has(fn)) return false;
  seen.add(fn);
  if (isArgument(fn)) return true;
  const binding = fn.type === 'FunctionDeclaration' ? fn
    : fn.parent.type === 'VariableDeclarator' && fn.parent.init === fn ? fn.parent : null;
  if (!binding) return false;
  if (binding.parent.type === 'ExportNamedDeclaration' ||
      (binding.parent.parent && binding.parent.parent.type === 'ExportNamedDeclaration')) return true;
  return sourceCode.getDeclaredVariables(binding).some((v) => v.references.some((r) =>
    isArgument(r.identifier) || isSource(r.identifier) || inPageFunction(r.identifier, sourceCode, seen)));
}

function inPageFunction(node, sourceCode, seen = new Set()) {
  for (let n = node.parent; n; n = n.parent) if (FUNCTIONS.has(n.type) && runsInPage(n, sourceCode, seen)) return true;
  return false;
}

const knownNames = {
  meta: { type: 'problem', schema: [{ type: 'object', properties: { build: { type: 'string' } } }] },
  create(context) {
    const build = (context.options[0] && context.options[0].build) || 'build/web';
    return {
      'Program:exit'(node) {
        const page = pageNamesOf(build);
        for (const ref of context.sourceCode.getScope(node).through) {
          const id = ref.identifier;
          // As no-undef: `typeof name` is how a script asks whether it exists.
          if (id.parent.type === 'UnaryExpression' && id.parent.operator === 'typeof') continue;
          if (page.has(id.name)) {
            if (inPageFunction(id, context.sourceCode)) continue;
            context.report({ node: id, message: `'${id.name}' is a name of the page, used outside a function that runs there.` });
          } else {
            context.report({ node: id, message: `'${id.name}' is not defined, in Node or in the page.` });
          }
        }
      },
    };
  },
};

// The main and cloud-sync scripts run side by side in one page, but ESLint
// sees one file at a time: each learns the other's top-level names from the
// file beside it in the build folder: the names a script declares at its
// top level, and those it reads from outside itself (the browser's aside).
const scriptScopes = new Map();
function scriptScope(file) {
  let stat;
  try {
    stat = fs.statSync(file);
  } catch {
    return null;
  }
  const known = scriptScopes.get(file);
  if (known && known.mtimeMs === stat.mtimeMs) return known.scope;
  const scope = { declared: new Set(), uses: new Set() };
  const collect = {
    create: (context) => ({
      'Program:exit'(node) {
        const global = context.sourceCode.getScope(node);
        for (const v of global.variables) if (v.defs.length) scope.declared.add(v.name);
        for (const ref of global.through) scope.uses.add(ref.identifier.name);
      },
    }),
  };
  new Linter({ configType: 'flat' }).verify(fs.readFileSync(file, 'utf8'), [{
    languageOptions: { sourceType: 'script', ecmaVersion: 2022, globals: { ...globals.browser } },
    plugins: { collect: { rules: { scope: collect } } },
    rules: { 'collect/scope': 'error' },
  }], { filename: path.basename(file) });
  scriptScopes.set(file, { mtimeMs: stat.mtimeMs, scope });
  return scope;
}
const besides = (context, name) => scriptScope(path.join(path.dirname(context.physicalFilename), name));

// The name `window.<name> = …` or `window['<name>'] = …` assigns, else null.
function windowMember(node) {
  if (node.type !== 'MemberExpression' || node.object.type !== 'Identifier' || node.object.name !== 'window') return null;
  if (!node.computed && node.property.type === 'Identifier') return node.property.name;
  if (node.computed && node.property.type === 'Literal' && typeof node.property.value === 'string') return node.property.value;
  return null;
}

// A page function put back on the window under its own name changes
// nothing; any other value replaces it for every caller, behind the back of
// the code that defines it. A module that extends a function adds a named
// step that the function calls instead.
const noWindowReassign = {
  meta: { type: 'problem', schema: [] },
  create(context) {
    const { sourceCode } = context;
    return {
      AssignmentExpression(node) {
        const name = windowMember(node.left);
        if (!name) return;
        const variable = sourceCode.scopeManager.globalScope.set.get(name);
        if (!variable || !variable.defs.some((d) => d.type === 'FunctionName')) return;
        if (variable.references.some((r) => r.identifier === node.right)) return;
        context.report({ node, message: `'window.${name}' replaces the page function '${name}'; call a named step from it instead.` });
      },
    };
  },
};

// The main script: the names the cloud-sync script beside it reads from it
// are uses, and one the main script does not define (a rename) breaks the
// cloud script.
const cloudUses = {
  meta: { type: 'problem', schema: [{ type: 'object', properties: { cloud: { type: 'string' } } }] },
  create(context) {
    return {
      Program(node) {
        const cloud = besides(context, context.options[0].cloud);
        if (!cloud) return;
        const own = context.sourceCode.getScope(node);
        for (const name of cloud.uses) {
          const variable = own.set.get(name);
          if (variable && variable.defs.length) context.sourceCode.markVariableAsUsed(name, node);
          else context.report({ node, message: `'${name}' is used by the cloud-sync script but the main script does not define it.` });
        }
      },
    };
  },
};

// Stored data is declared once (web/app/shell/15-stored.js): a "norva_" key
// spelled anywhere else is a second owner of it. In the joined scripts each
// file starts behind a "// --- <path>" banner, which says whose code a
// literal is. The bridge's settings mirror copies the whole namespace before
// the main script exists, so it may spell the bare prefix, and the prefixes
// of the families it must leave out of that copy.
const STORED_FILE = 'web/app/shell/15-stored.js';
const STORED_PREFIX = 'norva_';
const NAMESPACE_FILES = ['web/src/settings.js'];
const LEFT_OUT_PREFIXES = ['norva_ft_'];

const storedKeys = {
  meta: { type: 'problem', schema: [] },
  create(context) {
    const { sourceCode } = context;
    const own = path.relative(ROOT, context.filename).split(path.sep).join('/');
    const starts = sourceCode.getAllComments()
      .map((c) => [c.range[0], c.type === 'Line' ? /^ --- (web\/\S+)$/.exec(c.value) : null])
      .filter(([, m]) => m)
      .map(([at, m]) => [at, m[1]]);
    const fileAt = (pos) => {
      let file = own;
      for (const [at, name] of starts) {
        if (at > pos) break;
        file = name;
      }
      return file;
    };
    const check = (node, text) => {
      if (typeof text !== 'string' || !text.startsWith(STORED_PREFIX)) return;
      const file = fileAt(node.range[0]);
      if (file === STORED_FILE || ((text === STORED_PREFIX || LEFT_OUT_PREFIXES.includes(text)) && NAMESPACE_FILES.includes(file))) return;
      context.report({ node, message: `'${text}' spells a stored key outside ${STORED_FILE}: use its row there.` });
    };
    return {
      Literal(node) { check(node, node.value); },
      TemplateLiteral(node) { check(node, node.quasis[0].value.cooked); },
    };
  },
};

// The cloud-sync script: what it reads from outside itself is the browser's
// or the main script's; it declares nothing the main script declares, and
// it puts on the window only its entry points.
const cloudScope = {
  meta: { type: 'problem', schema: [{ type: 'object', properties: { main: { type: 'string' } } }] },
  create(context) {
    const { sourceCode } = context;
    let main;
    return {
      Program(node) {
        main = besides(context, context.options[0].main) ?? { declared: new Set() };
        const global = sourceCode.getScope(node);
        for (const v of global.variables) {
          if (v.defs.length && main.declared.has(v.name)) {
            context.report({ node: v.identifiers[0], message: `'${v.name}' is declared by the main script too.` });
          }
        }
        for (const ref of global.through) {
          const id = ref.identifier;
          if (id.parent.type === 'UnaryExpression' && id.parent.operator === 'typeof') continue;
          if (!main.declared.has(id.name)) context.report({ node: id, message: `'${id.name}' is not defined here nor by the main script.` });
        }
      },
      AssignmentExpression(node) {
        const name = windowMember(node.left);
        if (!name) return;
        if (main.declared.has(name)) context.report({ node, message: `'window.${name}' collides with the main script's '${name}'.` });
        else if (!CLOUD_ENTRY_POINTS.includes(name)) context.report({ node, message: `'window.${name}' is not an entry point of the cloud-sync script.` });
      },
    };
  },
};

const rules = {
  'no-undef': 'error',
  'no-redeclare': 'error',
  'no-unused-vars': ['error', { vars: 'all', args: 'none', caughtErrors: 'none' }],
};

const norva = {
  rules: {
    'called-by-name': calledByName, 'no-window-reassign': noWindowReassign, 'cloud-uses': cloudUses, 'cloud-scope': cloudScope,
    'stored-keys': storedKeys, 'known-names': knownNames,
  },
};

export default [
  js.configs.recommended,
  {
    files: ['**/app.js', '**/cloudsync.js'],
    languageOptions: { sourceType: 'script', ecmaVersion: 2022, globals: { ...globals.browser } },
    plugins: { norva },
    rules: { ...rules, 'norva/called-by-name': 'error', 'norva/stored-keys': 'error' },
  },
  {
    files: ['**/app.js'],
    rules: {
      'norva/called-by-name': ['error', { html: 'web/index.html' }],
      'norva/no-window-reassign': 'error',
      'norva/cloud-uses': ['error', { cloud: 'cloudsync.js' }],
    },
  },
  {
    // What the cloud script reads is checked against the main script, which
    // no-undef does not know.
    files: ['**/cloudsync.js'],
    rules: { 'no-undef': 'off', 'norva/cloud-scope': ['error', { main: 'app.js' }] },
  },
  {
    files: ['web/src/**/*.js'],
    languageOptions: { sourceType: 'module', ecmaVersion: 2022, globals: { ...globals.browser } },
    plugins: { norva },
    rules: { ...rules, 'norva/stored-keys': 'error' },
  },
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs', 'scripts/**/*.mjs', 'tools/**/*.mjs', 'eslint.config.mjs'],
    languageOptions: { sourceType: 'module', ecmaVersion: 2024, globals: { ...globals.node } },
    plugins: { norva },
    rules: {
      ...rules,
      'no-undef': 'off',
      'norva/known-names': ['error', { build: process.env.NORVA_WEB_DIR || 'build/web' }],
    },
  },
  {
    // The shell's page interface and relay: classic scripts the host compiles
    // in and injects at document start, each in its own closure (not joined
    // into /app.js, so the page's names are not theirs).
    files: ['web/shell/**/*.js'],
    languageOptions: { sourceType: 'script', ecmaVersion: 2022, globals: { ...globals.browser } },
    rules,
  },
];
