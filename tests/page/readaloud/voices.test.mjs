// The voice selector in the page: the English-only filter and language
// groups, the order in which a voice is chosen, late voices, remote voices
// and their probe, and voices that fail.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage } from '../reader-fixtures.mjs';
import { ENGLISH_VOICES, FLITE_VOICES, installFakeSpeech } from './fake-speech.mjs';

const h = usePage();

const withSpeech = (opts, fn, beforeLoad) => withPage(h, fn, {
  beforeLoad: async (p) => {
    await installFakeSpeech(p, opts);
    if (beforeLoad) await beforeLoad(p);
  },
});

const FOUR = [
  { name: 'Ann', lang: 'en-US', localService: true },
  { name: 'Ben', lang: 'en-GB', localService: true },
  { name: 'Claire', lang: 'fr-FR', localService: true },
  { name: 'Dieter', lang: 'de-DE', localService: true, default: true },
];

const selector = (page) => page.evaluate(() => {
  const sel = document.getElementById('tts-voice');
  const toggle = document.getElementById('tts-lang-toggle');
  return {
    groups: [...sel.querySelectorAll('optgroup')].map((g) => g.label),
    options: [...sel.options].map((o) => o.textContent),
    value: sel.value,
    toggle: [toggle.textContent, toggle.getAttribute('data-tip'), toggle.classList.contains('all-langs')],
  };
});

test('the English-only filter, the language groups and the language button', async () => {
  await withSpeech({ voices: FOUR }, async (page) => {
    let s = await selector(page);
    assert.deepEqual(s.groups, []);
    assert.deepEqual(s.options, ['Ann [en-US]', 'Ben [en-GB]']);
    assert.deepEqual(s.toggle, ['EN only', 'Show all languages (2 more voices)', false]);

    await page.click('#tts-btn');
    await page.click('#tts-lang-toggle');
    s = await selector(page);
    // English first, then by language code: de before fr.
    assert.deepEqual(s.groups, ['English (2)', 'German', 'French']);
    assert.deepEqual(s.options, ['Ann [en-US]', 'Ben [en-GB]', 'Dieter [de-DE] ★', 'Claire [fr-FR]']);
    assert.deepEqual(s.toggle, ['All langs', 'Show English only', true]);

    await page.click('#tts-lang-toggle');
    assert.deepEqual((await selector(page)).toggle, ['EN only', 'Show all languages (2 more voices)', false]);
  });

  await withSpeech({ voices: FOUR.slice(2) }, async (page) => {
    const s = await selector(page);
    assert.deepEqual(s.groups, ['German', 'French'], 'without English voices the filter shows them all');
    assert.equal(s.toggle[1], 'Toggle English-only voices');
  });
});

test('which voice is selected: the user\'s, the stored one, then the defaults', async () => {
  const cases = [
    ['stored and offered', FOUR, 'Ben', 'Ben'],
    ['stored but no longer offered: the English default', [...FOUR.slice(0, 3), { ...FOUR[1], name: 'Bea', default: true }], 'Gone', 'Bea'],
    ['no English default: the default is hidden by the filter, so the first English', FOUR, null, 'Ann'],
    ['no default at all: the first English voice', FOUR.map((v) => ({ ...v, default: false })).reverse(), null, 'Ben'],
    ['no English voice: the platform default', FOUR.slice(2), null, 'Dieter'],
    ['nothing else: the first voice', FOUR.slice(2).map((v) => ({ ...v, default: false })), null, 'Claire'],
  ];
  // One page for all: each case starts from an empty selector, as at start.
  await withSpeech({ voices: FOUR }, async (page) => {
    await page.evaluate(() => toggleTTSBar());
    for (const [label, voices, stored, want] of cases) {
      const got = await page.evaluate(([v, st]) => {
        if (st === null) localStorage.removeItem('norva_tts_voice');
        else localStorage.setItem('norva_tts_voice', st);
        document.getElementById('tts-voice').replaceChildren();
        __speech.setVoices(v);
        return document.getElementById('tts-voice').value;
      }, [voices, stored]);
      assert.equal(got, want, label);
    }
  });

  await withSpeech({ voices: FOUR }, async (page) => {
    const kept = await page.evaluate(() => {
      document.getElementById('tts-voice').value = 'Ben';
      __speech.setVoices([{ name: 'Ann', lang: 'en-US' }, { name: 'Ben', lang: 'en-GB' }, { name: 'Cora', lang: 'en-AU', default: true }]);
      toggleTTSBar();
      return [document.getElementById('tts-voice').value, localStorage.getItem('norva_tts_voice')];
    });
    assert.deepEqual(kept, ['Ben', null], 'a refill keeps the selection, and nothing is stored without a choice');
  });
});

test('voices that arrive late fill the selector', async () => {
  await withSpeech({ voices: ENGLISH_VOICES, late: true }, async (page) => {
    assert.deepEqual((await selector(page)).options, []);
    const options = await page.evaluate(async (voices) => {
      await __sleep(700);
      __speech.setVoices(voices);
      await __until(() => document.getElementById('tts-voice').options.length > 0);
      return [...document.getElementById('tts-voice').options].map((o) => o.value);
    }, ENGLISH_VOICES);
    assert.deepEqual(options, ['Alice English', 'Bruce English']);
  });
});

test('a remote voice is marked and probed when the bar opens; an engine that calls every voice remote is not', async () => {
  const cases = [
    ['one remote voice among local ones', [{ name: 'Cloud Voice', lang: 'en-US', localService: false, default: true }, ...ENGLISH_VOICES.map((v) => ({ ...v, default: false }))],
      ['⇡ Cloud Voice [en-US] ★', 'Alice English [en-US]', 'Bruce English [en-GB]'], 1],
    ['Flite: every voice claims to be remote', FLITE_VOICES, ['kal [en-US] ★', 'slt [en-US]', 'rms [en-US]', 'awb [en-US]'], 0],
  ];
  for (const [label, voices, options, probes] of cases) {
    await withSpeech({ engine: 'webkit', voices }, async (page) => {
      const out = await page.evaluate(async (probed) => {
        toggleTTSBar();
        await __sleep(600);
        // The probe starts 300 ms after the bar opens; on a busy machine
        // its answer may come later than the pause above.
        if (probed) await __until(() => document.getElementById('tts-status').textContent === 'Ready', 10000).catch(() => {});
        return {
          options: [...document.getElementById('tts-voice').options].map((o) => o.textContent),
          probes: __speech.log.filter((e) => e.text === '.' && e.volume === 0 && e.rate === 2).length,
          status: document.getElementById('tts-status').textContent,
        };
      }, probes);
      assert.deepEqual(out.options, options, label);
      assert.equal(out.probes, probes, label);
      if (probes) assert.equal(out.status, 'Ready', `${label}: the probe answered`);
    });
  }
});

test('a voice whose probe never answers is marked failed and replaced; choosing it again is refused without a probe', async () => {
  await withSpeech({ voices: ENGLISH_VOICES }, async (page) => {
    const out = await page.evaluate(async () => {
      __speech.hanging.push('Bruce English');
      toggleTTSBar();
      const sel = document.getElementById('tts-voice');
      sel.value = 'Bruce English';
      sel.dispatchEvent(new Event('change'));
      await __until(() => document.getElementById('tts-status').textContent.startsWith('Switched'), 6000);
      const after = {
        status: document.getElementById('tts-status').textContent,
        notice: document.getElementById('notif').textContent,
        options: [...sel.options].map((o) => [o.textContent, o.className]),
        value: sel.value,
        stored: localStorage.getItem('norva_tts_voice'),
      };
      const probes = __speech.log.length;
      sel.value = 'Bruce English';
      sel.dispatchEvent(new Event('change'));
      await __sleep(100);
      return { after, again: document.getElementById('tts-status').textContent, newProbes: __speech.log.length - probes };
    });
    assert.equal(out.after.status, 'Switched to: Alice');
    assert.equal(out.after.notice, 'Voice "Bruce English" failed: timeout — voice may not be available');
    assert.deepEqual(out.after.options, [['Alice English [en-US] ★', ''], ['✗ Bruce English [en-GB]', 'tts-voice-failed']]);
    assert.equal(out.after.value, 'Alice English');
    assert.equal(out.after.stored, 'Bruce English', 'the automatic choice is not stored');
    assert.equal(out.again, '⚠ This voice failed previously — try another');
    assert.equal(out.newProbes, 0);
  });
});

test('without speech synthesis the bar does not open', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(() => {
      toggleTTSBar();
      return [document.getElementById('tts-bar').classList.contains('open'), document.getElementById('notif').textContent];
    });
    assert.deepEqual(out, [false, 'Text-to-speech not supported in this browser']);
  }, { beforeLoad: (p) => p.addInitScript(() => { delete window.SpeechSynthesisUtterance; }) });
});
