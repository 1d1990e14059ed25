// Page start-up. The shell's scripts come first in the main script, so the
// modules after them are not evaluated yet when this runs: everything that
// calls into them waits for a timer, and every call is skipped while its
// module is missing.
//
// Inside the host the stored settings are read only once the settings fill
// from the store file has settled, so that values local storage lacked are
// seen too; modules therefore read persisted state in their start-up
// functions below, not while they are evaluated.

(function startNorva() {
  const FIRST_RUN_TIP = 'Tip: Ctrl+F to search · Arrow keys to navigate · Esc for reading mode';
  // The host reloads the page with ?recovered=<why> when the web process
  // behind it died: after a crash the book that was open opens again at its
  // page; one that needed more memory than the reader may use is not tried
  // again.
  const RECOVERED_NOTICES = {
    crashed: 'The reader stopped and was restarted',
    memory: 'Opening the book failed: it needed more memory than the reader may use, so the reader was restarted.',
  };
  const recovered = IS_NATIVE ? new URLSearchParams(location.search).get('recovered') : null;
  if (recovered !== null) {
    // A later reload of the page is an ordinary start again.
    history.replaceState(history.state, '', location.pathname + location.hash);
  }
  const fill = IS_NATIVE && window.NorvaNative ? window.NorvaNative.preloadSettings : null;
  let persisted;
  if (fill && typeof fill.then === 'function') {
    // The fill never rejects; should it, the page starts with what local
    // storage holds.
    persisted = Promise.resolve(fill).catch(() => {}).then(loadPersisted);
  } else {
    loadPersisted();
    persisted = Promise.resolve();
  }

  // A step that fails is reported and the batch goes on; a promise it
  // answers runs on without being waited for, except the storage check.
  async function startupBatch() {
    await persisted;
    if (recovered !== null) notify(RECOVERED_NOTICES[recovered] || RECOVERED_NOTICES.crashed);
    runLogged('start-up', 'reportInterruptedImport', reportInterruptedImport);
    if (recovered === 'crashed') runLogged('start-up', 'reopenAfterCrash', reopenAfterCrash);
    runLogged('start-up', 'checkLibraryDatabase', checkLibraryDatabase);
    runLogged('start-up', 'moveOldFullTexts', moveOldFullTexts);
    // One read of the library serves every step that needs it; each says
    // for itself when it fails, as when it read the library itself.
    const library = Promise.resolve().then(() => libGetAll());
    library.catch(() => {});
    runLogged('start-up', 'updateLibraryCount', updateLibraryCount, library);
    runLogged('start-up', 'updateStorageUI', updateStorageUI);
    runLogged('start-up', 'initHlLabels', initHlLabels);
    runLogged('start-up', 'initCoverMode', initCoverMode);
    runLogged('start-up', 'initStripSetting', initStripSetting);
    runLogged('start-up', 'initHlStyle', initHlStyle);
    runLogged('start-up', 'updateReadlistCount', updateReadlistCount);
    runLogged('start-up', 'showResumptionCard', showResumptionCard);
    runLogged('start-up', 'maybeShowSampleOffer', maybeShowSampleOffer, library);
    runLogged('start-up', 'loadTabsFromStorage', loadTabsFromStorage);
    await runLogged('start-up', 'checkStorageHealth', checkStorageHealth, library);
  }

  async function firstRunTip() {
    await persisted;
    // A storage that cannot be read shows no tip: it could not keep the
    // mark, and the tip would come back on every start.
    if (storedHas(STORED.seen) !== false) return;
    notifyWhenIdle(FIRST_RUN_TIP);
    storedSet(STORED.seen, '1');
  }

  setTimeout(startupBatch, 300);
  setTimeout(firstRunTip, 1500);

  // Documents the host handed over while the page loaded wait in the bridge
  // until every module of this script has been evaluated, which a microtask
  // queued now runs after.
  if (IS_NATIVE && window.NorvaNative) queueMicrotask(() => window.NorvaNative.pageReady());
  // The moment start-up is measured to (the host prints the console only
  // when asked to, with NORVA_CONSOLE).
  queueMicrotask(() => console.info(`main script ran at ${(performance.timeOrigin + performance.now()).toFixed(1)}` +
    ` (page from ${performance.timeOrigin.toFixed(1)})`));
})();
