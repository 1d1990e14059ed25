// The Research tab of the library dialog: one card per paper of the arXiv
// or OpenAlex answer, paging 20 at a time, the paper download that opens a
// PDF in the reader, and the reading-list entry a card's heart saves.

const _researchPanel = makeCataloguePanel({
  panel: 'research-panel', status: 'research-status', results: 'research-results', paging: 'research-pagination',
});
const _RESEARCH_TOTAL_MAX = 10000;
const _RESEARCH_TOPIC_MAX = 22;
const _RESEARCH_OA_CLASSES = { gold: 'oa-gold', green: 'oa-green', bronze: 'oa-bronze' };
const RESEARCH_NOT_A_PDF = 'The download is not a PDF';

function setResearchStatus(msg) {
  _researchPanel.showStatus(msg);
}

function clearResearchStatus() {
  _researchPanel.hideStatus();
}

function clearResearchResults() {
  _researchPanel.empty();
}

// A load says so, empties the panel and takes a number: an answer that a
// newer load has overtaken is not drawn.
function researchBeginLoad(status) {
  const token = _researchPanel.begin();
  setResearchStatus(status);
  clearResearchResults();
  return token;
}

function researchLoadCurrent(token) {
  return _researchPanel.current(token);
}

function researchShowFailure(err, source) {
  console.warn('[research] load failed:', err);
  const msg = err instanceof CatalogueAnswerError ? errorMessage(err) : networkErrMsg(err, source);
  setResearchStatus(msg);
  if (errorMessage(err) === CAT_ANSWER_TOO_LARGE) notify(CAT_ANSWER_TOO_LARGE);
}

// At most one page is drawn, whatever the answer holds.
function researchDrawEntries(entries, source) {
  const list = _researchPanel.results();
  if (!list) return;
  for (const entry of entries.slice(0, RESEARCH_PER_PAGE)) list.appendChild(buildResearchCard(entry, source));
}

// --- the card ------------------------------------------------------------------------------

function _researchYear(entry) {
  if (entry.year !== undefined && entry.year !== null && entry.year !== '') return String(entry.year);
  return typeof entry.published === 'string' ? entry.published.slice(0, 4) : '';
}

function researchMetaLine(entry) {
  const authors = Array.isArray(entry.authors) ? entry.authors.filter((a) => typeof a === 'string' && a) : [];
  const parts = [];
  if (authors.length) parts.push(authors.slice(0, 3).join(', ') + (authors.length > 3 ? ' et al.' : ''));
  const year = _researchYear(entry);
  if (year) parts.push('(' + year + ')');
  const where = entry.venue || entry.category;
  if (where) parts.push('· ' + where);
  return parts.join(' ');
}

function researchOaBadge(entry, source) {
  if (source === 'arxiv') return { text: 'arXiv OA', className: 'oa-green' };
  const status = String(entry.oaStatus || 'unknown');
  return {
    text: status.charAt(0).toUpperCase() + status.slice(1) + ' OA',
    className: _RESEARCH_OA_CLASSES[status] || 'oa-other',
  };
}

function researchTopicText(topic) {
  const t = String(topic);
  return t.length > _RESEARCH_TOPIC_MAX ? t.slice(0, 20) + '…' : t;
}

// The reading-list entry of a card.
function researchReadingListItem(entry, source) {
  const pdf = entry.pdfUrl || entry.pdfLink || '';
  const page = entry.absUrl || entry.absLink || '';
  return {
    source,
    id: entry.id || page || pdf || entry.doiUrl || null,
    title: entry.title,
    authors: Array.isArray(entry.authors) ? entry.authors.slice() : [],
    year: _researchYear(entry),
    venue: entry.venue || '',
    pdfUrl: pdf,
    absUrl: page,
    cover: null,
  };
}

function buildResearchCard(entry, source) {
  const e = entry || {};
  const card = makeEl('div', 'research-card');
  card.appendChild(makeEl('div', 'research-title', e.title || ''));
  card.appendChild(makeEl('div', 'research-meta', researchMetaLine(e)));
  const abstract = String(e.summary || e.abstract || '').replace(/\s+/g, ' ').trim();
  if (abstract) card.appendChild(makeEl('div', 'research-abstract', abstract));

  const footer = makeEl('div', 'research-footer');
  const badge = researchOaBadge(e, source);
  footer.appendChild(makeEl('span', 'research-oa-badge ' + badge.className, badge.text));
  for (const topic of Array.isArray(e.topics) ? e.topics : []) footer.appendChild(makeEl('span', 'gb-subject-chip', researchTopicText(topic)));
  if (e.cited > 0) footer.appendChild(makeEl('span', 'research-cite', catalogueNumber(e.cited) + ' citations'));
  card.appendChild(footer);

  const buttons = makeEl('div', 'research-buttons');
  const pdf = catalogueWebUrl(e.pdfUrl) || catalogueWebUrl(e.pdfLink);
  const page = catalogueWebUrl(e.absUrl) || catalogueWebUrl(e.absLink) || catalogueWebUrl(e.doiUrl);
  if (pdf) buttons.appendChild(catalogueButton('Open PDF', 'gb-btn primary', null, (btn) => researchOpenPDF(pdf, e.title, btn)));
  if (page) {
    buttons.appendChild(catalogueButton(source === 'arxiv' ? 'arXiv page' : 'View paper', 'gb-btn', null,
      () => callByName('research', 'openExternalUrl', page)));
  }
  if (!pdf && !page) buttons.appendChild(makeEl('span', 'gb-no-format', 'No direct PDF available'));
  buttons.appendChild(buildHeartBtn(researchReadingListItem(e, source)));
  card.appendChild(buttons);
  return card;
}

// --- paging ------------------------------------------------------------------------------

function researchCountText(total) {
  if (!(total > 0)) return '';
  return catalogueNumber(Math.min(total, _RESEARCH_TOTAL_MAX)) + (total >= _RESEARCH_TOTAL_MAX ? '+' : '') + ' papers';
}

function buildResearchPagination(total, currentStart, perPage, loadFn) {
  const buttons = [];
  const go = (offset) => {
    clearResearchResults();
    loadFn(offset);
  };
  if (currentStart > 0) buttons.push(catalogueButton('← Prev', 'gb-btn', null, () => go(Math.max(0, currentStart - perPage))));
  if (currentStart + perPage < Math.min(total, _RESEARCH_TOTAL_MAX)) {
    buttons.push(catalogueButton('Next →', 'gb-btn primary', null, () => go(currentStart + perPage)));
  }
  _researchPanel.drawPaging(researchCountText(total), buttons);
}

// --- opening a paper -------------------------------------------------------------------------

function researchFileName(title) {
  const clean = String(title || '').replace(/[^A-Za-z0-9\s]/g, '').trim().replace(/\s+/g, '_').slice(0, 50);
  return (clean || 'paper') + '.pdf';
}

function _researchIsPdf(bytes) {
  const head = [0x25, 0x50, 0x44, 0x46, 0x2d];
  return bytes.length >= head.length && head.every((b, i) => bytes[i] === b);
}

// The bytes are read within the reader's own size limit, and only a file
// that starts as a PDF is handed to the reader: an open-access address is
// often a landing page.
async function _researchDownload(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error('HTTP ' + res.status);
  const declared = Number(res.headers.get('content-length'));
  if (declared > MAX_FILE_BYTES) throw new Error('The paper is too large to open');
  const bytes = new Uint8Array(await res.arrayBuffer());
  if (bytes.length > MAX_FILE_BYTES) throw new Error('The paper is too large to open');
  if (!_researchIsPdf(bytes)) throw new Error(RESEARCH_NOT_A_PDF);
  return bytes;
}

async function researchOpenPDF(url, title, btn) {
  const caption = btn ? btn.textContent : '';
  if (btn) {
    btn.disabled = true;
    btn.textContent = 'Fetching…';
  }
  const name = String(title || '');
  try {
    const address = catalogueWebUrl(url);
    if (!address) throw new Error('No web address for this paper');
    const bytes = await _researchDownload(address);
    const file = new File([bytes], researchFileName(name), { type: 'application/pdf' });
    closeLibrary();
    if (catalogueHandOver(file)) notify('Opening "' + name.slice(0, 40) + '…"');
  } catch (err) {
    console.warn('[research] download failed:', err);
    if (btn) {
      btn.disabled = false;
      btn.textContent = caption;
    }
    const msg = errorMessage(err);
    if (/Failed to fetch|CORS|NetworkError/.test(msg)) {
      notify('PDF blocked by browser — try "View paper" to open in browser, or use the desktop app');
    } else {
      notify('Could not fetch PDF: ' + sanitizeErrMsg(msg).slice(0, 60));
    }
  }
}
