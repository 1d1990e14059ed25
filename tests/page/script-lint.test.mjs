// The lint of the two classic scripts, each checked against the other beside
// it: a page function replaced on the window, a name the cloud-sync script
// reads that the main script no longer defines, and a cloud name that meets
// one of the main script's.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

async function lintPair(app, cloud) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'norva-lint-'));
  try {
    await fs.writeFile(path.join(dir, 'app.js'), app);
    await fs.writeFile(path.join(dir, 'cloudsync.js'), cloud);
    const eslint = new ESLint({
      cwd: dir,
      overrideConfigFile: path.join(ROOT, 'eslint.config.mjs'),
      // The markup's calls are the real page's, not these few lines'.
      overrideConfig: { files: ['**/app.js'], rules: { 'norva/called-by-name': 'off' } },
    });
    const results = await eslint.lintFiles([path.join(dir, 'app.js'), path.join(dir, 'cloudsync.js')]);
    return results.flatMap((r) => r.messages
      .filter((m) => m.ruleId && m.ruleId.startsWith('norva/'))
      .map((m) => `${path.basename(r.filePath)}: ${m.message}`));
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
}

const wrapped = (body) => `(function norvaCloudSync() {\n${body}\n})();\n`;

// what, main script, cloud-sync script, findings
const CASES = [
  ['a page function replaced on the window',
    'function prevPage() {}\nwindow.prevPage = function () { prevPage(); };\n', wrapped(''),
    ["app.js: 'window.prevPage' replaces the page function 'prevPage'; call a named step from it instead."]],
  ['a page function put on the window under its own name',
    'function loadFile() {}\nwindow.loadFile = loadFile;\n', wrapped(''), []],
  ['a main-script name the cloud script reads',
    'function buildNorvaBackup() {}\n', wrapped('buildNorvaBackup();'), []],
  ['that name renamed in the main script',
    'function buildBackup() {}\n/* exported buildBackup */\n', wrapped('buildNorvaBackup();'),
    ["app.js: 'buildNorvaBackup' is used by the cloud-sync script but the main script does not define it.",
      "cloudsync.js: 'buildNorvaBackup' is not defined here nor by the main script."]],
  ['the cloud script\'s own IS_NATIVE in its scope',
    'const IS_NATIVE = false;\n/* exported IS_NATIVE */\n', wrapped('const IS_NATIVE = true;\nwindow.norvaCloudSyncNow = () => IS_NATIVE;'), []],
  ['a cloud script outside its scope declaring IS_NATIVE',
    'const IS_NATIVE = false;\n/* exported IS_NATIVE */\n', 'const IS_NATIVE = true;\n/* exported IS_NATIVE */\n',
    ["cloudsync.js: 'IS_NATIVE' is declared by the main script too."]],
  ['a cloud entry point that is a main-script function',
    'function norvaCloudSyncNow() {}\n/* exported norvaCloudSyncNow */\n', wrapped('window.norvaCloudSyncNow = () => 1;'),
    ["cloudsync.js: 'window.norvaCloudSyncNow' collides with the main script's 'norvaCloudSyncNow'."]],
  ['a cloud name on the window that is no entry point',
    '', wrapped('window.connect = () => 1;'),
    ["cloudsync.js: 'window.connect' is not an entry point of the cloud-sync script."]],
];

for (const [what, app, cloud, findings] of CASES) {
  test(`lint: ${what}`, async () => {
    assert.deepEqual(await lintPair(app, cloud), findings);
  });
}
