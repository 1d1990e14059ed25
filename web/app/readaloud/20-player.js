// The read-aloud player: the text of the page on show, cut into sentence
// chunks and spoken one after another with the chosen voice and speed, with
// its bar, progress and the spoken word marked in the text viewer.
//
// Engines differ in how a cancelled utterance ends: Chromium reports an
// "interrupted" error, WebKitGTK a plain "end". Every utterance therefore
// belongs to one reading run (a token), and events of a run that was stopped
// are dropped: a Stop, a page turn or another book never lets an old chunk
// schedule the next one.

const TTS_CHUNK_MIN = 150;
const TTS_MIN_PAGE_TEXT = 20;
const TTS_WORDS_PER_PAGE = 600;
const TTS_SLICE_WORDS = 1200;
const TTS_NEXT_CHUNK_MS = 60;
const TTS_RETRY_MS = 200;
// A chunk that keeps failing is tried this many times more, then reading stops.
const TTS_MAX_RETRIES = 5;
// An engine without a sound output ends every utterance at once. No voice
// speaks a long chunk at under 4 ms a character (real speech takes 50-80),
// so an end faster than that means nothing was heard.
const TTS_SILENT_MS_PER_CHAR = 4;
const TTS_SILENT_MIN_CHARS = 40;
const TTS_PDF_BAND = 0.07;

// The reading run the live utterances belong to; every stop starts a new one.
let _ttsRun = 0;
// Failures of the chunk being spoken, for the retry cap.
let _ttsRetries = 0;
// Set when a next chunk or a retry came due while paused; resuming speaks it.
let _ttsOwesChunk = false;

function _ttsEl(id) {
  return document.getElementById(id);
}

function setTtsStatus(txt) {
  const el = _ttsEl('tts-status');
  if (el) el.textContent = txt;
}

function setTtsProgress(pct) {
  const el = _ttsEl('tts-progress');
  if (el) el.style.width = Math.max(0, Math.min(100, Number(pct) || 0)) + '%';
}

function updateTtsButtons() {
  const play = _ttsEl('tts-play');
  const pause = _ttsEl('tts-pause');
  if (play) play.hidden = tts.speaking;
  if (pause) pause.hidden = !tts.speaking;
}

function _ttsMarkButton(on) {
  const btn = _ttsEl('tts-btn');
  if (btn) btn.classList.toggle('tts-speaking', on);
}

// --- the bar -------------------------------------------------------------------

function toggleTTSBar() {
  if (!tts.supported) {
    notify('Text-to-speech not supported in this browser');
    return;
  }
  const bar = _ttsEl('tts-bar');
  if (!bar) return;
  const open = bar.classList.toggle('open');
  _ttsMarkButton(open);
  if (!open) {
    ttsStop();
    return;
  }
  _ttsLoadVoices();
  if (!tts.voices.length) ttsInit();
  else populateVoiceList();
  if (!String(state.fullText || '').trim() && !ttsGetPageText()) setTtsStatus('No text to read');
  const voice = _ttsSelectedVoice();
  if (voice && !_voiceFailed.has(voice.name) && _ttsIsRemote(voice)) {
    setTimeout(() => ttsTestVoice(voice), 300);
  }
}

// --- page text -------------------------------------------------------------------

function _ttsEnough(text) {
  const t = String(text || '').trim();
  return t.length > TTS_MIN_PAGE_TEXT ? t : '';
}

function _ttsEpubText() {
  const frame = document.querySelector('#epub-container iframe');
  try {
    const body = frame && frame.contentDocument && frame.contentDocument.body;
    return body ? body.innerText || body.textContent || '' : '';
  } catch (_) {
    return '';
  }
}

function _ttsViewerShown() {
  const viewer = _ttsEl('txt-viewer');
  return Boolean(viewer && viewer.isConnected && getComputedStyle(viewer).display !== 'none' && viewer.firstChild);
}

// The page as it reads: a line break or a paragraph end is a pause between
// words, never nothing (hard-wrapped plain text would otherwise run the last
// word of each line into the first of the next).
function _ttsViewerText() {
  if (!_ttsViewerShown()) return '';
  const body = document.querySelector('#txt-viewer .txt-page-body');
  if (body) return body.innerText || '';
  const col = document.querySelector('#txt-viewer .txt-page-col');
  if (!col) return '';
  const copy = col.cloneNode(true);
  for (const el of copy.querySelectorAll('style, script, .txt-pg-nav')) el.remove();
  return copy.textContent || '';
}

function _ttsFullTextSlice() {
  const text = String(state.fullText || '');
  if (text.trim().length <= TTS_MIN_PAGE_TEXT) return '';
  const words = text.split(/\s+/).filter(Boolean);
  const from = Math.max(0, ((state.currentPage || 1) - 1) * TTS_WORDS_PER_PAGE);
  return words.slice(from, from + TTS_SLICE_WORDS).join(' ');
}

function ttsGetPageText() {
  if (state.fileType === 'epub') {
    const t = _ttsEnough(_ttsEpubText());
    if (t) return t;
  }
  if (state.fileType === 'pdf' && state.pdfDoc) {
    const t = _ttsEnough(getPdfPageText(state.currentPage));
    if (t) return t;
  }
  const shown = _ttsEnough(_ttsViewerText());
  if (shown) return shown;
  return _ttsEnough(_ttsFullTextSlice());
}

// The page's lines without its running header and footer: a line whose
// middle sits in the top or bottom 7 % of the page is left out, and so is a
// line of fewer than 3 characters (page numbers, footnote marks).
function getPdfPageText(pageNum) {
  const doc = state.pdfDoc;
  if (!doc) return '';
  let page = null;
  let stext = null;
  try {
    page = doc.loadPage(pageNum - 1);
    const b = page.getBounds();
    const h = b[3] - b[1];
    const topEnd = b[1] + TTS_PDF_BAND * h;
    const bottomStart = b[3] - TTS_PDF_BAND * h;
    stext = page.toStructuredText();
    const lines = [];
    let chars = null;
    stext.walk({
      beginLine(bbox) {
        const mid = (bbox[1] + bbox[3]) / 2;
        chars = mid < topEnd || mid > bottomStart ? null : [];
      },
      onChar(c, origin, font) {
        if (font && typeof font.destroy === 'function') {
          try { font.destroy(); } catch (_) { /* released with the page */ }
        }
        if (chars) chars.push(c);
      },
      endLine() {
        if (chars) {
          const line = chars.join('').trim();
          if (line.length >= 3) lines.push(line);
        }
        chars = null;
      },
    });
    return lines.join(' ');
  } catch (err) {
    console.warn('getPdfPageText failed:', err);
    return '';
  } finally {
    for (const obj of [stext, page]) {
      if (obj && typeof obj.destroy === 'function') {
        try { obj.destroy(); } catch (_) { /* nothing more to free */ }
      }
    }
  }
}

// --- chunks ----------------------------------------------------------------------

// Sentences end at ".", "!" or "?" (with the blanks and quotes after them);
// they are gathered until a chunk passes 150 characters. Terminators before
// the first sentence are dropped.
function ttsChunkText(text) {
  const t = String(text ?? '');
  const sentences = [];
  const re = /[^.!?]+[.!?]+[\s"']*/g;
  let m;
  let end = 0;
  while ((m = re.exec(t)) !== null) {
    sentences.push(m[0]);
    end = re.lastIndex;
  }
  if (sentences.length) {
    if (end < t.length) sentences.push(t.slice(end));
  } else {
    sentences.push(t);
  }

  const chunks = [];
  let buf = '';
  for (const s of sentences) {
    buf += s;
    if (buf.length > TTS_CHUNK_MIN) {
      const c = buf.trim();
      if (c) chunks.push(c);
      buf = '';
    }
  }
  const rest = buf.trim();
  if (rest) chunks.push(rest);
  return chunks;
}

// --- playing ---------------------------------------------------------------------

function _ttsRate() {
  const el = _ttsEl('tts-rate');
  const r = el ? parseFloat(el.value) : NaN;
  return Number.isFinite(r) && r > 0 ? r : 1;
}

// Runs fn after ms unless the run ended meanwhile; a step that comes due
// while paused waits for the resume.
function _ttsLater(ms, run, fn) {
  setTimeout(() => {
    if (run !== _ttsRun) return;
    if (tts.paused) {
      _ttsOwesChunk = true;
      return;
    }
    if (tts.speaking) fn();
  }, ms);
}

// Reading cannot go on: stop, and say why in the bar and in a notice.
function _ttsGiveUp(status, notice) {
  ttsStop();
  setTtsStatus(status);
  notify(notice);
}

function ttsPlay() {
  if (!tts.supported) return;
  if (tts.paused) {
    try { tts.synth.resume(); } catch (err) { console.warn('[readaloud] resume failed:', err); }
    tts.paused = false;
    tts.speaking = true;
    updateTtsButtons();
    setTtsStatus('Speaking…');
    if (_ttsOwesChunk) {
      _ttsOwesChunk = false;
      ttsPlayChunk();
    }
    return;
  }
  ttsStop();
  _ttsCancelProbe();
  const text = ttsGetPageText();
  if (!text) {
    setTtsStatus('No text found on this page');
    return;
  }
  tts.chunks = ttsChunkText(text);
  tts.chunkIdx = 0;
  tts.speaking = true;
  tts.paused = false;
  updateTtsButtons();
  ttsPlayChunk();
}

function ttsPlayChunk() {
  if (tts.chunkIdx >= tts.chunks.length) {
    ttsStop();
    setTtsStatus('Done');
    return;
  }
  const run = _ttsRun;
  const live = () => run === _ttsRun;
  const idx = tts.chunkIdx;
  const n = tts.chunks.length;
  const text = tts.chunks[idx];

  const u = new SpeechSynthesisUtterance(text);
  const voice = _ttsSelectedVoice();
  if (voice) u.voice = voice;
  const rate = _ttsRate();
  u.rate = rate;
  u.pitch = 1.0;
  u.lang = (voice && voice.lang) || 'en-US';
  let spokenAt = 0;

  u.onstart = () => {
    if (!live()) return;
    setTtsStatus((idx + 1) + ' / ' + n);
    setTtsProgress((idx / n) * 100);
    _ttsMarkButton(true);
  };
  u.onboundary = (e) => {
    if (!live() || (e.name && e.name !== 'word')) return;
    const at = Number(e.charIndex) || 0;
    setTtsProgress(((idx + at / Math.max(1, text.length)) / n) * 100);
    try { ttsHighlightWord(text, at, e.charLength); } catch (_) { /* reading goes on unmarked */ }
  };
  u.onend = () => {
    if (!live()) return;
    const took = performance.now() - spokenAt;
    if (text.length >= TTS_SILENT_MIN_CHARS && took < (text.length * TTS_SILENT_MS_PER_CHAR) / rate) {
      _ttsGiveUp('No sound — reading stopped',
        'Read aloud stopped: the speech engine finished without speaking. Check the sound output.');
      return;
    }
    _ttsRetries = 0;
    tts.chunkIdx = idx + 1;
    if (tts.paused) _ttsOwesChunk = true;
    else if (tts.speaking) _ttsLater(TTS_NEXT_CHUNK_MS, run, ttsPlayChunk);
  };
  u.onerror = (e) => {
    if (!live()) return;
    const err = (e && e.error) || 'unknown';
    if (err === 'interrupted' || err === 'canceled') return;
    console.warn('TTS error:', err, voice ? voice.name : '(default voice)');
    if (err !== 'synthesis-failed' && voice) markVoiceFailed(voice.name, err);
    if (!tts.speaking) {
      setTtsStatus('Error: ' + err + ' — try a different voice');
      return;
    }
    _ttsRetries++;
    if (_ttsRetries > TTS_MAX_RETRIES) {
      _ttsGiveUp('Error: ' + err + ' — try a different voice',
        'Read aloud failed: ' + err + ' — try a different voice');
      return;
    }
    setTtsStatus('Retrying…');
    _ttsLater(TTS_RETRY_MS, run, ttsPlayChunk);
  };

  spokenAt = performance.now();
  try {
    tts.synth.speak(u);
  } catch (err) {
    _ttsGiveUp('Error: ' + errorMessage(err), 'Read aloud failed: ' + sanitizeErrMsg(errorMessage(err)));
  }
}

function ttsToggle() {
  if (tts.speaking) ttsPause();
  else ttsPlay();
}

function ttsPause() {
  if (!tts.speaking) return;
  try { tts.synth.pause(); } catch (err) { console.warn('[readaloud] pause failed:', err); }
  tts.paused = true;
  tts.speaking = false;
  updateTtsButtons();
  setTtsStatus('Paused');
}

function ttsSetRate(val) {
  const r = parseFloat(val);
  const el = _ttsEl('tts-rate-val');
  if (el) el.textContent = (Number.isFinite(r) ? r : 1).toFixed(1) + '×';
}

// The flags go first and the run changes before the engine is cancelled, so
// whatever the cancel reports (an "end" or an error, now or later) belongs to
// a run that is over.
function ttsStop() {
  _ttsRun++;
  tts.speaking = false;
  tts.paused = false;
  tts.chunkIdx = 0;
  _ttsRetries = 0;
  _ttsOwesChunk = false;
  if (tts.synth) {
    try {
      tts.synth.cancel();
      // A synthesiser paused when cancelled stays paused for the next
      // utterance in some engines.
      if (tts.synth.paused) tts.synth.resume();
    } catch (err) {
      console.warn('[readaloud] cancel failed:', err);
    }
  }
  updateTtsButtons();
  setTtsProgress(0);
  setTtsStatus('Ready');
  ttsClearHighlight();
  _ttsMarkButton(false);
}

// --- the spoken word ---------------------------------------------------------------

function ttsClearHighlight() {
  const mark = document.getElementById('_tts_hl');
  if (!mark) return;
  const parent = mark.parentNode;
  if (!parent) return;
  parent.replaceChild(document.createTextNode(mark.textContent), mark);
  parent.normalize();
}

function _ttsWordNodes(root) {
  return document.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      const el = node.parentElement;
      if (!el || el.closest('style, script, .txt-pg-nav')) return NodeFilter.FILTER_REJECT;
      return NodeFilter.FILTER_ACCEPT;
    },
  });
}

// Marks the first occurrence of the spoken word on the page (the engine's
// position is in the chunk, not in the page).
function ttsHighlightWord(chunkText, charIndex, charLength) {
  ttsClearHighlight();
  if (!_ttsViewerShown()) return;
  const len = Number(charLength) > 0 ? Number(charLength) : 4;
  const start = Number(charIndex) || 0;
  const word = String(chunkText).slice(start, start + len);
  if (!word.trim()) return;
  const walker = _ttsWordNodes(_ttsEl('txt-viewer'));
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.nodeValue.indexOf(word);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + word.length);
    const mark = document.createElement('mark');
    mark.id = '_tts_hl';
    mark.className = 'tts-word-hl';
    range.surroundContents(mark);
    mark.scrollIntoView({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
    return;
  }
}

// --- page turns ----------------------------------------------------------------------

// The first step of every page turn (prevPage, nextPage), whoever asks for
// it: a turn while speaking stops the reading first.
function ttsStopForPageTurn() {
  if (tts.speaking) ttsStop();
}
