// HTML from books: hostile markup is cut down to reading markup before it
// enters the page, nothing in it runs, and its links never navigate the
// web view.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from './harness.mjs';

const PURIFY = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'node_modules', 'dompurify', 'dist', 'purify.min.js');

const h = usePage();
let view;
before(async () => {
  view = await h.openPage({ beforeLoad: (page) => page.addInitScript({ path: PURIFY }) });
});
after(async () => { await view?.close(); });

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

// Puts HTML into the page the way that runs the most: a fragment parsed in
// the document's context, whose scripts run when it is inserted; then gives
// error, animation and focus handlers time to fire, and clicks every link.
async function insert(html, { sanitize = true } = {}) {
  return view.page.evaluate(async ({ html, sanitize }) => {
    delete window.__hit;
    const out = sanitize ? sanitizeBookHtml(html) : html;
    const box = document.createElement('div');
    document.body.appendChild(box);
    box.appendChild(document.createRange().createContextualFragment(out));
    const before = location.href;
    // Clicks on links would navigate; keep the page where it is whatever
    // the outcome, so later cases still run here.
    const stop = (e) => e.preventDefault();
    for (const a of box.querySelectorAll('a')) {
      const href = a.getAttribute('href') || '';
      if (/^\s*[a-z]+:/i.test(href) && !/^(https?|mailto):/i.test(href)) {
        a.click();
      } else {
        a.addEventListener('click', stop);
        a.click();
      }
    }
    await new Promise((r) => setTimeout(r, 300));
    const attrs = [...box.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => `${el.localName}[${a.name}]`));
    const result = {
      out,
      hit: window.__hit ?? null,
      tags: [...box.querySelectorAll('*')].map((el) => el.localName),
      attrs,
      links: [...box.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.getAttribute('rel')]),
      imgs: [...box.querySelectorAll('img')].map((i) => i.getAttribute('src').slice(0, 15)),
      text: box.textContent,
      moved: location.href !== before,
    };
    box.remove();
    return result;
  }, { html, sanitize });
}

const set = (code) => `window.__hit='${code}'`;

// name, book HTML, tags that must be gone, what else to check
const HOSTILE = [
  ['script element', `<p>a</p><script>${set('script')}</script>`, ['script'], (r) => assert.equal(r.text, 'a')],
  ['image error handler', `<img src="x" onerror="${set('img')}">`, ['img']],
  ['data image keeps only its source', `<img src="${PNG}" onerror="${set('img2')}" onload="${set('img3')}" alt="dot">`, [],
    (r) => { assert.deepEqual(r.imgs, [PNG.slice(0, 15)]); assert.deepEqual(r.attrs, ['img[src]', 'img[alt]']); }],
  ['svg animation handler', `<svg><animate onbegin="${set('svg')}" attributeName="x" dur="1s"></animate><text>hidden</text></svg>`, ['svg', 'animate', 'text'],
    (r) => assert.equal(r.text, '')],
  ['mathml', `<math><mi>x</mi><maction actiontype="statusline" onclick="${set('math')}">y</maction></math>`, ['math', 'mi', 'maction']],
  ['javascript link hidden by a tab entity', `<a href="java&#9;script:${set('tab')}">x</a>`, [], (r) => assert.deepEqual(r.links, [[null, null]])],
  ['javascript link hidden by a line break and blanks', `<a href=" &#10; java\nscript:${set('nl')}">x</a>`, [], (r) => assert.deepEqual(r.links, [[null, null]])],
  ['javascript link in mixed case with entities', `<a href="&#x4A;aVaScRiPt&#58;${set('case')}">x</a>`, [], (r) => assert.deepEqual(r.links, [[null, null]])],
  ['vbscript and data links', `<a href="vbscript:msgbox(1)">v</a><a href="data:text/html,<script>${set('data')}</script>">d</a>`, [],
    (r) => assert.deepEqual(r.links, [[null, null], [null, null]])],
  ['links to image and blob addresses', `<a href="data:image/svg+xml,<svg onload='${set('svgdata')}'/>">i</a><a href="blob:http://127.0.0.1/1">b</a>`, [],
    (r) => assert.deepEqual(r.links, [[null, null], [null, null]])],
  ['relative links lose their address, in-book links lead to the book\'s own ids', '<a href="/index.html">r</a><a href="#top">t</a>', [],
    (r) => {
      assert.deepEqual(r.links[0], [null, null]);
      assert.match(r.links[1][0], /^#book\d+-top$/);
    }],
  ['form with formaction and autofocus input', `<form action="javascript:${set('form')}"><button formaction="javascript:${set('button')}">go</button><input autofocus onfocus="${set('input')}"><select><option>o</option></select><textarea>t</textarea></form>`,
    ['form', 'button', 'input', 'select', 'option', 'textarea'], (r) => assert.equal(r.text, '')],
  ['style element', '<style>body { display: none }</style><p>visible</p>', ['style'], (r) => assert.equal(r.text, 'visible')],
  ['style, class, id and name attributes', '<p style="position:fixed" class="modal-box" id="state" name="state" data-x="1" aria-label="l">p</p>', [],
    (r) => {
      assert.deepEqual(r.attrs, ['p[id]']);
      assert.match(r.out, /id="book\d+-state"/, 'the id is kept only as the book\'s own');
    }],
  ['element ids that would clobber globals', '<div id="state">s</div><img name="getElementById" id="notify" src="' + PNG + '">', [],
    (r) => {
      // Kept only with the book's prefix, so no global or look-up is clobbered.
      assert.deepEqual(r.attrs, ['div[id]', 'img[id]', 'img[src]']);
      assert.deepEqual(r.tags, ['div', 'img']);
      assert.doesNotMatch(r.out, /id="(state|notify)"|name=/);
      assert.match(r.out, /id="book\d+-state"[\s\S]*id="book\d+-notify"/);
    }],
  ['iframes and frames', `<iframe src="javascript:${set('iframe')}"></iframe><iframe srcdoc="<script>parent.__hit='srcdoc'</script>">x</iframe><frameset><frame src="x"></frameset>`,
    ['iframe', 'frame', 'frameset']],
  ['object, embed, base, meta and link', `<object data="x.swf">o</object><embed src="x.swf"><base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=javascript:${set('meta')}"><link rel="stylesheet" href="https://evil.example/x.css">`,
    ['object', 'embed', 'base', 'meta', 'link'], (r) => assert.equal(r.text, '')],
  ['images from outside addresses', '<img src="https://evil.example/track.png"><img src="//evil.example/x.png"><img srcset="https://evil.example/y.png 1x">', ['img']],
  ['markup that mutates on reparsing', `<noscript><p title="</noscript><img src=x onerror=${set('noscript')}>"></noscript><template><img src=x onerror="${set('tpl')}"></template>`,
    ['img', 'noscript', 'template']],
];

for (const [name, html, gone, check] of HOSTILE) {
  test(`sanitised: ${name}`, async () => {
    const r = await insert(html);
    assert.equal(r.hit, null, `nothing ran (${r.out})`);
    assert.equal(r.moved, false, 'the page did not navigate');
    for (const tag of gone) assert.ok(!r.tags.includes(tag), `no ${tag} in ${r.out}`);
    assert.ok(r.attrs.every((a) => !/\[on/i.test(a)), `no handler attribute in ${r.out}`);
    if (check) check(r);
  });
}

test('the payloads are live when not sanitised', async () => {
  // Without this the cases above could pass because nothing would ever run.
  for (const [code, html] of [
    ['script', `<script>${set('script')}</script>`],
    ['img', `<img src="data:,broken" onerror="${set('img')}">`],
    ['svg', `<svg><animate onbegin="${set('svg')}" attributeName="x" dur="1s"></animate></svg>`],
  ]) {
    const r = await insert(html, { sanitize: false });
    assert.equal(r.hit, code, `${code} runs without the sanitiser`);
  }
});

test('reading markup survives', async () => {
  const blob = await view.page.evaluate(async (png) => URL.createObjectURL(await (await fetch(png)).blob()), PNG);
  const html = '<h1>One</h1><h2>Two</h2><h3>Three</h3><p><strong>b</strong> <em>i</em> <a href="https://x.example/a?b=1">web</a> <a href="mailto:a@b.example">mail</a></p>'
    + '<ul><li>u</li></ul><ol start="3"><li>o</li></ol><blockquote>q</blockquote>'
    + `<table><thead><tr><th scope="col">h</th></tr></thead><tbody><tr><td colspan="2">c</td></tr></tbody></table><img src="${PNG}" alt="a"><img src="${blob}" alt="b">`;
  const r = await insert(html);
  assert.deepEqual(r.tags, ['h1', 'h2', 'h3', 'p', 'strong', 'em', 'a', 'a', 'ul', 'li', 'ol', 'li', 'blockquote', 'table', 'thead', 'tr', 'th', 'tbody', 'tr', 'td', 'img', 'img']);
  assert.deepEqual(r.links, [['https://x.example/a?b=1', 'noopener noreferrer'], ['mailto:a@b.example', 'noopener noreferrer']]);
  assert.deepEqual(r.imgs, [PNG.slice(0, 15), blob.slice(0, 15)]);
  for (const a of ['ol[start]', 'td[colspan]', 'th[scope]', 'img[alt]']) assert.ok(r.attrs.includes(a), `${a} kept: ${r.attrs}`);
  assert.equal(r.text, 'OneTwoThreeb i web mailuoqhc');
});

test('a whole document is reduced to its body content', async () => {
  const r = await insert('<!doctype html><html><head><title>T</title><meta charset="utf-8"><script>x()</script></head><body onload="' + set('body') + '"><p>text</p></body></html>');
  assert.deepEqual(r.tags, ['p']);
  assert.equal(r.hit, null);
});

// Clicks in wired book content: the address opened outside, if any, whether
// the click's default was prevented, and whether the page moved.
async function clickIn(html, selector, { withOpener = true } = {}) {
  return view.page.evaluate(async ({ html, selector, withOpener }) => {
    const opened = [];
    const saved = window.openExternalUrl;
    window.openExternalUrl = withOpener ? (url) => opened.push(url) : undefined;
    const box = document.createElement('div');
    box.innerHTML = sanitizeBookHtml(html);
    document.body.appendChild(box);
    wireBookLinks(box);
    wireBookLinks(box);
    let prevented = null;
    const watch = (e) => { prevented = e.defaultPrevented; e.preventDefault(); };
    document.addEventListener('click', watch);
    const before = location.href;
    let error = null;
    try {
      box.querySelector(selector).click();
    } catch (err) {
      error = String(err);
    }
    await new Promise((r) => setTimeout(r, 100));
    document.removeEventListener('click', watch);
    box.remove();
    window.openExternalUrl = saved;
    return { opened, prevented, moved: location.href !== before, error };
  }, { html, selector, withOpener });
}

test('links in book content open outside and never navigate the web view', async () => {
  const cases = [
    // html, element clicked, opener present, addresses opened, default prevented
    ['<a href="https://x.example/p">w</a>', 'a', true, ['https://x.example/p'], true],
    ['<a href="http://x.example/"><em>nested</em></a>', 'em', true, ['http://x.example/'], true],
    ['<a href="mailto:a@b.example">m</a>', 'a', true, [], true],
    ['<a href="https://x.example/p">w</a>', 'a', false, [], true],
    ['<p>plain <em>text</em></p>', 'em', true, [], false],
  ];
  for (const [html, selector, withOpener, opened, prevented] of cases) {
    const r = await clickIn(html, selector, { withOpener });
    assert.equal(r.error, null, html);
    assert.deepEqual(r.opened, opened, `${html}: opened`);
    assert.equal(r.prevented, prevented, `${html}: default prevented`);
    assert.equal(r.moved, false, `${html}: page stayed`);
  }
});

test('without the sanitiser library book HTML is refused, not passed through', async () => {
  const bare = await h.openPage();
  try {
    const r = await bare.page.evaluate(() => {
      window.DOMPurify = undefined;
      try {
        return { out: sanitizeBookHtml('<img src=x onerror=alert(1)>') };
      } catch (err) {
        return { error: err.message };
      }
    });
    assert.deepEqual(r, { error: 'The HTML sanitiser is not available' });
  } finally {
    await bare.close();
  }
});

test('no page errors', () => {
  assert.deepEqual(view.problems, []);
});
