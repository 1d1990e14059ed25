// The read-aloud state and everything about voices: the platform's voice
// list (which may arrive late), the selector with its English-only filter and
// language groups, the remembered choice, and the probe that marks voices
// failing for the life of the page.

// The one read-aloud record, shared with the player.
const tts = {
  synth: typeof window.speechSynthesis === 'object' ? window.speechSynthesis : null,
  voices: [],
  chunks: [],
  chunkIdx: 0,
  speaking: false,
  paused: false,
  supported: typeof window.speechSynthesis === 'object' && window.speechSynthesis !== null &&
    typeof window.SpeechSynthesisUtterance === 'function',
};

const TTS_POLL_MS = 100;
const TTS_POLL_MAX = 30;
const TTS_PROBE_TIMEOUT_MS = 2500;

const TTS_LANG_NAMES = {
  en: 'English', fr: 'French', de: 'German', es: 'Spanish', it: 'Italian', pt: 'Portuguese',
  nl: 'Dutch', pl: 'Polish', ru: 'Russian', ja: 'Japanese', zh: 'Chinese', ko: 'Korean',
  ar: 'Arabic', hi: 'Hindi', sv: 'Swedish', da: 'Danish', fi: 'Finnish', nb: 'Norwegian',
  tr: 'Turkish', cs: 'Czech', hu: 'Hungarian', ro: 'Romanian', uk: 'Ukrainian', el: 'Greek',
  he: 'Hebrew', id: 'Indonesian', ms: 'Malay', th: 'Thai', vi: 'Vietnamese',
};

let _ttsEnOnly = true;
// Names of the voices that failed since the page loaded; never stored.
const _voiceFailed = new Set();
let _ttsInitPolling = false;
let _ttsVoicesWired = false;
// The probe in flight: its voice and its timeout, until it answers or is
// called off.
let _ttsProbe = null;

function _ttsPlatformVoices() {
  if (!tts.synth) return [];
  try {
    const list = tts.synth.getVoices();
    return Array.isArray(list) ? list : Array.from(list || []);
  } catch (_) {
    return [];
  }
}

function _ttsIsEnglish(v) {
  return String(v.lang || '').toLowerCase().startsWith('en');
}

// Some engines run on this machine yet report every voice as not local (the
// Flite engine of WebKitGTK does). A voice counts as remote only when the
// engine does tell local voices apart, i.e. it reports at least one local.
function _ttsIsRemote(v) {
  if (!v || v.localService !== false) return false;
  return tts.voices.some((o) => o && o.localService === true);
}

function _ttsBarOpen() {
  const bar = document.getElementById('tts-bar');
  return Boolean(bar && bar.classList.contains('open'));
}

function _ttsLoadVoices() {
  const list = _ttsPlatformVoices();
  if (!list.length) return false;
  tts.voices = list;
  return true;
}

function ttsInit() {
  if (!tts.supported) return;
  if (_ttsLoadVoices()) populateVoiceList();
  if (!_ttsVoicesWired) {
    _ttsVoicesWired = true;
    const onChange = () => {
      if (_ttsLoadVoices() && _ttsBarOpen()) populateVoiceList();
    };
    try {
      if (typeof tts.synth.addEventListener === 'function') tts.synth.addEventListener('voiceschanged', onChange);
      else tts.synth.onvoiceschanged = onChange;
    } catch (_) { /* no signal: the poll below still finds late voices */ }
  }
  if (tts.voices.length || _ttsInitPolling) return;
  _ttsInitPolling = true;
  let polls = 0;
  const timer = setInterval(() => {
    polls++;
    if (_ttsLoadVoices()) populateVoiceList();
    if (tts.voices.length || polls > TTS_POLL_MAX) {
      clearInterval(timer);
      _ttsInitPolling = false;
    }
  }, TTS_POLL_MS);
}

function _ttsPrimaryLang(v) {
  const lang = String(v.lang || '').split('-')[0].toLowerCase();
  return lang || 'other';
}

function makeVoiceOption(v) {
  const opt = document.createElement('option');
  opt.value = v.name;
  const failed = _voiceFailed.has(v.name);
  const prefix = failed ? '✗ ' : _ttsIsRemote(v) ? '⇡ ' : '';
  opt.textContent = prefix + v.name + (v.lang ? ' [' + v.lang + ']' : '') + (v.default ? ' ★' : '');
  if (failed) opt.className = 'tts-voice-failed';
  if (v.default) opt.defaultSelected = true;
  return opt;
}

function _ttsStoredVoice() {
  return storedGet(STORED.ttsVoice);
}

function populateVoiceList() {
  const sel = document.getElementById('tts-voice');
  const voices = tts.voices;
  if (!sel || !voices.length) return;
  const remembered = sel.value;

  const english = voices.filter(_ttsIsEnglish);
  const shown = _ttsEnOnly && english.length ? english : voices;

  const groups = new Map();
  for (const v of shown) {
    const code = _ttsPrimaryLang(v);
    if (!groups.has(code)) groups.set(code, []);
    groups.get(code).push(v);
  }
  const codes = [...groups.keys()].sort((a, b) => {
    if (a === 'en') return b === 'en' ? 0 : -1;
    if (b === 'en') return 1;
    return a.localeCompare(b);
  });

  sel.replaceChildren();
  for (const code of codes) {
    const members = groups.get(code);
    const options = members.map(makeVoiceOption);
    if (codes.length > 1) {
      const group = document.createElement('optgroup');
      group.label = (TTS_LANG_NAMES[code] || code.toUpperCase()) + (members.length > 1 ? ' (' + members.length + ')' : '');
      group.append(...options);
      sel.appendChild(group);
    } else {
      sel.append(...options);
    }
  }

  const toggle = document.getElementById('tts-lang-toggle');
  const others = voices.length - english.length;
  if (toggle && _ttsEnOnly && english.length && others > 0) {
    toggle.setAttribute('data-tip', 'Show all languages (' + others + ' more voices)');
  }

  const listed = (name) => name != null && name !== '' && shown.some((v) => v.name === name);
  const stored = _ttsStoredVoice();
  const pick = (listed(remembered) && remembered) ||
    (listed(stored) && stored) ||
    (english.find((v) => v.default) || voices.find((v) => v.default) || english[0] || voices[0]).name;
  // The fallbacks may name a voice the filter hides; then the first shown.
  sel.value = pick;
  if (sel.value !== pick && sel.options.length) sel.selectedIndex = 0;
}

function ttsToggleAllLangs() {
  _ttsEnOnly = !_ttsEnOnly;
  const toggle = document.getElementById('tts-lang-toggle');
  if (toggle) {
    toggle.textContent = _ttsEnOnly ? 'EN only' : 'All langs';
    toggle.setAttribute('data-tip', _ttsEnOnly ? 'Show all languages' : 'Show English only');
    toggle.classList.toggle('all-langs', !_ttsEnOnly);
  }
  populateVoiceList();
}

// The name the language button calls.
function ttsCycleLang() {
  ttsToggleAllLangs();
}

function _ttsSelectedVoice() {
  const sel = document.getElementById('tts-voice');
  const name = sel ? sel.value : '';
  if (!name) return null;
  return tts.voices.find((v) => v.name === name) || null;
}

// A user's choice in the selector: remembered for the next start, then tried.
function _ttsVoiceChosen() {
  const sel = document.getElementById('tts-voice');
  if (!sel) return;
  storedSet(STORED.ttsVoice, sel.value);
  ttsSetVoice();
}

function ttsSetVoice() {
  const voice = _ttsSelectedVoice();
  if (!voice) return;
  if (_voiceFailed.has(voice.name)) {
    setTtsStatus('⚠ This voice failed previously — try another');
    return;
  }
  ttsTestVoice(voice);
}

// Ends a probe in flight without a verdict: its events and its timeout are
// let go.
function _ttsCancelProbe() {
  if (!_ttsProbe) return;
  clearTimeout(_ttsProbe.timer);
  _ttsProbe = null;
}

// A silent utterance tells whether the voice answers at all. The probe has to
// cancel what the synthesiser is saying, so it never runs while the page is
// being read (or paused): a voice chosen then is simply used from the next
// chunk on.
function ttsTestVoice(voice) {
  if (!tts.supported || !voice || tts.speaking || tts.paused) return;
  _ttsCancelProbe();
  const probe = { voice, timer: null };
  _ttsProbe = probe;
  const live = () => _ttsProbe === probe;
  const finish = () => {
    clearTimeout(probe.timer);
    if (live()) _ttsProbe = null;
  };

  const u = new SpeechSynthesisUtterance('.');
  u.voice = voice;
  u.volume = 0;
  u.rate = 2;
  probe.timer = setTimeout(() => {
    if (!live()) return;
    _ttsProbe = null;
    try { tts.synth.cancel(); } catch (_) { /* the voice is marked all the same */ }
    markVoiceFailed(voice.name, 'timeout — voice may not be available');
  }, TTS_PROBE_TIMEOUT_MS);
  u.onstart = () => {
    if (!live()) return;
    clearTimeout(probe.timer);
    setTtsStatus('Voice ready');
  };
  u.onend = () => {
    if (!live()) return;
    finish();
    setTtsStatus('Ready');
  };
  u.onerror = (e) => {
    if (!live()) return;
    finish();
    const err = e && e.error;
    // Cut short is no verdict on the voice.
    if (err === 'interrupted' || err === 'canceled') return;
    markVoiceFailed(voice.name, err || 'unknown error');
  };

  try {
    tts.synth.cancel();
    tts.synth.speak(u);
  } catch (err) {
    finish();
    markVoiceFailed(voice.name, (err && err.message) || 'speak error');
  }
}

function markVoiceFailed(name, reason) {
  _voiceFailed.add(name);
  setTtsStatus('⚠ Voice unavailable — try another');
  notify('Voice "' + String(name).slice(0, 30) + '" failed: ' + reason);
  populateVoiceList();
  const next = tts.voices.find((v) => !_voiceFailed.has(v.name) && _ttsIsEnglish(v));
  if (!next) return;
  const sel = document.getElementById('tts-voice');
  if (sel) sel.value = next.name;
  setTtsStatus('Switched to: ' + String(next.name).split(/\s+/)[0]);
}

// The page's markup exists before the main script runs.
document.getElementById('tts-voice')?.addEventListener('change', _ttsVoiceChosen);

ttsInit();
setTimeout(ttsInit, 500);
