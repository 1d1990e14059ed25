// The Research tab in a plain browser against the fake arXiv and OpenAlex:
// the requests each browse category or search becomes, the feed and works
// read into cards, the retry on rate limiting, answers too large, only web
// addresses used, and the paper download that hands over only a real PDF.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage } from '../reader-fixtures.mjs';
import { startFakeResearch } from '../../fakes/research.mjs';

const h = usePage();
let fake;
before(async () => { fake = await startFakeResearch(); });
after(async () => { await fake?.close(); });

// Catalogue settings name the fake (or another base of it); its requests are
// let through (the harness stops every other outside request).
function withCatalogues(fn, { arxiv, openalex } = {}) {
  return withPage(h, async (page) => {
    await page.evaluate(() => {
      const until = window.__until;
      window.__until = (check, ms = 20000) => until(check, ms);
    });
    await fn(page);
  }, {
    beforeLoad: async (p) => {
      await p.addInitScript(([a, o]) => {
        localStorage.setItem('norva_arxiv_base', a);
        localStorage.setItem('norva_openalex_base', o);
      }, [arxiv || fake.arxiv, openalex || fake.openalex]);
      await p.route((url) => url.origin === fake.origin, (route) => route.continue());
    },
  });
}

const query = (url) => Object.fromEntries(new URL(url, 'http://x').searchParams);

function cards(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#research-results .research-card'), (c) => ({
    title: c.querySelector('.research-title').textContent,
    meta: c.querySelector('.research-meta').textContent,
    abstract: c.querySelector('.research-abstract')?.textContent ?? null,
    badge: c.querySelector('.research-oa-badge').textContent + ' ' + c.querySelector('.research-oa-badge').className,
    topics: Array.from(c.querySelectorAll('.gb-subject-chip'), (t) => t.textContent),
    cited: c.querySelector('.research-cite')?.textContent ?? null,
    buttons: Array.from(c.querySelectorAll('.research-buttons button'), (b) => b.textContent),
    note: c.querySelector('.gb-no-format')?.textContent ?? null,
  })));
}

const paging = (page) => page.evaluate(() => {
  const bar = document.getElementById('research-pagination');
  return [bar.querySelector('.gb-count')?.textContent ?? null, Array.from(bar.querySelectorAll('button'), (b) => b.textContent)];
});

const status = (page) => page.evaluate(() => {
  const el = document.getElementById('research-status');
  return el.style.display === 'none' ? null : el.textContent;
});

async function openTab(page) {
  await page.evaluate(async () => {
    toggleLibrary();
    switchLibTab('research');
    await __until(() => document.querySelectorAll('#research-results .research-card').length > 0);
  });
}

test('browse categories and searches become the catalogues\' own queries', async () => {
  await withCatalogues(async (page) => {
    const got = await page.evaluate(() => [
      arxivRequestUrl({ query: 'harbour lights' }),
      arxivRequestUrl({ category: 'recent', start: 40 }),
      arxivRequestUrl({ category: 'q-bio' }),
      openAlexRequestUrl({ category: 'recent', page: 3 }),
      openAlexRequestUrl({ category: 'physics' }),
      openAlexRequestUrl({ query: 'tidal power' }),
    ]);
    assert.match(got[0], /\?search_query=all%3Aharbour\+lights&start=0&max_results=20&sortBy=relevance&sortOrder=descending$/);
    assert.deepEqual(query(got[1]), { search_query: 'all', start: '40', max_results: '20', sortBy: 'submittedDate', sortOrder: 'descending' });
    assert.equal(query(got[2]).search_query, 'cat:q-bio.*');
    const recent = query(got[3]);
    assert.equal(recent.search, undefined);
    assert.deepEqual([recent.filter, recent.per_page, recent.page, recent.sort], ['is_oa:true', '20', '3', 'publication_date:desc']);
    assert.ok(recent.mailto.includes('@'));
    assert.deepEqual([query(got[4]).search, query(got[4]).sort], ['physics quantum mechanics', 'publication_date:desc']);
    assert.deepEqual([query(got[5]).search, query(got[5]).sort], ['tidal power', 'relevance_score:desc']);
  });
});

test('an arXiv page lists its papers as text, leaves out error entries and pages by twenty', async () => {
  await withCatalogues(async (page) => {
    await openTab(page);
    const got = await cards(page);
    assert.deepEqual(got.map((c) => c.title), ['Harbour "Lights": A Survey', 'Lamps of the North']);
    assert.deepEqual(got[0], {
      title: 'Harbour "Lights": A Survey',
      meta: 'Ada Quill, Ben Ray, Cy Dunn et al. (2026) · cs.DL',
      abstract: 'A study of lighthouses and harbour lights.',
      badge: 'arXiv OA research-oa-badge oa-green',
      topics: [],
      cited: null,
      buttons: ['Open PDF', 'arXiv page', '♡'],
      note: null,
    });
    assert.deepEqual(await paging(page), ['45 papers', ['Next →']]);
    fake.requests.length = 0;
    await page.evaluate(async () => {
      Array.from(document.querySelectorAll('#research-pagination button')).find((b) => b.textContent === 'Next →').click();
      await __until(() => document.querySelector('#research-pagination .gb-count'));
    });
    assert.equal(query(fake.requests[0]).start, '20');
    assert.deepEqual(await paging(page), ['45 papers', ['← Prev', 'Next →']]);
  });
});

test('OpenAlex works become cards: untitled works skipped, abstracts rebuilt in position order, badges by status', async () => {
  await withCatalogues(async (page) => {
    await openTab(page);
    fake.requests.length = 0;
    await page.evaluate(async () => {
      document.querySelector('#research-pills .gb-pill:nth-child(4)').click(); // Physics
      await __until(() => document.querySelector('#research-results .research-title')?.textContent === 'Harbour "Lights": A Survey');
      setResearchSource('openalex', document.getElementById('rsrc-openalex'));
      await __until(() => document.querySelector('#research-results .research-title')?.textContent === 'Harbour Lights Revisited');
    });
    assert.equal(query(fake.requests.at(-1)).search, 'physics quantum mechanics');
    assert.equal(await page.evaluate(() => document.querySelector('#research-pills .gb-pill.active').textContent), 'Physics');
    const got = await cards(page);
    assert.deepEqual(got.map((c) => c.title), ['Harbour Lights Revisited', 'Bronze Age Beacons', 'Hybrid Harbours']);
    assert.deepEqual(got[0], {
      title: 'Harbour Lights Revisited',
      meta: 'Author 1, Author 2, Author 3 et al. (2025) · Journal of Coasts',
      abstract: 'The harbour lights shine',
      badge: 'Gold OA research-oa-badge oa-gold',
      topics: ['Maritime history and…', 'Optics'],
      cited: '12,345 citations',
      buttons: ['Open PDF', 'View paper', '♡'],
      note: null,
    });
    assert.equal(got[1].abstract, null);
    assert.equal(got[1].badge, 'Bronze OA research-oa-badge oa-bronze');
    assert.deepEqual([got[2].badge, got[2].buttons, got[2].note], ['Hybrid OA research-oa-badge oa-other', ['♡'], 'No direct PDF available']);
    // A total of 25,000: the count stops at 10,000, and so does paging.
    assert.deepEqual(await paging(page), ['10,000+ papers', ['Next →']]);
    const last = await page.evaluate(() => {
      buildResearchPagination(25000, 9980, 20, () => {});
      return Array.from(document.querySelectorAll('#research-pagination button'), (b) => b.textContent);
    });
    assert.deepEqual(last, ['← Prev']);
    // After a search, switching the source shows the newest papers.
    await page.evaluate(async () => {
      document.getElementById('research-search').value = 'harbour';
      researchSearch();
      await __until(() => !document.querySelector('#research-pills .gb-pill.active'));
      setResearchSource('arxiv', document.getElementById('rsrc-arxiv'));
      await __until(() => document.querySelector('#research-results .research-title')?.textContent === 'Harbour "Lights": A Survey');
    });
    assert.equal(query(fake.requests.at(-1)).search_query, 'all');
    assert.equal(await page.evaluate(() => document.querySelector('#research-pills .gb-pill.active').id), 'rp-recent');
  });
});

// work fields, what the entry holds
const WORK_CASES = [
  [{ title: 'T', primary_location: { pdf_url: 'javascript:alert(1)' }, open_access: { oa_url: 'https://x.org/a.pdf' } }, { pdfUrl: 'https://x.org/a.pdf' }],
  [{ title: 'T', primary_location: { pdf_url: 'file:///etc/passwd' } }, { pdfUrl: '' }],
  [{ title: 'T', id: 'https://openalex.org/W9', doi: 'https://doi.org/10.1/x' }, { absUrl: 'https://openalex.org/works/W9', doiUrl: 'https://doi.org/10.1/x' }],
  [{ display_name: 'D', authorships: [{ author: { display_name: '' } }, { author: {} }, { author: { display_name: 'Kay' } }] }, { title: 'D', authors: ['Kay'] }],
  [{ title: 'T', abstract_inverted_index: { a: [0, 2], b: [1] } }, { abstract: 'a b a' }],
  [{ title: 'T', abstract_inverted_index: { a: [0], b: [1.5] } }, { abstract: '' }],
  [{ title: 'T' }, { oaStatus: 'unknown', cited: 0, year: '', venue: '', abstract: '' }],
];

test('OpenAlex fields are read by their rules, and only web addresses are kept', async () => {
  await withCatalogues(async (page) => {
    const got = await page.evaluate((cases) => cases.map(([w, want]) => {
      const e = openAlexToEntry(w);
      return Object.fromEntries(Object.keys(want).map((k) => [k, e[k]]));
    }), WORK_CASES);
    assert.deepEqual(got, WORK_CASES.map((c) => c[1]));
    assert.equal(await page.evaluate(() => openAlexToEntry({ title: null, display_name: '' })), null);
  });
});

test('a catalogue setting that is no web address is not used', async () => {
  await withCatalogues(async (page) => {
    assert.deepEqual(await page.evaluate(() => [arxivApi(), openAlexApi()]), ['https://export.arxiv.org/api/query', 'https://api.openalex.org/works']);
  }, { arxiv: 'file:///etc/', openalex: 'javascript:alert(1)' });
});

// Retry-After, attempt: the wait in ms (or its range)
const WAIT_CASES = [
  ['60', 0, [10000, 10000]],
  ['3', 1, [3000, 3000]],
  ['Wed, 21 Oct 2026 07:28:00 GMT', 0, [800, 1200]],
  [null, 1, [1600, 2000]],
  ['0', 0, [800, 1200]],
];

test('a 429 waits for Retry-After up to 10 s, else 0.8 s doubling; arXiv is retried twice and then reported', async () => {
  await withCatalogues(async (page) => {
    const waits = await page.evaluate((cases) => cases.map(([after, attempt]) => researchRetryWait(after, attempt)), WAIT_CASES);
    waits.forEach((w, i) => assert.ok(w >= WAIT_CASES[i][2][0] && w <= WAIT_CASES[i][2][1], `${WAIT_CASES[i][0]}: ${w}`));

    // Two refusals, then the feed.
    const seen = await page.evaluate(async () => {
      const statuses = [];
      const watch = new MutationObserver(() => statuses.push(document.getElementById('research-status').textContent));
      watch.observe(document.getElementById('research-status'), { childList: true, characterData: true, subtree: true });
      await loadArxiv({ category: 'recent' });
      watch.disconnect();
      return [statuses, document.querySelectorAll('#research-results .research-card').length];
    });
    assert.ok(seen[0].includes('arXiv rate-limited — retrying in 1s…'), JSON.stringify(seen[0]));
    assert.equal(seen[1], 2);
  }, { arxiv: fake.origin + '/limited/2/api/query' });

  await withCatalogues(async (page) => {
    await page.evaluate(() => loadArxiv({ category: 'recent' }));
    assert.equal(await status(page), 'arXiv error: arXiv is rate-limiting requests. Wait ~30s and try again.');
  }, { arxiv: fake.origin + '/limited/99/api/query' });

  await withCatalogues(async (page) => {
    await page.evaluate(() => loadArxiv({ category: 'recent' }));
    assert.equal(await status(page), 'arXiv error: arXiv returned 503');
  }, { arxiv: fake.origin + '/down/api/query' });
});

test('an answer too large to be a page is refused before it is drawn', async () => {
  await withCatalogues(async (page) => {
    await page.evaluate(() => loadOpenAlex({ category: 'recent' }));
    assert.equal(await status(page), "The catalogue's answer is too large to show");
    assert.equal(await page.evaluate(() => document.querySelectorAll('#research-results .research-card').length), 0);
  }, { openalex: fake.origin + '/huge/works' });
});

test('a paper opens only when its download is a PDF; a landing page is refused and leaves nothing pending', async () => {
  await withCatalogues(async (page) => {
    const names = await page.evaluate(() => [researchFileName('Café: Über die Lichter'), researchFileName(''), researchFileName('a'.repeat(80))]);
    assert.deepEqual(names, ['Caf_ber_die_Lichter.pdf', 'paper.pdf', 'a'.repeat(50) + '.pdf']);

    const refused = await page.evaluate(async (url) => {
      const btn = document.createElement('button');
      btn.textContent = 'Open PDF';
      await researchOpenPDF(url, 'Landing', btn);
      return [document.getElementById('notif').textContent, btn.disabled, btn.textContent, state._autoSaveLocal, state.fileName];
    }, fake.origin + '/landing/W100');
    assert.deepEqual(refused, ['Could not fetch PDF: The download is not a PDF', false, 'Open PDF', false, '']);

    await page.evaluate(async (url) => {
      await researchOpenPDF(url, 'Harbour "Lights": A Survey', null);
      await __until(() => state.fileName === 'Harbour_Lights_A_Survey.pdf');
    }, fake.origin + '/pdf/2611.00001v2.pdf');
    assert.match(await page.evaluate(() => document.getElementById('notif').textContent), /^Opening "Harbour "Lights": A Survey…"$/);
  });
});
