// Lints the page as the browser runs it: the joined classic scripts (one
// scope of globals, where a second `function f` silently replaces the first
// and a second `const x` stops the whole script) and the bridge module
// sources. scripts/test-suites.sh passes the joined files of the build folder.
//
// The names of modules not built yet are the one `/* global */` list in
// web/app/shell/25-calls.js; the page calls them through callByName.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import globals from 'globals';

const ROOT = path.dirname(fileURLToPath(import.meta.url));

// Calls whose string argument names a page function: callByName(tag, name),
// the menu rows' menuAction(name) / menuSetting(name), and the dispatcher's
// table of loaders.
const NAME_ARGUMENT = { callByName: 1, menuAction: 0, menuSetting: 0 };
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

const rules = {
  'no-undef': 'error',
  'no-redeclare': 'error',
  'no-unused-vars': ['error', { vars: 'all', args: 'none', caughtErrors: 'none' }],
};

export default [
  js.configs.recommended,
  {
    files: ['**/app.js', '**/cloudsync.js'],
    languageOptions: { sourceType: 'script', ecmaVersion: 2022, globals: { ...globals.browser } },
    plugins: { norva: { rules: { 'called-by-name': calledByName } } },
    rules: { ...rules, 'norva/called-by-name': 'error' },
  },
  {
    files: ['**/app.js'],
    rules: { 'norva/called-by-name': ['error', { html: 'web/index.html' }] },
  },
  {
    files: ['web/src/**/*.js'],
    languageOptions: { sourceType: 'module', ecmaVersion: 2022, globals: { ...globals.browser } },
    rules,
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
