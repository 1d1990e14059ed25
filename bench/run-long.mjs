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

// Puts window.__handedFile(name, text) in the page: a File over the text's
// UTF-8 bytes, already in memory, as the host hands over a document it has
// read (a drop, a launch, the Open dialog): its size and bytes come from
// those bytes. A File made from a string in the page instead converts the
// string and registers its bytes with the network process, some 100 ms of
// work for 4.6 MB that no open from the host does.
//   run(fn): runs fn in the page (page.evaluate or a norva session's run)
export function installHandedFile(run) {
  return run(() => {
    window.__handedFile = (name, text) => {
      const bytes = new TextEncoder().encode(text);
      const file = new File([], name);
      Object.defineProperties(file, {
        size: { value: bytes.byteLength },
        arrayBuffer: { value: async () => bytes.buffer },
        text: { value: async () => text },
        slice: { value: (start, end) => new Blob([bytes.subarray(start, end)]) },
      });
      return file;
    };
  });
}
