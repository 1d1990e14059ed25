// Read aloud in the real WebKit view, heard through a sound server of the
// test's own: a PulseAudio null sink whose monitor is recorded and measured.
// Without any sound server the engine ends every utterance at once, which the
// player must report instead of walking through the page.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { freshProfile, profileEnv, startNorva } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const RATE = 16000;

// A page of plain sentences, several chunks long.
const BOOK = 'The Quiet Harbour\n\n' + Array.from({ length: 12 }, (_, i) =>
  `The boats came back to the harbour at dusk on day ${i + 1}, and the keeper counted every one of them.`).join(' ');

// The server runs in the profile's own runtime folder, where the web view
// looks for it, and only for this test.
async function startSoundServer(home) {
  const env = profileEnv(home);
  const proc = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
    '--load=module-null-sink sink_name=norva_test', '--load=module-native-protocol-unix'], { env, stdio: 'ignore' });
  const socket = path.join(env.XDG_RUNTIME_DIR, 'pulse', 'native');
  for (let i = 0; i < 100 && !existsSync(socket); i++) await sleep(100);
  if (!existsSync(socket)) {
    proc.kill('SIGKILL');
    throw new Error('the sound server did not start');
  }
  return {
    env,
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve();
      proc.once('exit', resolve);
      proc.kill('SIGTERM');
    }),
  };
}

// Records ms of the sink's monitor (counted in samples, not on the clock, so
// a slow start of the recorder shortens nothing) and answers the peak and RMS
// amplitude (0..1) of what was heard, as sox measures them.
async function record(sound, home, name, ms) {
  const file = path.join(home, name + '.raw');
  const want = Math.round(RATE * 2 * (ms / 1000));
  const rec = spawn('parec', ['-d', 'norva_test.monitor', '--format=s16le', `--rate=${RATE}`, '--channels=1',
    '--latency-msec=50', file], { env: sound.env, stdio: 'ignore' });
  const size = () => (existsSync(file) ? statSync(file).size : 0);
  for (let i = 0; i < 300 && size() < want && rec.exitCode === null; i++) await sleep(100);
  await new Promise((resolve) => {
    if (rec.exitCode !== null) return resolve();
    rec.once('exit', resolve);
    rec.kill('SIGINT');
  });
  assert.ok(size() >= want, `${name}: only ${size()} of ${want} bytes recorded`);
  // sox writes its figures to standard error.
  const sox = spawnSync('sox', ['-t', 'raw', '-r', String(RATE), '-e', 'signed', '-b', '16', '-c', '1', file, '-n', 'stat'],
    { encoding: 'utf8' });
  const figures = sox.stderr;
  rmSync(file, { force: true });
  const figure = (label) => {
    const m = figures.match(new RegExp(label + ':\\s+(-?[0-9.]+)'));
    assert.ok(m, `sox gave no ${label}:\n${figures}`);
    return Number(m[1]);
  };
  return { peak: figure('Maximum amplitude'), rms: figure('RMS +amplitude') };
}

async function openBook(s) {
  await s.run((text) => {
    window.loadFile(new File([text], 'harbour.txt', { type: 'text/plain' }));
  }, BOOK);
  await s.waitFor(() => document.querySelector('#txt-viewer .txt-page-body') &&
    document.getElementById('txt-viewer').textContent.includes('keeper counted'), { timeout: 15000 });
}

test('speech is heard while the player reports progress, and is silent within half a second of Stop', async (t) => {
  const home = freshProfile();
  const sound = await startSoundServer(home);
  let s;
  try {
    s = await startNorva({ home });
    await openBook(s);
    await s.run(() => {
      toggleTTSBar();
      ttsPlay();
    });
    const progress = await s.waitFor(() => /^1 \/ \d+$/.test(document.getElementById('tts-status').textContent) &&
      window.speechSynthesis.speaking && document.getElementById('tts-status').textContent, { timeout: 15000 });
    const n = Number(progress.split('/')[1]);
    assert.ok(n >= 3, `the page reads in ${n} chunks`);

    const speaking = await record(sound, home, 'speaking', 1500);
    const still = await s.run(() => ({ status: document.getElementById('tts-status').textContent, speaking: tts.speaking }));
    assert.ok(still.speaking && /^\d+ \/ \d+$/.test(still.status), `still reading: ${JSON.stringify(still)}`);
    assert.ok(speaking.rms > 0.005 && speaking.peak > 0.05, `speech is heard: ${JSON.stringify(speaking)}`);

    await s.run(() => ttsStop());
    await sleep(500);
    const after = await record(sound, home, 'stopped', 1500);
    t.diagnostic(`levels while speaking ${JSON.stringify(speaking)}, after Stop ${JSON.stringify(after)}`);
    assert.ok(after.peak < 0.01, `silence after Stop: ${JSON.stringify(after)}`);
    const state = await s.run(() => ({ status: document.getElementById('tts-status').textContent,
      speaking: tts.speaking, open: document.getElementById('tts-bar').classList.contains('open') }));
    assert.deepEqual(state, { status: 'Ready', speaking: false, open: true });
  } finally {
    if (s) await s.close();
    await sound.stop();
  }
});

test('without a sound output the player stops at the first chunk with a notice', async () => {
  // A sound server started on demand by the client library would make this
  // machine's speech audible after all.
  const home = freshProfile();
  const conf = path.join(home, 'pulse-client.conf');
  writeFileSync(conf, 'autospawn = no\n');
  const saved = process.env.PULSE_CLIENTCONFIG;
  process.env.PULSE_CLIENTCONFIG = conf;
  let s;
  try {
    s = await startNorva({ home });
  } finally {
    if (saved === undefined) delete process.env.PULSE_CLIENTCONFIG;
    else process.env.PULSE_CLIENTCONFIG = saved;
  }
  try {
    await openBook(s);
    await s.run(() => {
      toggleTTSBar();
      ttsPlay();
    });
    const out = await s.waitFor(() => !tts.speaking && document.getElementById('tts-status').textContent !== 'Ready' && {
      status: document.getElementById('tts-status').textContent,
      notice: document.getElementById('notif').textContent,
    }, { timeout: 15000 });
    assert.equal(out.status, 'No sound — reading stopped');
    assert.match(out.notice, /finished without speaking/);
  } finally {
    await s.close();
  }
});
