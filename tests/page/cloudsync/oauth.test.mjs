// Linking an account from the cloud panel, against a stand-in host: the
// consent address, the PKCE pair, the answers of the redirect (wrong state,
// refusal, no answer at all), the token answers and the refresh margin.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from '../harness.mjs';
import { installFakeShell } from '../fake-shell.mjs';

const h = usePage();
const CLOUD_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../web/cloudsync');

const CLIENTS = { gdrive: { clientId: 'test-google-id', clientSecret: 'test-google-secret' }, onedrive: { clientId: '' } };
const PORT = 49231;
const TOKENS = JSON.stringify({ access_token: 'AT-1', refresh_token: 'RT-1', expires_in: 3599 });

async function open(config, extra) {
  return h.openPage({
    beforeLoad: async (page) => {
      await page.addInitScript(installFakeShell, {
        cloudClients: CLIENTS,
        credentials: {},
        commands: { oauth_loopback_start: PORT, oauth_token_request: TOKENS },
        ...config,
      });
      if (extra) await extra(page);
    },
  });
}

const status = (page) => page.evaluate(() => document.getElementById('cloud-sync-status').textContent);
const callsOf = (page, name) => page.evaluate((n) => window.__fakeShell.calls.filter((c) => c.name === n), name);

// Starts a link of Google Drive and answers the consent address it opened.
async function startLink(page) {
  await page.evaluate(() => { window.__linking = norvaCloudConnect('gdrive'); });
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.name === 'opener.open_url'));
  return new URL((await callsOf(page, 'opener.open_url'))[0].args.url);
}

const redirect = (page, payload) => page.evaluate(async (p) => {
  window.__fakeShell.emit('oauth-code', p);
  await window.__linking;
}, payload);

const b64url = (buf) => buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

describe('linking Google Drive', () => {
  test('the consent address carries the S256 challenge of the verifier the exchange sends', async () => {
    const { page, close } = await open();
    try {
      const consent = await startLink(page);
      assert.equal(consent.origin + consent.pathname, 'https://accounts.google.com/o/oauth2/v2/auth');
      assert.deepEqual([...consent.searchParams.keys()], ['client_id', 'redirect_uri', 'response_type', 'scope',
        'code_challenge', 'code_challenge_method', 'access_type', 'prompt', 'state']);
      const q = Object.fromEntries(consent.searchParams);
      assert.equal(q.client_id, 'test-google-id');
      assert.equal(q.redirect_uri, `http://127.0.0.1:${PORT}`);
      assert.equal(q.response_type, 'code');
      assert.equal(q.scope, 'https://www.googleapis.com/auth/drive.file');
      assert.equal(q.code_challenge_method, 'S256');
      assert.equal(q.access_type, 'offline');
      assert.equal(q.prompt, 'consent');
      assert.equal(q.state.length, 16);
      assert.match(consent.search, /scope=https%3A%2F%2Fwww\.googleapis\.com%2Fauth%2Fdrive\.file&/);

      await redirect(page, { code: '4/abc', error: '', state: q.state });
      const [exchange] = await callsOf(page, 'oauth_token_request');
      const form = exchange.args.form;
      assert.equal(exchange.args.url, 'https://oauth2.googleapis.com/token');
      assert.equal(form.code, '4/abc');
      assert.equal(form.grant_type, 'authorization_code');
      assert.equal(form.redirect_uri, `http://127.0.0.1:${PORT}`);
      assert.equal(form.client_secret, 'test-google-secret');
      assert.equal(form.scope, undefined, 'only a public client sends its scope');
      assert.equal(form.code_verifier.length, 64);
      assert.equal(q.code_challenge, b64url(crypto.createHash('sha256').update(form.code_verifier).digest()));

      const kept = JSON.parse((await page.evaluate(() => window.__fakeShell.keyring))['tokens:gdrive']);
      assert.equal(kept.access_token, 'AT-1');
      assert.equal(kept.refresh_token, 'RT-1');
      assert.ok(Math.abs(kept.expires_at - (Date.now() + 3599000)) < 60000);
      // Nothing secret went to the store file or the console.
      const stores = JSON.stringify(await page.evaluate(() => window.__fakeShell.stores));
      for (const secret of ['AT-1', 'RT-1', '4/abc', form.code_verifier]) assert.ok(!stores.includes(secret));
      assert.equal(await page.evaluate(() => document.getElementById('cloud-sync-badge').textContent), '· Google Drive');
    } finally {
      await close();
    }
  });

  // what the redirect or the token relay answers, the status line, whether a
  // token record is kept
  const OUTCOMES = [
    ['a redirect of another attempt', { code: 'c', error: '', state: 'not-the-nonce' }, null,
      'Could not link Google Drive: OAuth state mismatch'],
    ['a refused consent', { code: '', error: 'access_denied', state: '' }, null, 'Could not link Google Drive: access_denied'],
    ['a redirect without a code', { code: '', error: '', state: true }, null, 'Could not link Google Drive: No authorization code returned'],
    ['a token answer without a refresh token', { code: 'c', error: '', state: true },
      JSON.stringify({ access_token: 'AT-2', expires_in: 3600 }), 'Could not link Google Drive: No refresh token returned'],
    ['a refused exchange', { code: 'c', error: '', state: true }, { fail: '400 {"error":"invalid_grant"}' },
      'Could not link Google Drive: 400 {"error":"invalid_grant"}'],
  ];
  for (const [label, payload, tokenAnswer, shown] of OUTCOMES) {
    test(`${label} links nothing and says why`, async () => {
      const commands = { oauth_loopback_start: PORT, oauth_token_request: tokenAnswer ?? TOKENS };
      const { page, close } = await open({ commands });
      try {
        const consent = await startLink(page);
        await redirect(page, { ...payload, state: payload.state === true ? consent.searchParams.get('state') : payload.state });
        assert.equal(await status(page), shown);
        assert.deepEqual(await page.evaluate(() => window.__fakeShell.keyring), {});
        assert.equal(await page.evaluate(() => document.getElementById('cloud-gdrive-btn').hidden), false);
      } finally {
        await close();
      }
    });
  }

  test('a consent that never comes back fails after five minutes, and a late answer changes nothing', async () => {
    const { page, close } = await open({}, (p) => p.clock.install());
    try {
      const consent = await startLink(page);
      await page.clock.fastForward(300001);
      await page.evaluate(() => window.__linking);
      assert.equal(await status(page), 'Could not link Google Drive: Sign-in timed out');
      await page.evaluate((state) => window.__fakeShell.emit('oauth-code', { code: 'late', error: '', state }),
        consent.searchParams.get('state'));
      assert.equal(await status(page), 'Could not link Google Drive: Sign-in timed out');
      assert.deepEqual(await callsOf(page, 'oauth_token_request'), []);
    } finally {
      await close();
    }
  });

  test('a provider without a client id cannot be linked and reads "(soon)"', async () => {
    const { page, close } = await open({ cloudClients: { gdrive: { clientId: 'PASTE_YOUR_ID' }, onedrive: {} } });
    try {
      await page.evaluate(() => norvaCloudRefreshUI());
      const buttons = await page.evaluate(() => ['cloud-gdrive-btn', 'cloud-onedrive-btn'].map((id) => {
        const b = document.getElementById(id);
        return [b.textContent, b.disabled];
      }));
      assert.deepEqual(buttons, [['Google Drive (soon)', true], ['OneDrive (soon)', true]]);
      await page.evaluate(() => norvaCloudConnect('gdrive'));
      assert.deepEqual(await callsOf(page, 'oauth_loopback_start'), []);
    } finally {
      await close();
    }
  });
});

// The script's own functions, from a second copy of its files in a page
// with a stand-in host.
async function internals(page) {
  const names = (await fs.readdir(CLOUD_DIR)).filter((n) => n.endsWith('.js')).sort();
  const body = (await Promise.all(names.map((n) => fs.readFile(path.join(CLOUD_DIR, n), 'utf8')))).join('\n');
  await page.evaluate(`window.__cloud = (function () {\n${body}\nreturn { b64url, pkceChallenge, validToken, loadClients };\n})();`);
  await page.evaluate(() => window.__cloud.loadClients());
}

describe('tokens', () => {
  test('the PKCE challenge of the published example verifier', async () => {
    const { page, close } = await open();
    try {
      await internals(page);
      const got = await page.evaluate(async () => {
        const octets = [116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77,
          105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121];
        const verifier = window.__cloud.b64url(new Uint8Array(octets));
        return [verifier, await window.__cloud.pkceChallenge(verifier)];
      });
      assert.deepEqual(got, ['dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk', 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM']);
    } finally {
      await close();
    }
  });

  // life left of the stored access token (null: no expiry stored), whether it is refreshed
  const MARGINS = [[59000, true], [61000, false], [null, true], [-5000, true]];
  for (const [left, refreshed] of MARGINS) {
    test(`an access token with ${left === null ? 'no expiry' : left / 1000 + ' s left'} is ${refreshed ? '' : 'not '}refreshed`, async () => {
      const answer = JSON.stringify({ access_token: 'AT-new', expires_in: 3600 });
      const { page, close } = await open({ commands: { oauth_token_request: answer } });
      try {
        await internals(page);
        const got = await page.evaluate(async (ms) => {
          const rec = { access_token: 'AT-old', refresh_token: 'RT-old' };
          if (ms !== null) rec.expires_at = Date.now() + ms;
          await NorvaNative.credentials.store('tokens:gdrive', JSON.stringify(rec));
          const token = await window.__cloud.validToken('gdrive');
          return { token, kept: JSON.parse(window.__fakeShell.keyring['tokens:gdrive']) };
        }, left);
        const requests = await callsOf(page, 'oauth_token_request');
        assert.equal(got.token, refreshed ? 'AT-new' : 'AT-old');
        assert.equal(requests.length, refreshed ? 1 : 0);
        if (refreshed) {
          assert.deepEqual(requests[0].args.form, {
            client_id: 'test-google-id', refresh_token: 'RT-old', grant_type: 'refresh_token', client_secret: 'test-google-secret',
          });
          assert.equal(got.kept.refresh_token, 'RT-old', 'an answer without a refresh token keeps the old one');
          assert.ok(Math.abs(got.kept.expires_at - (Date.now() + 3600000)) < 60000);
        }
      } finally {
        await close();
      }
    });
  }

  test('a refused refresh fails the sync with the status and the answer', async () => {
    const stale = JSON.stringify({ access_token: 'AT-old', refresh_token: 'RT-old', expires_at: 1 });
    const { page, close } = await open({
      credentials: { 'tokens:gdrive': stale },
      commands: { oauth_token_request: { fail: '400 {"error":"invalid_grant"}' } },
    });
    try {
      assert.equal(await page.evaluate(() => norvaCloudRefreshUI()), 'gdrive');
      await page.evaluate(() => norvaCloudSyncNow());
      assert.equal(await status(page), 'Sync failed: 400 {"error":"invalid_grant"}');
    } finally {
      await close();
    }
  });

  test('tokens an earlier installation left in the store file move to the keyring', async () => {
    const left = { access_token: 'AT-file', refresh_token: 'RT-file', expires_at: Date.now() + 3600000 };
    // The linked account's start-up sync comes 1.5 s after the page starts,
    // which a loaded machine can reach before the checks below; its drive
    // requests never answer here, so it cannot write over the status.
    const { page, close } = await open({
      stores: { 'norva-cloud.json': [['tokens:gdrive', left], ['meta:gdrive', { lastSync: 0 }]] },
      httpDelayMs: 600000,
    });
    try {
      const seen = await page.evaluate(async () => {
        const active = await norvaCloudRefreshUI();
        const shown = document.getElementById('cloud-sync-status').textContent;
        return { active, shown, keyring: window.__fakeShell.keyring, saved: window.__fakeShell.saved };
      });
      assert.equal(seen.active, 'gdrive');
      assert.deepEqual(JSON.parse(seen.keyring['tokens:gdrive']), left);
      assert.deepEqual(Object.keys(seen.saved['norva-cloud.json']), ['meta:gdrive']);
      assert.equal(seen.shown, 'Linked — not yet synced');
    } finally {
      await close();
    }
  });
});
