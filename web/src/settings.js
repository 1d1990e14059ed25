// Settings live in local storage, read synchronously everywhere in the page.
// Inside the desktop host every "norva_" key is also mirrored into a store
// file, so settings survive the web view losing its storage; at start-up the
// file fills in whatever local storage lacks.

export const SETTINGS_FILE = 'norva-settings.json';
export const SETTINGS_PREFIX = 'norva_';

// Families that are no settings any more: the book texts of cross-book
// search now live in the host's database, as ten of them would fill local
// storage and leave the reader's own marks unsaved. The file is not filled
// from them nor mirrors them; the page moves what an older version left
// there out (takeLeftOutSettings, dropLeftOutSettings).
export const LEFT_OUT_PREFIXES = ['norva_ft_'];

const isLeftOut = (key) => LEFT_OUT_PREFIXES.some((prefix) => key.startsWith(prefix));
const isSettingsKey = (key) => typeof key === 'string' && key.startsWith(SETTINGS_PREFIX) && !isLeftOut(key);

// Installs the mirror on the storage operations every storage shares and
// answers the fill, to be run once. `whenClosing`, where the host offers
// it, is told how to wait for the writes still on their way, so the host
// does not close the window before they reach the file.
export function installSettingsMirror(win, Store, whenClosing) {
  const proto = win.Storage.prototype;
  const builtinSet = proto.setItem;
  const builtinRemove = proto.removeItem;

  // Opened once for the page's lifetime. A failed open is kept as well, which
  // leaves the mirror off until the page reloads rather than retrying on
  // every write.
  let opened = null;
  const settingsStore = () => {
    if (!opened) opened = Store.load(SETTINGS_FILE);
    return opened;
  };

  // Each step waits for the one before, so the file sees the writes in the
  // order the page made them even if the host answers out of order.
  let queue = Promise.resolve();
  const mirror = (step) => {
    queue = queue
      .then(settingsStore)
      .then(async (store) => {
        await step(store);
        await store.save();
      })
      .catch(() => {});
  };
  // Writes made by other closing steps join the queue while it is waited
  // for, so the wait goes on until no write is left behind it.
  const drained = async () => {
    for (let waited = null; waited !== queue;) {
      waited = queue;
      await waited;
    }
  };
  if (typeof whenClosing === 'function') whenClosing(drained);

  proto.setItem = function setItem(key, value) {
    builtinSet.apply(this, arguments);
    if (this === win.localStorage && isSettingsKey(key)) {
      const text = String(value);
      mirror((store) => store.set(key, text));
    }
  };

  proto.removeItem = function removeItem(key) {
    builtinRemove.apply(this, arguments);
    if (this === win.localStorage && isSettingsKey(key)) {
      mirror((store) => store.delete(key));
    }
  };

  // The entries of a left-out family still in the file, as [key, text].
  const takeLeftOut = async (prefix) => {
    if (!LEFT_OUT_PREFIXES.includes(prefix)) return [];
    const store = await settingsStore();
    const entries = await store.entries();
    return entries.filter(([key]) => typeof key === 'string' && key.startsWith(prefix))
      .map(([key, value]) => [key, typeof value === 'string' ? value : JSON.stringify(value)]);
  };
  // Takes those keys out of the file, in the mirror's order of writes.
  const dropLeftOut = (keys) => new Promise((resolve) => {
    const gone = keys.filter((key) => typeof key === 'string' && isLeftOut(key));
    mirror(async (store) => {
      for (const key of gone) await store.delete(key);
    });
    queue.then(resolve);
  });

  // Fills keys local storage does not hold; never overwrites or deletes, and
  // writes through the built-in operation so nothing is mirrored back.
  async function fillSettings() {
    try {
      const store = await settingsStore();
      const entries = await store.entries();
      const local = win.localStorage;
      for (const [key, value] of entries) {
        if (!isSettingsKey(key) || local.getItem(key) !== null) continue;
        builtinSet.call(local, key, typeof value === 'string' ? value : JSON.stringify(value));
      }
    } catch (err) {
      console.error('preloadSettings failed:', err);
    }
  }
  return { fillSettings, takeLeftOut, dropLeftOut };
}
