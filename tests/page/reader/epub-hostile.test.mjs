// The hostile sections of tests/fixtures/hostile-sections.mjs in the page:
// each shows its probe line, in a frame holding the app's own in-memory
// XHTML document, while nothing of the book runs or asks a server for
// anything (the harness refuses and records every request that leaves the
// app's origin).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { useBookPage } from '../format-fixtures.mjs';
import { hostileSections, makeHostileSectionsEpub } from '../../fixtures/hostile-sections.mjs';
import { openEpub } from './epub-open.mjs';

const h = usePage();
const book = useBookPage(h);

const A = 'http://127.0.0.1:9';
const B = 'http://127.0.0.2:9';

test('no hostile section runs script or reaches a server, and each shows its text', async () => {
  const before = book.problems.length;
  const probes = hostileSections(A, B).map(([, m]) => /Probe: ([^<]+)</.exec(m)[1]);
  const got = await openEpub(book.page, makeHostileSectionsEpub(A, B), { name: 'hostile-sections.epub' });
  assert.equal(got.notice, '');
  const seen = await book.page.evaluate(async (list) => {
    const out = [];
    for (let i = 0; i < list.length; i++) {
      const ok = await __until(() => {
        const doc = document.querySelector('#epub-container iframe').contentDocument;
        return state.currentPage === i + 1 && doc && doc.body &&
          (doc.body.textContent.includes('Probe: ' + list[i]) || /following errors/.test(doc.body.textContent));
      }, 10000).then(() => true, () => false);
      const doc = document.querySelector('#epub-container iframe').contentDocument;
      out.push({ ok, page: state.currentPage, url: doc.location.href, type: doc.contentType, text: doc.body ? doc.body.textContent.slice(0, 60) : '' });
      if (i + 1 < list.length) nextPage();
    }
    await __sleep(800);
    return { out, hostile: window.__norvaHostile ?? null };
  }, probes);
  seen.out.forEach((s, i) => {
    // Chromium's XML reader refuses a ">" inside a document type's
    // literal (WebKit reads it, as XML allows): that section shows the
    // reader's error page instead of its text.
    const refused = probes[i] === 'doctype literal' && /following errors/.test(s.text);
    assert.ok(s.ok || refused, `section ${i + 1} (${probes[i]}) shows: ${JSON.stringify(s)} ${book.problems.join(" | ")}`);
    assert.match(s.url, /^blob:/);
    assert.equal(s.type, 'application/xhtml+xml');
  });
  assert.equal(seen.hostile, null);
  assert.deepEqual(book.problems.slice(before).filter((p) => p.includes(A) || p.includes(B)), []);
});
