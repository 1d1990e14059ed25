// Account linking: the OAuth 2.0 authorization-code flow with PKCE (S256)
// through the system browser and the host's one-shot loopback receiver, and
// the exchange and refresh of tokens through the host's token relay (which
// posts without a browser origin). Codes, verifiers and tokens are never
// logged or shown.

function b64url(bytes) {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function randString(n) {
  return b64url(crypto.getRandomValues(new Uint8Array(n)));
}

async function pkceChallenge(verifier) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return b64url(new Uint8Array(digest));
}

// Waits for the redirect of this attempt: the first "oauth-code" event
// settles it, as does the time limit.
function _awaitRedirect(nonce, redirect, verifier) {
  return new Promise((resolve, reject) => {
    let unlisten = null;
    let done = false;
    const finish = (fn, value) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (unlisten) runLogged('cloudsync', 'unlisten', unlisten);
      fn(value);
    };
    const timer = setTimeout(() => finish(reject, new Error('Sign-in timed out')), AUTH_TIMEOUT_MS);
    Promise.resolve()
      .then(() => N().listen('oauth-code', (event) => {
        const r = (event && event.payload) || {};
        if (r.error) finish(reject, new Error(String(r.error)));
        else if (r.state !== nonce) finish(reject, new Error('OAuth state mismatch'));
        else if (!r.code) finish(reject, new Error('No authorization code returned'));
        else finish(resolve, { code: r.code, redirect, verifier });
      }))
      .then((off) => {
        unlisten = off;
        // Settled meanwhile (the timer): the subscription goes at once.
        if (done && typeof off === 'function') runLogged('cloudsync', 'unlisten', off);
      }, (err) => finish(reject, err));
  });
}

function consentAddress(p, redirect, challenge, nonce) {
  const params = new URLSearchParams([
    ['client_id', p.clientId], ['redirect_uri', redirect], ['response_type', 'code'], ['scope', p.scope],
    ['code_challenge', challenge], ['code_challenge_method', 'S256'], ['access_type', 'offline'],
    ['prompt', 'consent'], ['state', nonce],
  ]);
  return authUrl(p) + '?' + params.toString();
}

async function authorize(p) {
  const port = await N().invoke('oauth_loopback_start');
  const redirect = 'http://' + (p.redirectHost || '127.0.0.1') + ':' + port;
  const verifier = randString(48);
  const challenge = await pkceChallenge(verifier);
  const nonce = randString(12);
  const outcome = _awaitRedirect(nonce, redirect, verifier);
  // A browser that cannot be started fails the attempt; the wait then ends
  // unheard.
  outcome.catch(() => {});
  await N().openUrl(consentAddress(p, redirect, challenge, nonce));
  return outcome;
}

async function tokenRequest(p, form) {
  const text = await N().invoke('oauth_token_request', { url: tokenUrl(p), form });
  return JSON.parse(text);
}

function _clientFields(p, form) {
  if (p.clientSecret) form.client_secret = p.clientSecret;
  if (p.publicClient) form.scope = p.scope;
  return form;
}

const _expiresAt = (answer) => Date.now() + (Number(answer.expires_in) || DEFAULT_TOKEN_LIFE_S) * 1000;

async function exchangeCode(p, grant) {
  const answer = await tokenRequest(p, _clientFields(p, {
    client_id: p.clientId, code: grant.code, code_verifier: grant.verifier,
    grant_type: 'authorization_code', redirect_uri: grant.redirect,
  }));
  // Without a refresh token the link would last one hour and then read
  // "Not linked" with no word of why.
  if (!answer.refresh_token) throw new Error('No refresh token returned');
  return { access_token: answer.access_token, refresh_token: answer.refresh_token, expires_at: _expiresAt(answer) };
}

async function refreshToken(key) {
  const p = PROVIDERS[key];
  const old = await getTokens(key);
  if (!old || !old.refresh_token) throw new Error('Not linked');
  const answer = await tokenRequest(p, _clientFields(p, {
    client_id: p.clientId, refresh_token: old.refresh_token, grant_type: 'refresh_token',
  }));
  const next = Object.assign({}, old, {
    access_token: answer.access_token,
    expires_at: _expiresAt(answer),
    refresh_token: answer.refresh_token || old.refresh_token,
  });
  await saveTokens(key, next);
  return next;
}

async function validToken(key) {
  let t = await getTokens(key);
  if (!t) throw new Error('Not linked');
  if (Date.now() > (Number(t.expires_at) || 0) - REFRESH_MARGIN_MS) t = await refreshToken(key);
  return t.access_token;
}
