// Stand-ins for the two open-access paper catalogues, for the tests: the
// arXiv query service (an Atom feed with OpenSearch totals, its parameters
// search_query, start, max_results, sortBy, sortOrder) and OpenAlex works
// (JSON with results and meta.count, abstracts as abstract_inverted_index),
// and the papers' PDF addresses.
//
// It listens on 127.0.0.2 by default: inside the desktop host that address is
// an outside server, so the page's requests go through the host's HTTP client
// as real traffic would. Every answer allows any origin.
//
//   <origin>/api/query            the arXiv feed: two papers (one titled as an
//                                 error, which the client leaves out) and a
//                                 total of 45
//   <origin>/limited/<n>/api/query  answers 429 with Retry-After: 1 to its
//                                 first n requests, then the feed
//   <origin>/down/api/query       always 503
//   <origin>/works                OpenAlex: four works on a page, one of them
//                                 without any title; meta.count 25,000
//   <origin>/huge/works           a page of 20,000 works
//   <origin>/pdf/<name>.pdf       a real PDF (tests/fixtures/pages-9.pdf)
//   <origin>/landing/<name>       a web page where a PDF was promised
//
//   const fake = await startFakeResearch();
//   fake.arxiv      <origin>/api/query (the arXiv setting)
//   fake.openalex   <origin>/works (the OpenAlex setting)
//   fake.requests   [path + query] in arrival order
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const PDF = readFileSync(path.join(FIXTURES, 'pages-9.pdf'));

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function arxivFeed(origin, query) {
  const entry = (id, title, authors, extra = '') => `
  <entry>
    <id>http://arxiv.org/abs/${id}</id>
    <updated>2026-11-02T10:00:00Z</updated>
    <published>2026-11-01T09:30:00Z</published>
    <title>${esc(title)}</title>
    <summary>  A study of
      lighthouses   and harbour lights.  </summary>
    ${authors.map((a) => `<author><name> ${esc(a)} </name></author>`).join('\n    ')}
    <link href="http://arxiv.org/abs/${id}" rel="alternate" type="text/html"/>
    ${extra}
    <arxiv:primary_category xmlns:arxiv="http://arxiv.org/schemas/atom" term="cs.DL" scheme="http://arxiv.org/schemas/atom"/>
    <category term="cs.IR" scheme="http://arxiv.org/schemas/atom"/>
  </entry>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <link href="${esc(origin + '/api/query?' + query)}" rel="self" type="application/atom+xml"/>
  <title type="html">ArXiv Query: ${esc(query)}</title>
  <id>http://arxiv.org/api/x</id>
  <updated>2026-11-02T00:00:00-05:00</updated>
  <opensearch:totalResults xmlns:opensearch="http://a9.com/-/spec/opensearch/1.1/">45</opensearch:totalResults>
  <opensearch:startIndex xmlns:opensearch="http://a9.com/-/spec/opensearch/1.1/">0</opensearch:startIndex>
  <opensearch:itemsPerPage xmlns:opensearch="http://a9.com/-/spec/opensearch/1.1/">20</opensearch:itemsPerPage>
  ${entry('2611.00001v2', 'Harbour "Lights": A Survey', ['Ada Quill', 'Ben Ray', 'Cy Dunn', 'Di Moss'],
    `<link title="pdf" href="${esc(origin)}/pdf/2611.00001v2.pdf" rel="related" type="application/pdf"/>`)}
  ${entry('2611.00002v1', 'Reading Error Rates in Catalogues', ['Eve Park'])}
  ${entry('2611.00003v1', 'Lamps of the North', ['Fay Lund'])}
</feed>`;
}

function works(origin) {
  return [
    {
      id: 'https://openalex.org/W100', doi: 'https://doi.org/10.1234/harbour.1', title: 'Harbour Lights Revisited',
      display_name: 'Harbour Lights Revisited', publication_year: 2025, cited_by_count: 12345,
      primary_location: { pdf_url: `${origin}/pdf/W100.pdf`, source: { display_name: 'Journal of Coasts' } },
      open_access: { is_oa: true, oa_status: 'gold', oa_url: `${origin}/landing/W100` },
      authorships: [1, 2, 3, 4, 5, 6].map((i) => ({ author: { display_name: 'Author ' + i } })),
      topics: [{ display_name: 'Maritime history and lighthouse engineering' }, { display_name: 'Optics' }, { display_name: '' }, { display_name: 'Fourth' }],
      abstract_inverted_index: { lights: [2], harbour: [1], The: [0], shine: [3] },
    },
    {
      id: 'https://openalex.org/W200', doi: null, title: null, display_name: null, publication_year: 2024,
      open_access: { oa_status: 'green' }, authorships: [], topics: [],
    },
    {
      id: 'https://openalex.org/W300', doi: '10.5555/bronze', display_name: 'Bronze Age Beacons', publication_year: null,
      primary_location: { pdf_url: null, source: null },
      open_access: { is_oa: true, oa_status: 'bronze', oa_url: `${origin}/landing/W300` },
      authorships: [{ author: { display_name: 'Gil Ash' } }], cited_by_count: 0,
      abstract_inverted_index: { broken: 'not a list' },
    },
    {
      id: null, doi: null, title: 'Hybrid Harbours', publication_year: 2023,
      primary_location: null, open_access: { oa_status: 'hybrid' }, authorships: [{ author: { display_name: 'Hal Birch' } }],
    },
  ];
}

export async function startFakeResearch({ host = '127.0.0.2' } = {}) {
  const requests = [];
  const limited = new Map();
  let origin = '';
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const url = new URL(req.url, origin);
    const send = (status, type, body, extra = {}) => {
      res.writeHead(status, { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': 'Retry-After', 'Content-Type': type, ...extra });
      res.end(body);
    };
    const feed = () => send(200, 'application/atom+xml; charset=utf-8', arxivFeed(origin, url.search.slice(1)));
    let m;
    if (url.pathname === '/api/query') return feed();
    if ((m = /^\/limited\/(\d+)\/api\/query$/.exec(url.pathname))) {
      const seen = (limited.get(m[1]) || 0) + 1;
      limited.set(m[1], seen);
      if (seen <= Number(m[1])) return send(429, 'text/plain', 'Rate exceeded.', { 'Retry-After': '1' });
      return feed();
    }
    if (url.pathname === '/down/api/query') return send(503, 'text/plain', 'Service unavailable');
    if (url.pathname === '/works') return send(200, 'application/json', JSON.stringify({ meta: { count: 25000, page: Number(url.searchParams.get('page')) }, results: works(origin) }));
    if (url.pathname === '/huge/works') {
      const many = Array.from({ length: 20000 }, (_, i) => ({ id: 'https://openalex.org/W' + i, title: 'Work ' + i }));
      return send(200, 'application/json', JSON.stringify({ meta: { count: 20000 }, results: many }));
    }
    if (/^\/pdf\/[\w.]+\.pdf$/.test(url.pathname)) return send(200, 'application/pdf', PDF);
    if (url.pathname.startsWith('/landing/')) return send(200, 'text/html', '<!DOCTYPE html><html><body><h1>Article</h1></body></html>');
    return send(404, 'text/plain', 'not found');
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  origin = `http://${host}:${server.address().port}`;
  return {
    origin,
    arxiv: origin + '/api/query',
    openalex: origin + '/works',
    requests,
    // Forgets which rate-limited bases have answered.
    reset: () => limited.clear(),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
