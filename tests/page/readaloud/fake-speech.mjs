// A speech synthesiser that stands in for the browser's, installed before the
// page's scripts run, so the read-aloud module finds it as the platform's.
//
// Engines differ where the player must not care (see ENGINES); an engine is
// one row of that table plus the voices it offers. Utterances either speak
// by themselves (a few milliseconds each, while the page's clock is moved on
// by the time a real voice would take) or, with hold: true, stay "speaking"
// until the test ends them through window.__speech.
//
// window.__speech in the page:
//   log               every speak() call: { text, voice, rate, volume, lang }
//   events            engine calls other than speak: 'cancel', 'pause', 'resume'
//   current()         the utterance being spoken, or null
//   finish()          ends the held utterance as a real voice would
//   boundary(i, len)  a word boundary of the current utterance
//   setVoices(list)   replaces the voice list and signals the change
//   failing           { voiceName or '*': error } utterances that fail at once
//   hanging           names of voices whose utterances never start
//   silent            true: utterances end at once (no sound output)

export const ENGINES = {
  // Chromium: a cancelled utterance ends with the error "interrupted"; word
  // boundaries are reported; voices tell local from remote.
  chromium: { cancel: 'error', boundaries: true },
  // WebKitGTK with Flite: a cancel is reported as "end", no boundaries, and
  // every voice claims not to be local.
  webkit: { cancel: 'end', boundaries: false },
  // The same, with the end reported from inside cancel() itself.
  'webkit-sync': { cancel: 'end', cancelSync: true, boundaries: false },
};

export const ENGLISH_VOICES = [
  { name: 'Alice English', lang: 'en-US', localService: true, default: true },
  { name: 'Bruce English', lang: 'en-GB', localService: true },
];

export const FLITE_VOICES = ['kal', 'slt', 'rms', 'awb'].map((name, i) =>
  ({ name, lang: 'en-US', localService: false, default: i === 0 }));

export function installFakeSpeech(page, { engine = 'chromium', voices = ENGLISH_VOICES, hold = false, late = false } = {}) {
  const cfg = { ...ENGINES[engine], voices, hold, late };
  return page.addInitScript((c) => {
    const realNow = performance.now.bind(performance);
    let skew = 0;
    performance.now = () => realNow() + skew;

    const log = [];
    const events = [];
    let voiceList = c.late ? [] : c.voices.map((v) => Object.freeze({ voiceURI: v.name, lang: '', default: false, ...v }));
    const listeners = new Set();
    const queue = [];
    let current = null;
    let paused = false;

    class FakeUtterance {
      constructor(text) {
        this.text = String(text ?? '');
        this.voice = null;
        this.rate = 1;
        this.pitch = 1;
        this.volume = 1;
        this.lang = '';
        this.onstart = this.onend = this.onerror = this.onboundary = null;
      }
    }

    const fire = (u, type, extra) => {
      const handler = u['on' + type];
      if (handler) handler.call(u, { type, utterance: u, charIndex: 0, charLength: 0, elapsedTime: 0, name: '', ...extra });
    };

    const speech = {
      log,
      events,
      failing: {},
      hanging: [],
      silent: false,
      current: () => current,
      finish() {
        const u = current;
        if (!u || paused) return;
        clearTimeout(u.__timer);
        // A real voice takes some 60 ms a character at rate 1.
        if (!speech.silent) skew += (u.text.length * 60) / (u.rate || 1);
        current = null;
        fire(u, 'end');
        startNext();
      },
      boundary(charIndex, charLength) {
        if (current) fire(current, 'boundary', { name: 'word', charIndex, charLength });
      },
      setVoices(list) {
        voiceList = list.map((v) => Object.freeze({ voiceURI: v.name, lang: '', default: false, ...v }));
        for (const fn of listeners) fn({ type: 'voiceschanged' });
      },
    };

    function startNext() {
      if (current || paused || !queue.length) return;
      const u = queue.shift();
      current = u;
      const voiceName = u.voice ? u.voice.name : '';
      setTimeout(() => {
        if (current !== u) return;
        const error = speech.failing[voiceName] || speech.failing['*'];
        if (error) {
          current = null;
          fire(u, 'error', { error });
          startNext();
          return;
        }
        if (speech.hanging.includes(voiceName)) return;
        fire(u, 'start');
        if (c.hold) return;
        if (c.boundaries) {
          for (const m of u.text.matchAll(/\S+/g)) fire(u, 'boundary', { name: 'word', charIndex: m.index, charLength: m[0].length });
        }
        u.__timer = setTimeout(() => speech.finish(), 3);
      }, 0);
    }

    const synth = {
      get speaking() { return current !== null; },
      get pending() { return queue.length > 0; },
      get paused() { return paused; },
      getVoices: () => voiceList.slice(),
      speak(u) {
        log.push({ text: u.text, voice: u.voice ? u.voice.name : null, rate: u.rate, volume: u.volume, lang: u.lang });
        queue.push(u);
        startNext();
      },
      cancel() {
        events.push('cancel');
        const victims = [current, ...queue].filter(Boolean);
        current = null;
        queue.length = 0;
        for (const u of victims) {
          clearTimeout(u.__timer);
          const report = () => (c.cancel === 'end' ? fire(u, 'end') : fire(u, 'error', { error: 'interrupted' }));
          if (c.cancelSync) report();
          else setTimeout(report, 0);
        }
      },
      pause() {
        events.push('pause');
        paused = true;
        if (current) clearTimeout(current.__timer);
      },
      resume() {
        events.push('resume');
        if (!paused) return;
        paused = false;
        if (current && !c.hold) current.__timer = setTimeout(() => speech.finish(), 3);
        startNext();
      },
      addEventListener(type, fn) { if (type === 'voiceschanged') listeners.add(fn); },
      removeEventListener(type, fn) { listeners.delete(fn); },
    };

    Object.defineProperty(window, 'speechSynthesis', { value: synth, configurable: true });
    window.SpeechSynthesisUtterance = FakeUtterance;
    window.__speech = speech;
  }, cfg);
}
