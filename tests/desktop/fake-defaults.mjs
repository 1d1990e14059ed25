// A recording script made the default PDF viewer and browser of a test
// profile (a .desktop entry in its XDG data folder and a mimeapps.list
// default), and what it was asked to open; or a browser that follows links.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FAKE = path.join(HERE, 'fake-open.sh');
const BROWSER = path.join(HERE, 'fake-browser.sh');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Makes `exec` the default application of a profile for these MIME types.
function installDefaultApp(home, id, name, exec, types) {
  mkdirSync(path.join(home, 'data', 'applications'), { recursive: true });
  writeFileSync(path.join(home, 'data', 'applications', id + '.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=' + name, `Exec=${exec} %u`, 'MimeType=' + types.join(';') + ';', '',
  ].join('\n'));
  writeFileSync(path.join(home, 'config', 'mimeapps.list'), [
    '[Default Applications]', ...types.map((t) => `${t}=${id}.desktop`), '',
  ].join('\n'));
}

export function installFakeDefaults(home) {
  installDefaultApp(home, 'norva-fake-open', 'Fake opener', FAKE,
    ['application/pdf', 'x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto']);
}

// A browser that follows the consent address of an account link to Norva's
// loopback receiver, as one whose user agreed would (fake-browser.sh).
export function installFakeBrowser(home) {
  installDefaultApp(home, 'norva-fake-browser', 'Fake browser', BROWSER, ['x-scheme-handler/http', 'x-scheme-handler/https']);
}

// The items opened so far, once there are `count` of them (or after 10 s).
export async function opened(home, count) {
  const log = path.join(home, 'opened.log');
  for (let i = 0; i < 100; i++) {
    if (existsSync(log)) {
      const lines = readFileSync(log, 'utf8').split('\n').filter(Boolean);
      if (lines.length >= count) return lines;
    }
    await sleep(100);
  }
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
}

export const asPath = (item) => (item.startsWith('file://') ? fileURLToPath(item) : item);
