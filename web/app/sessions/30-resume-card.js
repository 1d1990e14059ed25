// The start-up card that offers to continue the library book read last, when
// it was left somewhere past its first page.

const RESUME_CARD_MS = 8000;
const RESUME_HIDE_MS = 280;
const RESUME_RECENT_MS = 60000;
const RESUME_TITLE_MAX = 32;
const RESUME_TITLE_CUT = 30;

let _resumptionTimer = null;

function showResumptionCard() {
  return checkResumption();
}

// The record the card offers, or null: the most recently opened book left
// past page 1, unless it was opened less than a minute ago.
function resumptionCandidate(records, now = Date.now()) {
  let best = null;
  for (const rec of records || []) {
    if (!rec || !(rec.lastPage > 1) || !(rec.totalPages > 0)) continue;
    if (!best || (rec.lastOpened || 0) > (best.lastOpened || 0)) best = rec;
  }
  if (!best || now - (best.lastOpened || 0) < RESUME_RECENT_MS) return null;
  return best;
}

async function checkResumption() {
  try {
    const rec = resumptionCandidate(await libGetAll());
    if (!rec) return;
    const card = document.getElementById('resumption-card');
    if (!card) return;
    const full = String(rec.title || rec.name || '');
    const title = full.length > RESUME_TITLE_MAX ? full.slice(0, RESUME_TITLE_CUT) + '…' : full;
    document.getElementById('res-title').textContent = title;
    const pct = Math.round((rec.lastPage / rec.totalPages) * 100);
    document.getElementById('res-sub').textContent =
      'p.' + rec.lastPage + '/' + rec.totalPages + ' · ' + pct + '% · ' + timeAgo(rec.lastOpened);
    const id = rec.id;
    document.getElementById('res-btn').onclick = () => {
      dismissResumption();
      runLogged('resume', 'openFromLibrary', openFromLibrary, id);
    };
    card.hidden = false;
    requestAnimationFrame(() => card.classList.add('visible'));
    clearTimeout(_resumptionTimer);
    _resumptionTimer = setTimeout(dismissResumption, RESUME_CARD_MS);
  } catch (err) {
    console.warn('[resume] no card:', err);
  }
}

function dismissResumption() {
  clearTimeout(_resumptionTimer);
  _resumptionTimer = null;
  const card = document.getElementById('resumption-card');
  if (!card) return;
  card.classList.remove('visible');
  _resumptionTimer = setTimeout(() => {
    _resumptionTimer = null;
    if (!card.classList.contains('visible')) card.hidden = true;
  }, RESUME_HIDE_MS);
}
