// Starts fn in the page and polls for its answer: one WebDriver call may
// not take longer than the client's five minutes, and a loaded machine can
// take longer than that for a whole open.
export async function runLong(s, fn, ...args) {
  await s.run((f, a) => {
    window.__benchAnswer = null;
    Promise.resolve(new Function(`return (${f})(...arguments)`)(...a))
      .then((v) => { window.__benchAnswer = { v }; }, (e) => { window.__benchAnswer = { e: String(e && e.message || e) }; });
  }, fn.toString(), args);
  for (;;) {
    await new Promise((r) => setTimeout(r, 2000));
    const got = await s.run(() => window.__benchAnswer);
    if (got && 'e' in got) throw new Error(got.e);
    if (got) return got.v;
  }
}

// Puts window.__stallWatch in the page: it starts a 10 ms heartbeat and
// answers { longest(), stop() }, the longest gap between beats so far (the
// one still open included), which is the page's longest stall.
//   run(fn): runs fn in the page (page.evaluate or a norva session's run)
export function installStallWatch(run) {
  return run(() => {
    window.__stallWatch = () => {
      let last = performance.now();
      let stall = 0;
      const longest = () => Math.max(stall, performance.now() - last);
      const beat = setInterval(() => {
        stall = longest();
        last = performance.now();
      }, 10);
      return {
        longest,
        stop() {
          stall = longest();
          clearInterval(beat);
          return stall;
        },
      };
    };
  });
}
