// A stand-in for the Gutendex catalogue and the Project Gutenberg file host,
// for the tests: the same JSON pages (count, next, previous, results), the
// same query parameters (sort=popular, topic, search, languages, page) and
// download addresses that redirect the way the real file host's do
// (/ebooks/<id>.epub3.images -> /cache/epub/<id>/pg<id>-images-3.epub).
//
// It listens on 127.0.0.2 by default: inside the desktop host that address is
// an outside server, so the page's requests go through the host's HTTP client
// as real traffic would. Every answer allows any origin, so the page in a
// plain browser can read it too.
//
// Hostile catalogues answer under their own bases, for the catalogue setting:
//   <origin>/huge/<n>/books/    every page holds n books at once (covers but
//                               no downloads), whatever the paging
//   <origin>/not-json/books/    a web page instead of JSON, with status 200
//   <origin>/not-a-list/books/  JSON whose results are not a list
//   <origin>/loop/books/        redirects to itself, forever
//
//   const fake = await startFakeGutendex({ pageSize: 2 });
//   fake.base       http://127.0.0.2:<port>/books/   (the catalogue setting)
//   fake.requests   [path + query] in arrival order
//   fake.book(id)   the catalogue entry as the pages show it
//   fake.close()
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

// Each entry: the catalogue fields, the bookshelves topic searches see, and
// which files exist. epub: 'ok' | 'missing' (the file host answers 404).
const CATALOGUE = [
  {
    id: 2701, title: 'Moby Dick; Or, The Whale',
    authors: [{ name: 'Melville, Herman', birth_year: 1819, death_year: 1891 }],
    subjects: ['Whaling -- Fiction', 'Sea stories', 'Psychological fiction', 'Ship captains -- Fiction', 'Adventure stories'],
    bookshelves: ['Best Books Ever Listings'], download_count: 95212,
    epub: 'ok', text: 'utf-8', cover: true,
  },
  {
    id: 1342, title: 'Pride and Prejudice',
    authors: [{ name: 'Austen, Jane', birth_year: 1775, death_year: 1817 }],
    subjects: ['Courtship -- Fiction', 'England -- Fiction', 'Love stories', 'Sisters -- Fiction'],
    bookshelves: ['Best Books Ever Listings'], download_count: 64480,
    epub: 'ok', text: 'utf-8', cover: true,
  },
  {
    id: 345, title: 'Dracula',
    authors: [{ name: 'Stoker, Bram', birth_year: 1847, death_year: 1912 }],
    subjects: ['Horror tales', 'Vampires -- Fiction', 'Epistolary fiction'],
    bookshelves: ['Gothic Fiction', 'Horror'], download_count: 30011,
    epub: 'ok', text: 'utf-8', cover: true,
  },
  {
    id: 9001, title: 'The Lighthouse Keeper: A Tale of the Northern Coast',
    authors: [{ name: 'Harlow, Elizabeth', birth_year: 1850, death_year: null }],
    subjects: ['Lighthouse keepers -- Fiction', 'Sea stories'],
    bookshelves: [], download_count: 1500,
    epub: 'missing', text: 'utf-8', cover: true,
  },
  {
    id: 9002, title: 'Notes on Harbour Lights',
    authors: [{ name: 'Harlow, Elizabeth', birth_year: 1850, death_year: null }],
    subjects: ['Lighthouses'],
    bookshelves: [], download_count: 950,
    epub: 'none', text: 'us-ascii', cover: false,
  },
  {
    id: 9003, title: 'An Empty Volume',
    authors: [{ name: 'Anonymous', birth_year: null, death_year: null }],
    subjects: ['Blank books'],
    bookshelves: [], download_count: 12,
    epub: 'none', text: 'utf-8', cover: true,
  },
];

const TEXT_OF = {
  9001: readFileSync(path.join(FIXTURES, 'novel.txt')),
  9002: readFileSync(path.join(FIXTURES, 'chapters-roman.txt')),
  // A file the reader refuses: its download works, its open fails.
  9003: readFileSync(path.join(FIXTURES, 'empty.txt')),
};
const DEFAULT_TEXT = readFileSync(path.join(FIXTURES, 'chapters-roman.txt'));
const EPUB = readFileSync(path.join(FIXTURES, 'cover-pandoc.epub'));
const COVER = readFileSync(path.join(FIXTURES, 'gutenberg-cover.jpg'));

// The books of a huge answer, numbered from here, each as short as a book
// of the catalogue can be.
const HUGE_FIRST_ID = 100000;

function hugeAnswer(n, origin) {
  const results = [];
  for (let i = 0; i < n; i++) {
    const id = HUGE_FIRST_ID + i;
    results.push({ id, title: `Volume ${i + 1}`, authors: [], formats: { 'image/jpeg': `${origin}/cache/epub/${id}/pg${id}.cover.medium.jpg` }, download_count: n - i });
  }
  return JSON.stringify({ count: n, next: null, previous: null, results });
}

function formatsOf(entry, origin) {
  const f = {};
  if (entry.epub !== 'none') f['application/epub+zip'] = `${origin}/ebooks/${entry.id}.epub3.images`;
  if (entry.text === 'utf-8') f['text/plain; charset=utf-8'] = `${origin}/ebooks/${entry.id}.txt.utf-8`;
  if (entry.text === 'us-ascii') f['text/plain; charset=us-ascii'] = `${origin}/files/${entry.id}/${entry.id}.txt`;
  if (entry.cover) f['image/jpeg'] = `${origin}/cache/epub/${entry.id}/pg${entry.id}.cover.medium.jpg`;
  f['application/rdf+xml'] = `${origin}/ebooks/${entry.id}.rdf`;
  return f;
}

function bookOf(entry, origin) {
  return {
    id: entry.id, title: entry.title, authors: entry.authors, subjects: entry.subjects,
    bookshelves: entry.bookshelves, languages: ['en'], copyright: false, media_type: 'Text',
    formats: formatsOf(entry, origin), download_count: entry.download_count,
  };
}

const lower = (s) => String(s).toLowerCase();

function matches(entry, query) {
  const topic = query.get('topic');
  if (topic && ![...entry.subjects, ...entry.bookshelves].some((s) => lower(s).includes(lower(topic)))) return false;
  const search = query.get('search');
  if (search) {
    const hay = lower([entry.title, ...entry.authors.map((a) => a.name)].join(' '));
    if (!lower(search).split(/\s+/).filter(Boolean).every((w) => hay.includes(w))) return false;
  }
  return true;
}

// The neighbouring page's address as Gutendex writes it: the same query with
// another page number, and no page number at all for the first page.
function pageLink(origin, query, page) {
  const q = new URLSearchParams(query);
  if (page === 1) q.delete('page'); else q.set('page', String(page));
  const s = q.toString();
  return `${origin}/books/${s ? '?' + s : ''}`;
}

export async function startFakeGutendex({ host = '127.0.0.2', pageSize = 32 } = {}) {
  const requests = [];
  let origin = '';
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const url = new URL(req.url, origin);
    const send = (status, type, body, extra = {}) => {
      res.writeHead(status, { 'Access-Control-Allow-Origin': '*', 'Content-Type': type, ...extra });
      res.end(body);
    };
    const byId = (id) => CATALOGUE.find((e) => e.id === Number(id));
    let m;
    if ((m = /^\/huge\/(\d+)\/books\/$/.exec(url.pathname))) return send(200, 'application/json', hugeAnswer(Number(m[1]), origin));
    if (url.pathname === '/not-json/books/') {
      return send(200, 'text/html', '<!DOCTYPE html><html><body><h1>Welcome</h1><p>Sign in to continue.</p></body></html>');
    }
    if (url.pathname === '/not-a-list/books/') return send(200, 'application/json', JSON.stringify({ count: 3, results: 'three books' }));
    if (url.pathname === '/loop/books/') return send(302, 'text/html', '', { Location: req.url });
    if (url.pathname === '/books/' || url.pathname === '/books') {
      let list = CATALOGUE.filter((e) => matches(e, url.searchParams));
      if (url.searchParams.get('sort') === 'popular') list = list.slice().sort((a, b) => b.download_count - a.download_count);
      const page = Math.max(1, Number(url.searchParams.get('page')) || 1);
      const pages = Math.max(1, Math.ceil(list.length / pageSize));
      if (page > pages) return send(404, 'application/json', JSON.stringify({ detail: 'Invalid page.' }));
      const body = {
        count: list.length,
        next: page < pages ? pageLink(origin, url.searchParams, page + 1) : null,
        previous: page > 1 ? pageLink(origin, url.searchParams, page - 1) : null,
        results: list.slice((page - 1) * pageSize, page * pageSize).map((e) => bookOf(e, origin)),
      };
      return send(200, 'application/json', JSON.stringify(body));
    }
    if ((m = /^\/ebooks\/(\d+)\.epub3\.images$/.exec(url.pathname))) {
      return send(302, 'text/html', '', { Location: `/cache/epub/${m[1]}/pg${m[1]}-images-3.epub` });
    }
    if ((m = /^\/ebooks\/(\d+)\.txt\.utf-8$/.exec(url.pathname))) {
      return send(302, 'text/html', '', { Location: `/cache/epub/${m[1]}/pg${m[1]}.txt` });
    }
    if ((m = /^\/cache\/epub\/(\d+)\/pg\d+-images-3\.epub$/.exec(url.pathname))) {
      const e = byId(m[1]);
      if (!e || e.epub !== 'ok') return send(404, 'text/html', '<h1>Not Found</h1>');
      return send(200, 'application/epub+zip', EPUB);
    }
    if ((m = /^\/cache\/epub\/(\d+)\/pg\d+\.txt$/.exec(url.pathname)) || (m = /^\/files\/(\d+)\/\d+\.txt$/.exec(url.pathname))) {
      const e = byId(m[1]);
      if (!e || e.text === 'none') return send(404, 'text/html', '<h1>Not Found</h1>');
      return send(200, `text/plain; charset=${e.text}`, TEXT_OF[e.id] ?? DEFAULT_TEXT);
    }
    if ((m = /^\/cache\/epub\/(\d+)\/pg\d+\.cover\.medium\.jpg$/.exec(url.pathname))) {
      if (Number(m[1]) >= HUGE_FIRST_ID) return send(200, 'image/jpeg', COVER);
      const e = byId(m[1]);
      if (!e || !e.cover) return send(404, 'text/html', '<h1>Not Found</h1>');
      return send(200, 'image/jpeg', COVER);
    }
    return send(404, 'text/html', '<h1>Not Found</h1>');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  origin = `http://${host}:${server.address().port}`;
  return {
    origin,
    base: `${origin}/books/`,
    // The base of a hostile catalogue above: 'not-json', 'huge/5000', ...
    hostileBase: (kind) => `${origin}/${kind}/books/`,
    requests,
    book: (id) => bookOf(CATALOGUE.find((e) => e.id === id), origin),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
