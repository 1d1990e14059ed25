// The reports in the real app: chosen from the menu with the real pointer,
// written into the download folder as A4 PDF files whose text (a Russian
// title among it) pdftotext gives back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { answerSavePrompt, openBook, pointerClick, startNorva } from './harness.mjs';

let s;
before(async () => {
  s = await startNorva();
  await s.waitFor(() => typeof window.loadFile === 'function', { timeout: 30000 });
});
after(async () => { await s?.close(); });

async function menuRow(label) {
  const at = (q) => s.run((sel) => {
    const el = [...document.querySelectorAll(sel.css)].find((e) => !sel.text || e.textContent.trim() === sel.text);
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, q);
  const btn = await at({ css: '#menu-btn' });
  pointerClick(btn.x, btn.y);
  await s.waitFor(() => document.getElementById('app-menu').classList.contains('open'), { timeout: 5000 });
  const row = await at({ css: '#app-menu .menu-row', text: label });
  pointerClick(row.x, row.y);
}

test('the reading report of a library with a Russian title is an A4 PDF in the download folder', async () => {
  const text = 'Глава первая. Море было спокойным, и корабль шёл на север.\n\n'.repeat(20);
  await openBook(s, 'Война и мир.txt', [...Buffer.from(text)]);
  await answerSavePrompt(s);
  await s.run(async () => {
    await saveToLibrary(state.currentFile, state.currentAB, 'local');
    window.__notices = [];
    const show = window.notify;
    window.notify = (m) => { window.__notices.push(m); show(m); };
  });
  await menuRow('Reading progress report');
  const saved = await s.waitFor(() => window.__notices.find((n) => n.startsWith('Saved to') || /error|fail/i.test(n)), { timeout: 30000 });
  assert.equal(saved, 'Saved to ~/Downloads/norva-reading-report.pdf');
  const file = path.join(s.home, 'Downloads', 'norva-reading-report.pdf');
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  assert.match(info, /Page size:\s+595\.28 x 841\.89 pts \(A4\)/);
  const out = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' });
  assert.match(out, /Reading Progress Report/);
  assert.ok(out.includes('Война и мир'), out);
  assert.match(out, /1 book in your library/);
});
