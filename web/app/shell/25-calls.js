// Calls into modules by name. A module that is not part of the page yet is
// skipped; one that fails is logged under the caller's tag and never stops
// the caller (a key press, a menu row, a panel switch).
function callByName(tag, name, ...args) {
  const fn = window[name];
  if (typeof fn !== 'function') return;
  try {
    const r = fn(...args);
    if (r && typeof r.then === 'function') r.then(null, (err) => console.warn('[' + tag + '] ' + name + ' failed:', err));
  } catch (err) {
    console.warn('[' + tag + '] ' + name + ' failed:', err);
  }
}
