// A recording script made the default PDF viewer and browser of a test
// profile (a .desktop entry in its XDG data folder and a mimeapps.list
// default), and what it was asked to open.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FAKE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fake-open.sh');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function installFakeDefaults(home) {
  mkdirSync(path.join(home, 'data', 'applications'), { recursive: true });
  writeFileSync(path.join(home, 'data', 'applications', 'norva-fake-open.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Fake opener', `Exec=${FAKE} %u`,
    'MimeType=application/pdf;x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;', '',
  ].join('\n'));
  writeFileSync(path.join(home, 'config', 'mimeapps.list'), [
    '[Default Applications]', 'application/pdf=norva-fake-open.desktop',
    'x-scheme-handler/http=norva-fake-open.desktop', 'x-scheme-handler/https=norva-fake-open.desktop',
    'x-scheme-handler/mailto=norva-fake-open.desktop', '',
  ].join('\n'));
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
