// Norva cloud sync: mirrors the library backup to a linked drive. This file
// holds the provider registry; the OAuth client, the token store, the drive
// adapters and the sync engine follow. Outside the desktop host the script
// ends here and the cloud panel stays hidden.

const IS_NATIVE = typeof window.__NORVA_SHELL__ === 'object' && window.__NORVA_SHELL__ !== null;
if (!IS_NATIVE) return;

// The bridge object may appear after this script has started.
const N = () => window.NorvaNative;

const STORE_FILE = 'norva-cloud.json';
const AUTH_TIMEOUT_MS = 300000;
const REFRESH_MARGIN_MS = 60000;
const DEFAULT_TOKEN_LIFE_S = 3600;

// In this order: the first linked one is the one that syncs. The client ids
// and Google's secret are configuration the host answers (never source);
// the addresses are settings whose defaults are the real services'.
const PROVIDERS = {
  gdrive: {
    label: 'Google Drive',
    clientId: null,
    clientSecret: null,
    authSetting: STORED.cloudGdriveAuthUrl,
    tokenSetting: STORED.cloudGdriveTokenUrl,
    scope: 'https://www.googleapis.com/auth/drive.file',
    redirectHost: '127.0.0.1',
  },
  onedrive: {
    label: 'OneDrive',
    clientId: null,
    clientSecret: null,
    publicClient: true,
    authSetting: STORED.cloudOnedriveAuthUrl,
    tokenSetting: STORED.cloudOnedriveTokenUrl,
    scope: 'Files.ReadWrite offline_access',
    redirectHost: 'localhost',
  },
};

let _clientsLoaded = null;

// Fills the registry's client ids once per page; a host that cannot answer
// leaves every provider not configured (and is asked again next time).
function loadClients() {
  if (!_clientsLoaded) {
    _clientsLoaded = Promise.resolve()
      .then(() => N().cloudClients())
      .then((c) => {
        const text = (v) => (typeof v === 'string' && v !== '' ? v : null);
        PROVIDERS.gdrive.clientId = text(c && c.gdrive && c.gdrive.clientId);
        PROVIDERS.gdrive.clientSecret = text(c && c.gdrive && c.gdrive.clientSecret);
        PROVIDERS.onedrive.clientId = text(c && c.onedrive && c.onedrive.clientId);
      })
      .catch((err) => {
        _clientsLoaded = null;
        console.warn('[cloudsync] no client configuration:', sanitizeErrMsg(errorMessage(err)));
      });
  }
  return _clientsLoaded;
}

function isConfigured(k) {
  const p = PROVIDERS[k];
  return Boolean(p && typeof p.clientId === 'string' && p.clientId !== '' && !p.clientId.startsWith('PASTE_'));
}

const authUrl = (p) => storedGet(p.authSetting);
const tokenUrl = (p) => storedGet(p.tokenSetting);

// The text of a failure: an error's message, or a host command's own string.
function failureText(err) {
  return sanitizeErrMsg(errorMessage(err));
}
