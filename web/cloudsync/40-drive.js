// The drive adapters: one file, "library.norva", in a "Norva" folder of the
// linked drive; Google Drive through its v3 API, OneDrive through Graph.
// Every request is a page fetch, which the bridge sends through the host.

const FILE_NAME = 'library.norva';
const FOLDER_NAME = 'Norva';
const OD_PATH = '/me/drive/root:/' + FOLDER_NAME + '/' + FILE_NAME;

let _gdFolderId = null;
// Counts the forgets: a lookup that was under way across one found the
// folder of the account that was let go.
let _gdForgets = 0;

// Another account has folders of its own.
function forgetDriveFolder() {
  _gdFolderId = null;
  _gdForgets++;
}

function _gdKeepFolder(id, forgets) {
  if (forgets === _gdForgets) _gdFolderId = id;
  return id;
}

const gdApi = () => storedGet(STORED.cloudGdriveApiBase).replace(/\/+$/, '');
const graphApi = () => storedGet(STORED.cloudOnedriveApiBase).replace(/\/+$/, '');

function _driveFetch(token, url, init) {
  const options = Object.assign({}, init || {});
  options.headers = Object.assign({ Authorization: 'Bearer ' + token }, options.headers || {});
  return fetch(url, options);
}

const _query = (params) => new URLSearchParams(params).toString();

async function gdEnsureFolder(token) {
  if (_gdFolderId) return _gdFolderId;
  const forgets = _gdForgets;
  const q = "name='" + FOLDER_NAME + "' and mimeType='application/vnd.google-apps.folder' and trashed=false";
  const found = await _driveFetch(token, gdApi() + '/drive/v3/files?' + _query({ q, spaces: 'drive', fields: 'files(id)' }));
  if (!found.ok) throw new Error('Drive folder lookup failed: ' + found.status);
  const list = await found.json();
  if (list.files && list.files.length) return _gdKeepFolder(list.files[0].id, forgets);
  const made = await _driveFetch(token, gdApi() + '/drive/v3/files?' + _query({ fields: 'id' }), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: FOLDER_NAME, mimeType: 'application/vnd.google-apps.folder' }),
  });
  if (!made.ok) throw new Error('Drive folder create failed: ' + made.status);
  return _gdKeepFolder((await made.json()).id, forgets);
}

// Every "library.norva" the app may see, wherever it is: a stray one is
// moved into the folder by gdRelocate.
async function gdFind(token) {
  const q = "name='" + FILE_NAME + "' and trashed=false";
  const r = await _driveFetch(token, gdApi() + '/drive/v3/files?' +
    _query({ q, spaces: 'drive', fields: 'files(id,name,modifiedTime,parents)' }));
  if (!r.ok) throw new Error('Drive list failed: ' + r.status);
  const list = await r.json();
  return list.files && list.files.length ? list.files[0] : null;
}

async function gdRelocate(token, file) {
  const folder = await gdEnsureFolder(token);
  const parents = Array.isArray(file.parents) ? file.parents : [];
  if (parents.includes(folder)) return;
  const params = { addParents: folder };
  if (parents.length) params.removeParents = parents.join(',');
  params.fields = 'id,parents';
  await _driveFetch(token, gdApi() + '/drive/v3/files/' + encodeURIComponent(file.id) + '?' + _query(params), { method: 'PATCH' });
}

async function gdDownload(token, id) {
  const r = await _driveFetch(token, gdApi() + '/drive/v3/files/' + encodeURIComponent(id) + '?alt=media');
  if (!r.ok) throw new Error('Drive download failed: ' + r.status);
  return r.text();
}

async function gdCreate(token, content) {
  const boundary = 'norva' + randString(8);
  const folder = await gdEnsureFolder(token);
  const meta = { name: FILE_NAME, mimeType: 'application/json', parents: [folder] };
  const body = ['--' + boundary, 'Content-Type: application/json; charset=UTF-8', '', JSON.stringify(meta),
    '--' + boundary, 'Content-Type: application/json', '', content, '--' + boundary + '--'].join('\r\n');
  const r = await _driveFetch(token, gdApi() + '/upload/drive/v3/files?' + _query({ uploadType: 'multipart', fields: 'id,modifiedTime' }), {
    method: 'POST',
    headers: { 'Content-Type': 'multipart/related; boundary=' + boundary },
    body,
  });
  if (!r.ok) throw new Error('Drive create failed: ' + r.status + ' ' + (await r.text()));
  return r.json();
}

async function gdUpdate(token, id, content) {
  const r = await _driveFetch(token, gdApi() + '/upload/drive/v3/files/' + encodeURIComponent(id) + '?' +
    _query({ uploadType: 'media', fields: 'id,modifiedTime' }), {
    method: 'PATCH',
    headers: { 'Content-Type': 'application/json' },
    body: content,
  });
  if (!r.ok) throw new Error('Drive update failed: ' + r.status);
  return r.json();
}

async function odFind(token) {
  const r = await _driveFetch(token, graphApi() + OD_PATH);
  if (r.status === 404) return null;
  if (!r.ok) throw new Error('OneDrive lookup failed: ' + r.status);
  const item = await r.json();
  return { id: item.id, modifiedTime: item.lastModifiedDateTime };
}

async function odDownload(token, id) {
  const r = await _driveFetch(token, graphApi() + '/me/drive/items/' + encodeURIComponent(id) + '/content');
  if (!r.ok) throw new Error('OneDrive download failed: ' + r.status);
  return r.text();
}

// The path-addressed PUT makes folder and file when they are missing.
async function odPut(token, content) {
  const r = await _driveFetch(token, graphApi() + OD_PATH + ':/content', {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: content,
  });
  if (!r.ok) throw new Error('OneDrive upload failed: ' + r.status + ' ' + (await r.text()));
  const item = await r.json();
  return { id: item.id, modifiedTime: item.lastModifiedDateTime };
}

const DRIVE = {
  gdrive: { find: gdFind, download: gdDownload, create: gdCreate, update: gdUpdate, relocate: gdRelocate },
  onedrive: { find: odFind, download: odDownload, create: odPut, update: (token, id, content) => odPut(token, content) },
};
