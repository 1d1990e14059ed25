// The real keyring for tests that keep secrets: the session's Secret Service
// when one already runs on the bus (the test command starts one), else a
// gnome-keyring-daemon of the test's own, unlocked, with its keyring in a
// folder of its own, so no keyring of the machine's user is touched. Asking
// the bus whether the service runs never starts one: a keyring started by
// D-Bus activation would ask in a prompt for a password no one can type.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function secretServiceRuns() {
  const r = spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8' });
  return /boolean true/.test(r.stdout);
}

// Answers a function that stops the daemon it started (nothing to stop
// when the session had one).
export async function ensureKeyring() {
  if (secretServiceRuns()) return async () => {};
  const home = mkdtempSync(path.join(os.tmpdir(), 'norva-keyring-'));
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, XDG_DATA_HOME: home }, stdio: ['pipe', 'ignore', 'ignore'],
  });
  daemon.stdin.end('norva-test');
  for (let i = 0; i < 100 && !secretServiceRuns(); i++) await sleep(100);
  if (!secretServiceRuns()) throw new Error('gnome-keyring-daemon did not start');
  return async () => {
    daemon.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  };
}

// The accounts of the items that a service keeps in the keyring.
export function keyringAccounts(service) {
  // secret-tool writes each item's attributes to stderr (and fails when there is none).
  const r = spawnSync('secret-tool', ['search', '--all', 'service', service], { encoding: 'utf8' });
  return (r.stdout + r.stderr).split('\n').filter((l) => l.startsWith('attribute.account = ')).map((l) => l.slice('attribute.account = '.length));
}
