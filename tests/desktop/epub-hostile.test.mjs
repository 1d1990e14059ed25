// A book of hostile sections in the real web view: every section shows its
// probe line, while no markup of it runs script in the app or loads anything
// from the two canary servers (one on the loopback name the page treats as
// its own, one on another loopback address), page after page.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { hostileSections, makeHostileSectionsEpub } from '../fixtures/hostile-sections.mjs';
import { secondLaunch, startNorva } from './harness.mjs';

function canary(host) {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end();
  });
  return new Promise((resolve) => server.listen(0, host, () => resolve({
    hits, base: `http://${host}:${server.address().port}`, close: () => new Promise((r) => server.close(r)),
  })));
}

const shown = () => {
  const f = document.querySelector('#epub-container iframe');
  const doc = f && f.contentDocument;
  return {
    page: state.currentPage,
    text: (doc && doc.body && doc.body.textContent) || '',
    href: (doc && doc.location && doc.location.href) || '',
  };
};

test('no section of a hostile book runs script in the app or reaches a server', async () => {
  const own = await canary('127.0.0.1');
  const other = await canary('127.0.0.2');
  const s = await startNorva();
  try {
    const sections = hostileSections(own.base, other.base);
    const file = path.join(s.home, 'hostile-sections.epub');
    writeFileSync(file, makeHostileSectionsEpub(own.base, other.base));
    await secondLaunch(s.home, [file]);
    const probes = sections.map(([, markup]) => /Probe: ([^<]+)</.exec(markup)[1]);
    for (let i = 0; i < probes.length; i++) {
      const got = await s.waitFor((fn, page, probe) => {
        const now = new Function(`return (${fn})()`)();
        return now.page === page && now.text.includes('Probe: ' + probe) && now;
      }, { timeout: 20000 }, shown.toString(), i + 1, probes[i]).catch((err) => {
        throw new Error(`section ${i + 1} (${probes[i]}) was not shown: ${err.message}`);
      });
      assert.match(got.href, /^blob:norva:\/\/app\//, `section ${probes[i]} is the app's own in-memory document`);
      if (i + 1 < probes.length) await s.run(() => { nextPage(); });
    }
    // Handlers of images that fail and animations fire soon after a load.
    await new Promise((r) => setTimeout(r, 1500));
    const after = await s.run(() => ({
      hostile: window.__norvaHostile ?? null,
      url: location.href,
      frames: Array.from(document.querySelectorAll('#epub-container iframe')).map((f) => f.getAttribute('sandbox')),
    }));
    assert.equal(after.hostile, null, 'no markup of the book ran script');
    assert.match(after.url, /^norva:\/\/app\//);
    assert.deepEqual(own.hits, [], 'nothing reached the loopback canary');
    assert.deepEqual(other.hits, [], 'nothing reached the outside canary');
  } finally {
    await s.close();
    await own.close();
    await other.close();
  }
});
