// A stand-in for Google's and Microsoft's OAuth endpoints, the Drive v3 API
// and Microsoft Graph, for the tests: the consent pages (which redirect at
// once to the loopback address with a code, as a user who agrees would
// see), the token endpoints (code with its PKCE verifier, refresh), the
// Drive requests the sync makes (folder lookup and create, file lookup,
// multipart create, media update, parent change, download that redirects to
// the content) and Graph's (path-addressed lookup and PUT, download that
// redirects).
//
// It listens on 127.0.0.2: inside the desktop host that is an outside
// server, so the page's requests go through the host's HTTP client.
//
//   const fake = await startFakeDrive({ clientId, clientSecret, onedriveClientId });
//   fake.origin       http://127.0.0.2:<port>
//   fake.authUrl, fake.tokenUrl, fake.apiBase   Google's three address settings
//   fake.od.authUrl, fake.od.tokenUrl, fake.od.apiBase   Microsoft's
//   fake.consents     [URLSearchParams] of each consent address
//   fake.files        Map id -> {id, name, mimeType, parents, content, modifiedTime}
//   fake.refused      requests answered 401 (a bad or stale access token)
//   fake.putOneDrive(folder, name, content)   a file already in OneDrive
//   fake.requests     {at (ms since the epoch), line ("METHOD /path")} of
//                     every request, in order of arrival
//   fake.hold(re)     holds the next request whose "METHOD /path" matches re
//                     until released: { reached (a promise), release() }
//   fake.close()
// idPrefix (default "f") begins the ids of the files it makes, so two fakes
// stand for two accounts whose folders have different ids.
import crypto from 'node:crypto';
import http from 'node:http';

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

// The name and mime type of a Drive query such as
// name='Norva' and mimeType='…' and trashed=false.
function parseQuery(q) {
  const name = /name='([^']*)'/.exec(q);
  const type = /mimeType='([^']*)'/.exec(q);
  return { name: name ? name[1] : null, mimeType: type ? type[1] : null };
}

function parseMultipart(body, type) {
  const boundary = /boundary=([^;]+)/.exec(type)[1];
  const parts = body.split('--' + boundary).slice(1, -1).map((p) => p.replace(/^\r\n/, '').replace(/\r\n$/, ''));
  const [meta, content] = parts.map((p) => p.slice(p.indexOf('\r\n\r\n') + 4));
  return { meta: JSON.parse(meta), content };
}

export async function startFakeDrive({ clientId, clientSecret, onedriveClientId, idPrefix = 'f' }) {
  const files = new Map();
  const consents = [];
  const refused = [];
  const requests = [];
  const holds = [];
  const codes = new Map(); // code -> challenge
  const refreshTokens = new Set();
  // The current access token of each provider.
  const access = { google: null, microsoft: null };
  let next = 1;
  const stamp = () => new Date(Date.now() + next).toISOString();

  const send = (res, status, body, headers = {}) => {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, { 'content-type': 'application/json', ...headers });
    res.end(text);
  };

  async function token(req, res, who) {
    const form = new URLSearchParams(await readBody(req));
    const client = who === 'google'
      ? form.get('client_id') === clientId && form.get('client_secret') === clientSecret
      : form.get('client_id') === onedriveClientId && !form.has('client_secret') && form.get('scope') === 'Files.ReadWrite offline_access';
    if (!client) return send(res, 401, { error: 'invalid_client' });
    if (form.get('grant_type') === 'authorization_code') {
      const challenge = codes.get(form.get('code'));
      const verifier = form.get('code_verifier') || '';
      codes.delete(form.get('code'));
      if (!challenge || crypto.createHash('sha256').update(verifier).digest('base64url') !== challenge) {
        return send(res, 400, { error: 'invalid_grant' });
      }
    } else if (form.get('grant_type') !== 'refresh_token' || !refreshTokens.has(form.get('refresh_token'))) {
      return send(res, 400, { error: 'invalid_grant' });
    }
    access[who] = 'access-' + crypto.randomBytes(6).toString('hex');
    const answer = { access_token: access[who], expires_in: 3599, token_type: 'Bearer' };
    if (form.get('grant_type') === 'authorization_code') {
      answer.refresh_token = 'refresh-' + crypto.randomBytes(6).toString('hex');
      refreshTokens.add(answer.refresh_token);
    }
    return send(res, 200, answer);
  }

  const authorized = (req, res, who) => {
    if (req.headers.authorization === 'Bearer ' + access[who]) return true;
    refused.push(req.method + ' ' + req.url.split('?')[0]);
    send(res, 401, { error: { code: 401, message: 'Invalid Credentials' } });
    return false;
  };

  // Graph's item of the synced file, by its path under the drive's root.
  async function graph(req, res, url) {
    if (!authorized(req, res, 'microsoft')) return;
    const p = decodeURIComponent(url.pathname);
    const at = /^\/v1\.0\/me\/drive\/root:\/(.+?)(:\/content)?$/.exec(p);
    const item = (f) => ({ id: f.id, name: f.name, lastModifiedDateTime: f.modifiedTime });
    if (at) {
      const [folderName, name] = at[1].split('/');
      const found = [...files.values()].find((f) => f.name === name && f.parents.includes('od:' + folderName));
      if (!at[2] && req.method === 'GET') return found ? send(res, 200, item(found)) : send(res, 404, { error: { code: 'itemNotFound' } });
      if (at[2] && req.method === 'PUT') {
        const content = await readBody(req);
        const file = found || create({ name, mimeType: 'application/json', parents: ['od:' + folderName] }, '');
        file.content = content;
        file.modifiedTime = stamp();
        next++;
        return send(res, found ? 200 : 201, item(file));
      }
    }
    const byId = /^\/v1\.0\/me\/drive\/items\/([^/]+)\/content$/.exec(p);
    const file = byId && files.get(byId[1]);
    if (file && req.method === 'GET') return send(res, 302, '', { location: '/content/' + file.id + '?token=' + access.microsoft });
    return send(res, 404, { error: { code: 'itemNotFound' } });
  }

  function create(meta, content) {
    const id = idPrefix + next++;
    const file = { id, name: meta.name, mimeType: meta.mimeType, parents: meta.parents || ['root'], content, modifiedTime: stamp() };
    files.set(id, file);
    return file;
  }

  async function drive(req, res, url) {
    if (!authorized(req, res, 'google')) return;
    const p = url.pathname;
    const fileId = /^\/(?:upload\/)?drive\/v3\/files\/([^/]+)$/.exec(p);
    if (req.method === 'GET' && p === '/drive/v3/files') {
      const { name, mimeType } = parseQuery(url.searchParams.get('q') || '');
      const found = [...files.values()].filter((f) => f.name === name && (!mimeType || f.mimeType === mimeType));
      return send(res, 200, { files: found.map((f) => ({ id: f.id, name: f.name, modifiedTime: f.modifiedTime, parents: f.parents })) });
    }
    if (req.method === 'POST' && p === '/drive/v3/files') {
      const meta = JSON.parse(await readBody(req));
      return send(res, 200, { id: create(meta, '').id });
    }
    if (req.method === 'POST' && p === '/upload/drive/v3/files' && url.searchParams.get('uploadType') === 'multipart') {
      const { meta, content } = parseMultipart(await readBody(req), req.headers['content-type']);
      const file = create(meta, content);
      return send(res, 200, { id: file.id, modifiedTime: file.modifiedTime });
    }
    const file = fileId && files.get(fileId[1]);
    if (!file) return send(res, 404, { error: { code: 404, message: 'File not found' } });
    if (req.method === 'PATCH' && p.startsWith('/upload/') && url.searchParams.get('uploadType') === 'media') {
      file.content = await readBody(req);
      file.modifiedTime = stamp();
      next++;
      return send(res, 200, { id: file.id, modifiedTime: file.modifiedTime });
    }
    if (req.method === 'PATCH') {
      const removed = (url.searchParams.get('removeParents') || '').split(',').filter(Boolean);
      file.parents = file.parents.filter((x) => !removed.includes(x)).concat(url.searchParams.get('addParents') || []);
      return send(res, 200, { id: file.id, parents: file.parents });
    }
    if (req.method === 'GET' && url.searchParams.get('alt') === 'media') {
      // The real service hands the bytes out from another address.
      return send(res, 302, '', { location: '/content/' + file.id + '?token=' + access.google });
    }
    return send(res, 400, { error: 'unexpected request' });
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.2');
    const seen = req.method + ' ' + url.pathname;
    requests.push({ at: Date.now(), line: seen });
    const held = holds.findIndex((h) => h.re.test(seen));
    if (held >= 0) await holds.splice(held, 1)[0].wait();
    try {
      if (url.pathname === '/o/oauth2/v2/auth' || url.pathname === '/common/oauth2/v2.0/authorize') {
        consents.push(url.searchParams);
        const code = 'code-' + crypto.randomBytes(6).toString('hex');
        codes.set(code, url.searchParams.get('code_challenge'));
        const back = new URL(url.searchParams.get('redirect_uri'));
        back.searchParams.set('code', code);
        back.searchParams.set('state', url.searchParams.get('state'));
        return send(res, 302, '', { location: back.href });
      }
      if (url.pathname === '/token' && req.method === 'POST') return await token(req, res, 'google');
      if (url.pathname === '/common/oauth2/v2.0/token' && req.method === 'POST') return await token(req, res, 'microsoft');
      if (url.pathname.startsWith('/v1.0/')) return await graph(req, res, url);
      if (url.pathname.startsWith('/content/')) {
        const file = files.get(url.pathname.slice('/content/'.length));
        if (!file || !Object.values(access).includes(url.searchParams.get('token'))) return send(res, 404, '');
        return send(res, 200, file.content, { 'content-type': 'application/octet-stream' });
      }
      return await drive(req, res, url);
    } catch (err) {
      return send(res, 500, { error: String(err) });
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.2', resolve);
  });
  const origin = `http://127.0.0.2:${server.address().port}`;
  return {
    origin,
    authUrl: origin + '/o/oauth2/v2/auth',
    tokenUrl: origin + '/token',
    apiBase: origin,
    od: { authUrl: origin + '/common/oauth2/v2.0/authorize', tokenUrl: origin + '/common/oauth2/v2.0/token', apiBase: origin + '/v1.0' },
    consents,
    files,
    refused,
    requests,
    hold(re) {
      let release;
      let reached;
      const gate = new Promise((resolve) => { release = resolve; });
      const arrived = new Promise((resolve) => { reached = resolve; });
      holds.push({ re, wait: () => { reached(); return gate; } });
      return { reached: arrived, release };
    },
    // Where a file's bytes are served to whoever holds a current access token.
    contentUrl: (id) => origin + '/content/' + id + '?token=' + (access.google || access.microsoft),
    // A file an earlier session left in the OneDrive folder.
    putOneDrive: (folderName, name, content) => create({ name, mimeType: 'application/json', parents: ['od:' + folderName] }, content),
    byName: (name) => [...files.values()].filter((f) => f.name === name),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
