// The panel's canvas charts and the small sparkline painter. Colours are
// read from the theme at drawing time, so a redraw after a theme change
// takes the new ones.

const _CHART_FALLBACK_WIDTH = 276;
const _CHART_GOLD = '#b8860b';

function chartColor(name, fallback) {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback || '#888888';
}

// Sizes the canvas buffer for the device's pixel ratio and answers a
// context that draws in display units. The display size is set only when
// asked: a style change makes the next colour lookup recompute the page's
// styles, which fifty keyword sparklines in a row would each pay for.
function _chartContext(canvas, w, h, setDisplaySize = true) {
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.round(w * dpr);
  canvas.height = Math.round(h * dpr);
  if (setDisplaySize) {
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
  }
  const ctx = mainMemoryContext(canvas);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  return ctx;
}

function _chartWidth(canvas, fallback) {
  // A canvas in a hidden tab has no width of its own; its box does.
  const w = canvas.getBoundingClientRect().width || (canvas.parentElement && canvas.parentElement.clientWidth) || 0;
  return Math.round(w) || fallback;
}

// A chart of fewer than two points is hidden rather than drawn; otherwise
// the canvas is sized to its box (or the panel's width when its tab is
// hidden).
function _chartBegin(canvas, points, H, m) {
  if (points < 2) {
    canvas.style.display = 'none';
    return null;
  }
  canvas.style.display = '';
  canvas.style.width = '100%';
  const W = _chartWidth(canvas, _CHART_FALLBACK_WIDTH);
  return { ctx: _chartContext(canvas, W, H), W, pw: W - m.left - m.right, ph: H - m.top - m.bottom };
}

function renderChapterChart() {
  const canvas = document.getElementById('chapter-chart');
  const nlp = state.nlp;
  if (!canvas || !nlp) return;
  const chapters = Array.isArray(nlp.chapterNLP) ? nlp.chapterNLP : [];
  const H = 120;
  const m = { top: 10, right: 10, bottom: 20, left: 30 };
  const chart = _chartBegin(canvas, chapters.length, H, m);
  if (!chart) return;
  const { ctx, pw, ph } = chart;
  const bottom = m.top + ph;
  const ink4 = chartColor('--ink4');

  ctx.font = '9px sans-serif';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  const grid = chartColor('--paper3');
  for (let i = 0; i <= 4; i++) {
    const y = bottom - (i / 4) * ph;
    ctx.strokeStyle = grid;
    ctx.lineWidth = 0.5;
    ctx.beginPath();
    ctx.moveTo(m.left, y);
    ctx.lineTo(m.left + pw, y);
    ctx.stroke();
    ctx.fillStyle = ink4;
    ctx.fillText(i * 25 + '%', m.left - 4, y);
  }

  const x = (i) => m.left + (chapters.length === 1 ? 0 : (i / (chapters.length - 1)) * pw);
  const series = [
    [chartColor('--gold', _CHART_GOLD), (c) => c.ld],
    [chartColor('--teal'), (c) => Math.min(1, c.ttr)],
  ];
  for (const [color, value] of series) {
    ctx.strokeStyle = color;
    ctx.fillStyle = color;
    ctx.lineWidth = 1.5;
    ctx.lineJoin = 'round';
    ctx.beginPath();
    chapters.forEach((c, i) => {
      const y = bottom - value(c) * ph;
      if (i === 0) ctx.moveTo(x(i), y);
      else ctx.lineTo(x(i), y);
    });
    ctx.stroke();
    chapters.forEach((c, i) => {
      ctx.beginPath();
      ctx.arc(x(i), bottom - value(c) * ph, 2.5, 0, Math.PI * 2);
      ctx.fill();
    });
  }

  const ly = H - 8;
  ctx.textAlign = 'left';
  ctx.font = '9px sans-serif';
  [['LD', series[0][0], 0], ['TTR', series[1][0], 36]].forEach(([label, color, dx]) => {
    ctx.fillStyle = color;
    ctx.fillRect(m.left + dx, ly - 3, 10, 6);
    ctx.fillStyle = ink4;
    ctx.fillText(label, m.left + dx + 13, ly);
  });
}

function renderSentimentChart() {
  const canvas = document.getElementById('sentiment-chart');
  const arc = state.nlp && Array.isArray(state.nlp.sentimentArc) ? state.nlp.sentimentArc : null;
  if (!canvas || !arc) return;
  const H = 100;
  const m = { top: 12, right: 8, bottom: 20, left: 28 };
  const chart = _chartBegin(canvas, arc.length, H, m);
  if (!chart) return;
  const { ctx, pw, ph } = chart;
  const mid = m.top + ph / 2;
  const ink4 = chartColor('--ink4');

  ctx.strokeStyle = chartColor('--paper3');
  ctx.lineWidth = 0.5;
  ctx.setLineDash([3, 3]);
  ctx.beginPath();
  ctx.moveTo(m.left, mid);
  ctx.lineTo(m.left + pw, mid);
  ctx.stroke();
  ctx.setLineDash([]);

  ctx.fillStyle = ink4;
  ctx.font = '9px sans-serif';
  ctx.textAlign = 'right';
  ctx.fillText('+', m.left - 3, m.top + 6);
  ctx.fillText('−', m.left - 3, m.top + ph + 3);

  const n = arc.length;
  const pts = arc.map((p, i) => [m.left + (i / (n - 1)) * pw, mid - p.score * (ph / 2)]);
  for (let i = 0; i + 1 < n; i++) {
    const [x0, y0] = pts[i];
    const [x1, y1] = pts[i + 1];
    // Green where the stretch lies above the zero line, red below.
    ctx.fillStyle = (y0 + y1) / 2 < mid ? 'rgba(42,125,111,0.15)' : 'rgba(155,58,74,0.15)';
    const top = Math.min(y0, y1);
    ctx.fillRect(x0, top, x1 - x0, Math.max(y0, y1) - top + 1);
  }

  ctx.strokeStyle = chartColor('--gold', _CHART_GOLD);
  ctx.lineWidth = 1.5;
  ctx.lineJoin = 'round';
  ctx.beginPath();
  pts.forEach(([px, py], i) => (i === 0 ? ctx.moveTo(px, py) : ctx.lineTo(px, py)));
  ctx.stroke();

  const step = Math.max(1, Math.floor(n / 6));
  ctx.fillStyle = ink4;
  ctx.font = '8px sans-serif';
  ctx.textAlign = 'center';
  arc.forEach((p, i) => {
    if (i % step === 0) ctx.fillText(String(p.title || '').slice(0, 12), pts[i][0], H - 2);
  });
}

// A line chart when the third argument is a number (0 or absent: the
// largest value), bars in that colour when it is a "#rrggbb" string.
function drawSparkline(canvas, values, maxOrColor) {
  if (!canvas || !Array.isArray(values) || values.length < 2) return;
  const n = values.length;
  if (typeof maxOrColor === 'string' && /^#[0-9a-f]{6}$/i.test(maxOrColor)) {
    const W = Math.round(canvas.getBoundingClientRect().width) || 460;
    const H = 28;
    canvas.width = W;
    canvas.height = H;
    const ctx = mainMemoryContext(canvas);
    ctx.clearRect(0, 0, W, H);
    ctx.fillStyle = maxOrColor + '55';
    const max = Math.max(1, ...values);
    values.forEach((v, i) => {
      const h = (v / max) * (H - 4);
      ctx.fillRect(i * W / n + 1, H - 2 - h, W / n - 2, h);
    });
    return;
  }
  // The size the caller gave the canvas; its style sheet shows it so.
  const W = canvas.width;
  const H = canvas.height;
  const ctx = _chartContext(canvas, W, H, false);
  const max = typeof maxOrColor === 'number' && maxOrColor > 0 ? maxOrColor : Math.max(1, ...values);
  ctx.strokeStyle = chartColor('--gold', _CHART_GOLD);
  ctx.lineWidth = 1;
  ctx.beginPath();
  values.forEach((v, i) => {
    const px = (i / (n - 1)) * W;
    const py = H - (v / max) * (H - 2) - 1;
    if (i === 0) ctx.moveTo(px, py);
    else ctx.lineTo(px, py);
  });
  ctx.stroke();
}
