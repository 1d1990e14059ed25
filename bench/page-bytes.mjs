// Hands a large byte array to a page as window[key] (a Uint8Array). The bytes
// cross in base64 slices: one huge argument is slow to serialise, and that
// cost is not what the benchmarks measure.
//   run(fn, ...args): runs fn in the page (page.evaluate or a norva session's run)
export async function pushBytes(run, key, buf) {
  await run((k) => { window[k] = []; }, key);
  for (let i = 0; i < buf.length; i += 1 << 20) {
    await run((k, b64) => { window[k].push(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))); }, key,
      buf.subarray(i, i + (1 << 20)).toString('base64'));
  }
  await run((k) => { const parts = window[k]; const n = parts.reduce((a, p) => a + p.length, 0); const all = new Uint8Array(n); let o = 0; for (const p of parts) { all.set(p, o); o += p.length; } window[k] = all; }, key);
}
