// Hostile books in the real web view. A book of hostile sections: every
// section shows its probe line, while no markup of it runs script in the app
// or loads anything from the two canary servers (one on the loopback name the
// page treats as its own, one on another loopback address), page after page.
// A book with a section too large to unpack: the reader says so and reads on.
// And the page's own listeners in a section frame answer a real mouse and
// real keys: a drag selects and brings up the selection toolbar, which stays;
// Escape inside the book leaves reading mode; a double-click on a word, or
// the toolbar's Lookup, shows the word's tooltip.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fileURLToPath } from 'node:url';

import { hostileSections, makeHostileSectionsEpub } from '../fixtures/hostile-sections.mjs';
import { answerSavePrompt, keys, pointerClick, pointerDrag, secondLaunch, startNorva } from './harness.mjs';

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

let s;
before(async () => { s = await startNorva(); });
after(async () => { await s.close(); });

test('no section of a hostile book runs script in the app or reaches a server', async () => {
  const own = await canary('127.0.0.1');
  const other = await canary('127.0.0.2');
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
    await own.close();
    await other.close();
  }
});

// Three sections, the middle one past what a section may unpack to, packed
// by Python's zipfile (it deflates 33 MiB of blanks to a few KiB).
function bookWithHugeSection(file) {
  execFileSync('python3', ['-c', `
import sys, zipfile
page = lambda t, body: '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>%s</title></head><body><h1>%s</h1><p>%s</p></body></html>' % (t, t, body)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')
    d = zipfile.ZIP_DEFLATED
    z.writestr('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>', d)
    z.writestr('content.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="i"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="i">huge</dc:identifier><dc:title>Huge Middle</dc:title></metadata><manifest><item id="a" href="one.xhtml" media-type="application/xhtml+xml"/><item id="b" href="huge.xhtml" media-type="application/xhtml+xml"/><item id="c" href="three.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="a"/><itemref idref="b"/><itemref idref="c"/></spine></package>', d)
    z.writestr('one.xhtml', page('One', 'The ferry left the north quay at six.'), d)
    z.writestr('huge.xhtml', page('Huge', ' ' * (33 * 1024 * 1024)), d)
    z.writestr('three.xhtml', page('Three', 'The island rose out of the haze.'), d)
`, file]);
}

test('a section too large to unpack is named in an EPUB error, and the page turns read on past it', async () => {
  const file = path.join(s.home, 'huge-middle.epub');
  bookWithHugeSection(file);
  await secondLaunch(s.home, [file]);
  await s.waitFor((fn) => {
    const now = new Function(`return (${fn})()`)();
    return state.bookTitle === 'Huge Middle' && now.page === 1 && now.text.includes('The ferry left');
  }, { timeout: 20000 }, shown.toString());
  for (const [turn, page, text] of [['nextPage', 3, 'The island rose'], ['prevPage', 1, 'The ferry left']]) {
    await s.run(() => { document.getElementById('notif').textContent = ''; });
    await s.run((name) => { window[name](); }, turn);
    const got = await s.waitFor((fn, p, t) => {
      const now = new Function(`return (${fn})()`)();
      const notice = document.getElementById('notif').textContent;
      return now.page === p && now.text.includes(t) && notice && { notice };
    }, { timeout: 20000 }, shown.toString(), page, text);
    assert.match(got.notice, /^EPUB error: .*huge\.xhtml/);
  }
});

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

test('a real drag in a section selects and keeps the toolbar up; Escape in the book leaves reading mode', async () => {
  await secondLaunch(s.home, [path.join(FIXTURES, 'ferry-pandoc.epub')]);
  await s.waitFor((fn) => state.bookTitle === 'The Lantern Ferry' && new Function(`return (${fn})()`)().page === 1,
    { timeout: 20000 }, shown.toString());
  // The book is offered for the library over the page once its open is over.
  await answerSavePrompt(s);
  await s.run(() => { nextPage(); });
  await s.waitFor((fn) => new Function(`return (${fn})()`)().text.includes('FØRSTE AKT'), { timeout: 20000 }, shown.toString());
  // The first paragraph's first line, in window coordinates.
  const line = await s.run(() => {
    const f = document.querySelector('#epub-container iframe');
    const doc = f.contentDocument;
    const p = Array.from(doc.querySelectorAll('p')).find((el) => el.textContent.trim().length > 40);
    const range = doc.createRange();
    range.selectNodeContents(p);
    const r = range.getClientRects()[0];
    const box = f.getBoundingClientRect();
    return { x1: box.left + r.left + 2, x2: box.left + r.left + Math.min(r.width - 2, 220), y: box.top + r.top + r.height / 2 };
  });
  pointerDrag(line.x1, line.y, line.x2, line.y);
  await new Promise((r) => setTimeout(r, 400));
  const picked = await s.run(() => ({
    text: currentSelection && currentSelection.text,
    toolbar: document.getElementById('sel-toolbar').classList.contains('visible'),
  }));
  assert.ok(picked.text && picked.text.length > 5, `the drag selected text: ${JSON.stringify(picked)}`);
  assert.equal(picked.toolbar, true, 'the toolbar is up and stays');

  // Reading mode itself is another module's; what matters here is that the
  // Escape pressed in the frame reaches the page, which asks it to leave.
  await s.run(() => {
    state.readingMode = true;
    window.toggleReadingMode = () => { state.readingMode = false; };
  });
  // The key goes to the frame that holds the focus since the drag.
  keys('Escape');
  await s.waitFor(() => state.readingMode === false, { timeout: 5000 });
});

test('a double-click on a word in a section, and the toolbar\'s Lookup, show the word tooltip', async () => {
  // The book of the test before is open at its second section.
  await s.waitFor(() => state.fileType === 'epub' && state.wordFreqMap && Object.hasOwn(state.wordFreqMap, 'ferry'), { timeout: 20000 });
  const word = await s.run(() => {
    const f = document.querySelector('#epub-container iframe');
    const doc = f.contentDocument;
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const at = walker.currentNode.textContent.indexOf('ferry');
      if (at < 0) continue;
      const range = doc.createRange();
      range.setStart(walker.currentNode, at);
      range.setEnd(walker.currentNode, at + 5);
      const r = range.getBoundingClientRect();
      const box = f.getBoundingClientRect();
      return { left: box.left + r.left, right: box.left + r.right, y: box.top + r.top + r.height / 2 };
    }
    return null;
  });
  const tip = () => s.run(() => ({
    up: document.getElementById('word-tooltip').classList.contains('visible'),
    word: document.getElementById('wt-word').textContent,
  }));
  // Nothing of the test before stands over the text.
  await s.run(() => { hideSelToolbar(); hideWordTooltip(); });
  pointerClick((word.left + word.right) / 2, word.y, { repeat: 2 });
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await tip(), { up: true, word: 'ferry' });

  await s.run(() => { hideWordTooltip(); });
  pointerDrag(word.left - 1, word.y, word.right - 1, word.y);
  await new Promise((r) => setTimeout(r, 400));
  const lookup = await s.run(() => {
    const r = document.querySelector('#sel-toolbar .sel-lookup').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  pointerClick(lookup.x, lookup.y);
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await tip(), { up: true, word: 'ferry' });
});
