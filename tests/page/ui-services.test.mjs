// The services through which the page talks to the user: the notice, the
// loading overlay, the confirmation dialog and the one-line input dialog.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { usePage, pauseClock } from './harness.mjs';

const h = usePage();
let view;
before(async () => {
  // A returning reader, so the first-run tip stays out of the notice.
  view = await h.openPage({ beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
  // Time moves only when a test says so.
  await view.page.clock.install();
  await pauseClock(view.page);
});
after(async () => { await view?.close(); });
beforeEach(async () => {
  await view.page.evaluate(async () => {
    document.querySelectorAll('.confirm-overlay .modal-btn-secondary, .inline-input-overlay .modal-btn-secondary').forEach((b) => b.click());
    await new Promise((r) => queueMicrotask(r));
    window.__calls = [];
  });
});

const notice = () => view.page.evaluate(() => {
  const el = document.getElementById('notif');
  return { text: el.textContent, shown: el.classList.contains('show'), opacity: getComputedStyle(el).opacity };
});

test('a notice shows its text for 2.8 s', async () => {
  const { page } = view;
  await page.evaluate(() => notify('Saved to library'));
  assert.deepEqual(await notice(), { text: 'Saved to library', shown: true, opacity: '1' });
  await page.clock.runFor(2799);
  assert.equal((await notice()).shown, true);
  await page.clock.runFor(1);
  assert.deepEqual(await notice(), { text: 'Saved to library', shown: false, opacity: '0' });
});

test('a second notice replaces the first and stays 2.8 s from its own start', async () => {
  const { page } = view;
  await page.evaluate(() => notify('first <b>one</b>'));
  await page.clock.runFor(1000);
  await page.evaluate(() => notify('second'));
  assert.deepEqual(await notice(), { text: 'second', shown: true, opacity: '1' });
  await page.clock.runFor(1900); // past the first notice's end
  assert.equal((await notice()).shown, true);
  await page.clock.runFor(900);
  assert.equal((await notice()).shown, false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#notif b').length), 0);
});

test('a notice creates its element when the page lacks it', async () => {
  const { page } = view;
  const r = await page.evaluate(() => {
    document.getElementById('notif').remove();
    notify('back again');
    const els = document.querySelectorAll('#notif');
    return { count: els.length, cls: els[0].className, text: els[0].textContent, inBody: els[0].parentElement === document.body };
  });
  assert.deepEqual(r, { count: 1, cls: 'notif show', text: 'back again', inBody: true });
  await page.clock.runFor(2800);
});

test('the loading overlay shows, changes its message and bar, and hides', async () => {
  const { page } = view;
  const look = () => page.evaluate(() => {
    const el = document.getElementById('loading');
    const cs = getComputedStyle(el);
    return {
      active: el.classList.contains('active'), opacity: cs.opacity, events: cs.pointerEvents,
      msg: document.getElementById('loading-msg').textContent, bar: document.getElementById('loading-bar').style.width,
    };
  });
  await page.evaluate(() => showLoading('Reading EPUB…', 20));
  assert.deepEqual(await look(), { active: true, opacity: '1', events: 'all', msg: 'Reading EPUB…', bar: '20%' });
  await page.evaluate(() => setLoadMsg('Rendering…', 85));
  assert.deepEqual(await look(), { active: true, opacity: '1', events: 'all', msg: 'Rendering…', bar: '85%' });
  await page.evaluate(() => hideLoading());
  const idle = await look();
  assert.deepEqual([idle.active, idle.opacity, idle.events], [false, '0', 'none']);
});

// --- confirmation dialog ------------------------------------------------------

const openConfirm = (message, opts) => view.page.evaluate(({ message, opts }) => {
  window.__answer = showConfirm(message, () => window.__calls.push('confirmed'), opts);
  window.__answer.then((v) => window.__calls.push('answer ' + v));
}, { message, opts });

const confirmLook = () => view.page.evaluate(() => {
  const overlays = document.querySelectorAll('.confirm-overlay');
  const o = overlays[0];
  if (!o) return { count: 0 };
  const btns = [...o.querySelectorAll('button')];
  const cs = getComputedStyle(o);
  return {
    count: overlays.length,
    z: cs.zIndex,
    bg: cs.backgroundColor,
    buttons: btns.map((b) => [b.textContent, b.className]),
    focused: document.activeElement && document.activeElement.textContent,
  };
});

const CONFIRM_ACTIONS = [
  ['the confirm button', '.confirm-overlay .modal-btn-primary', ['answer true', 'confirmed']],
  ['the cancel button', '.confirm-overlay .modal-btn-secondary', ['answer false']],
];

for (const [name, sel, calls] of CONFIRM_ACTIONS) {
  test(`confirmation dialog: ${name} removes it and ${calls.includes('confirmed') ? 'runs' : 'skips'} the action`, async () => {
    await openConfirm('Remove this book?');
    await view.page.click(sel);
    await view.page.evaluate(() => window.__answer);
    assert.equal((await confirmLook()).count, 0);
    assert.deepEqual(await view.page.evaluate(() => window.__calls.sort()), calls);
  });
}

test('confirmation dialog: a click on the dark layer cancels, a click in the box does not', async () => {
  const { page } = view;
  await openConfirm('Clear the library?');
  await page.click('.confirm-msg');
  assert.equal((await confirmLook()).count, 1);
  await page.mouse.click(5, 5);
  await page.evaluate(() => window.__answer);
  assert.equal((await confirmLook()).count, 0);
  assert.deepEqual(await page.evaluate(() => window.__calls), ['answer false']);
});

test('confirmation dialog: default labels, focus on cancel, stack level 1000 over a 45% black layer', async () => {
  await openConfirm('Sure?');
  assert.deepEqual(await confirmLook(), {
    count: 1, z: '1000', bg: 'rgba(0, 0, 0, 0.45)',
    buttons: [['Cancel', 'modal-btn modal-btn-secondary'], ['Confirm', 'modal-btn modal-btn-primary']],
    focused: 'Cancel',
  });
});

const TONES = [
  ['destructive', { confirmLabel: 'Delete', cancelLabel: 'Keep', destructive: true }, '--rose', ['Keep', 'Delete']],
  ['plain', { confirmLabel: 'Fix now' }, '--gold', ['Cancel', 'Fix now']],
];

for (const [name, opts, prop, labels] of TONES) {
  test(`confirmation dialog: a ${name} confirm button is drawn in ${prop} with its labels`, async () => {
    await openConfirm('Go on?', opts);
    const r = await view.page.evaluate((prop) => {
      const probe = document.createElement('div');
      probe.style.color = `var(${prop})`;
      document.body.appendChild(probe);
      const want = getComputedStyle(probe).color;
      probe.remove();
      const ok = getComputedStyle(document.querySelector('.confirm-overlay .modal-btn-primary'));
      return { want, bg: ok.backgroundColor, border: ok.borderTopColor, labels: [...document.querySelectorAll('.confirm-overlay button')].map((b) => b.textContent) };
    }, prop);
    assert.equal(r.bg, r.want);
    assert.equal(r.border, r.want);
    assert.deepEqual(r.labels, labels);
  });
}

test('confirmation dialog: the message is text with its line breaks kept', async () => {
  await openConfirm('3 book(s) are marked as "stored".\n<b>Reset</b> them?');
  const r = await view.page.evaluate(() => {
    const m = document.querySelector('.confirm-msg');
    return { text: m.textContent, bold: m.querySelectorAll('b').length, ws: getComputedStyle(m).whiteSpace, lines: Math.round(m.getBoundingClientRect().height / parseFloat(getComputedStyle(m).lineHeight)) };
  });
  assert.equal(r.text, '3 book(s) are marked as "stored".\n<b>Reset</b> them?');
  assert.equal(r.bold, 0);
  assert.equal(r.ws, 'pre-wrap');
  assert.ok(r.lines >= 2, 'the line break shows');
});

test('confirmation dialog: a new one replaces the shown one, whose action never runs', async () => {
  const { page } = view;
  await page.evaluate(() => {
    window.__first = showConfirm('first', () => window.__calls.push('first'));
    showConfirm('second', () => window.__calls.push('second'));
  });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.confirm-overlay').length), 1);
  assert.equal(await page.evaluate(() => window.__first), false);
  await page.click('.confirm-overlay .modal-btn-primary');
  assert.deepEqual(await page.evaluate(() => window.__calls), ['second']);
});

// --- one-line input dialog ----------------------------------------------------

const openInput = (prompt, value) => view.page.evaluate(({ prompt, value }) => {
  showInlineInput(prompt, value, (text) => window.__calls.push(['saved', text]));
}, { prompt, value });

test('input dialog: prompt, default value, buttons, stack level 900 over a 35% black layer', async () => {
  await openInput('New folder name', 'Reading <list>');
  const r = await view.page.evaluate(() => {
    const o = document.querySelector('.inline-input-overlay');
    const cs = getComputedStyle(o);
    const f = o.querySelector('input');
    return {
      z: cs.zIndex, bg: cs.backgroundColor, prompt: o.querySelector('.inline-input-prompt').textContent,
      value: f.value, type: f.type, height: f.getBoundingClientRect().height,
      buttons: [...o.querySelectorAll('button')].map((b) => [b.textContent, b.className]),
    };
  });
  assert.deepEqual(r, {
    z: '900', bg: 'rgba(0, 0, 0, 0.35)', prompt: 'New folder name', value: 'Reading <list>', type: 'text', height: 32,
    buttons: [['Cancel', 'modal-btn modal-btn-secondary'], ['Save', 'modal-btn modal-btn-primary']],
  });
});

test('input dialog: the field takes the focus 30 ms later with its whole text selected', async () => {
  const { page } = view;
  await openInput('Rename', 'My label');
  const focused = () => page.evaluate(() => {
    const f = document.querySelector('.inline-input-overlay input');
    return [document.activeElement === f, f.selectionStart, f.selectionEnd];
  });
  await page.clock.runFor(29);
  assert.equal((await focused())[0], false);
  await page.clock.runFor(1);
  assert.deepEqual(await focused(), [true, 0, 8]);
});

const INPUT_ENDS = [
  ['Enter', async (p) => { await p.focus('.inline-input-overlay input'); await p.keyboard.press('Enter'); }, '  Travel  ', [['saved', 'Travel']]],
  ['Save', (p) => p.click('.inline-input-overlay .modal-btn-primary'), 'x', [['saved', 'x']]],
  ['Save with only blanks', (p) => p.click('.inline-input-overlay .modal-btn-primary'), '   ', [['saved', '']]],
  ['Escape', async (p) => { await p.focus('.inline-input-overlay input'); await p.keyboard.press('Escape'); }, 'x', []],
  ['Cancel', (p) => p.click('.inline-input-overlay .modal-btn-secondary'), 'x', []],
  ['a click on the layer', (p) => p.mouse.click(5, 5), 'x', []],
];

for (const [name, act, typed, calls] of INPUT_ENDS) {
  test(`input dialog: ${name} removes it and ${calls.length ? 'passes the trimmed text' : 'calls nothing'}`, async () => {
    const { page } = view;
    await openInput('Name', '');
    await page.fill('.inline-input-overlay input', typed);
    await act(page);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.inline-input-overlay').length), 0);
    assert.deepEqual(await page.evaluate(() => window.__calls), calls);
  });
}

test('input dialog: a click in the box keeps it open', async () => {
  await openInput('Name', 'a');
  await view.page.click('.inline-input-prompt');
  assert.equal(await view.page.evaluate(() => document.querySelectorAll('.inline-input-overlay').length), 1);
});

test('input dialog: a new one replaces the shown one; a confirmation stacks above it', async () => {
  const { page } = view;
  await page.evaluate(() => {
    showInlineInput('first', 'a', () => window.__calls.push('first'));
    showInlineInput('second', 'b', () => window.__calls.push('second'));
  });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.inline-input-overlay').length), 1);
  await page.evaluate(() => { showConfirm('Discard?', () => {}); });
  const top = await page.evaluate(() => {
    const el = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    return !!el.closest('.confirm-overlay');
  });
  assert.equal(top, true);
  await page.click('.confirm-overlay .modal-btn-secondary');
  await page.click('.inline-input-overlay .modal-btn-primary');
  assert.deepEqual(await page.evaluate(() => window.__calls), ['second']);
});
