// The dashboard's monthly bar chart: income and expenses per month as SVG, with dollar labels on
// the value axis and month numbers under the month axis.
const NS = 'http://www.w3.org/2000/svg';

export const W = 620;
export const H = 230;
const LEFT = 52;
const BOTTOM = 26;
const TOP = 10;

// The first of 1, 2, 2.5, 5 and 10 times the power of ten at or below the largest value (in
// cents, at least 100) that reaches it.
export function scaleTop(largest) {
  const v = Math.max(100, Number(largest) || 0);
  let p = 1;
  while (p * 10 <= v) p *= 10;
  for (const f of [1, 2, 2.5, 5, 10]) {
    if (f * p >= v) return f * p;
  }
  return 10 * p;
}

// A value-axis label in dollars: millions with one decimal and "M", rounded thousands and "K",
// else whole dollars.
export function axisLabel(cents) {
  const d = cents / 100;
  if (Math.abs(d) >= 1e6) return (d / 1e6).toFixed(1) + 'M';
  if (Math.abs(d) >= 1e3) return Math.round(d / 1e3) + 'K';
  return String(Math.round(d));
}

function el(name, attrs, text) {
  const n = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs || {})) n.setAttribute(k, String(v));
  if (text !== undefined) n.textContent = text;
  return n;
}

// A bar with rounded top corners of radius 4 (less when the bar is smaller).
function barPath(x, y, w, h) {
  const r = Math.min(4, h, w / 2);
  const f = (n) => Math.round(n * 100) / 100;
  return 'M' + f(x) + ',' + f(y + h) + 'V' + f(y + r) + 'Q' + f(x) + ',' + f(y) + ' ' + f(x + r) + ',' + f(y) +
    'H' + f(x + w - r) + 'Q' + f(x + w) + ',' + f(y) + ' ' + f(x + w) + ',' + f(y + r) + 'V' + f(y + h) + 'Z';
}

// months: twelve {month, income, expense} in cents; hover(m) gives the hover text of a column;
// axes: {value, month} titles of the two axes.
export function barChart(months, hover, axes) {
  const list = (months || []).slice(0, 12);
  const pos = (v) => Math.max(0, Number(v) || 0);
  const top = scaleTop(Math.max(0, ...list.map((m) => Math.max(pos(m.income), pos(m.expense)))));
  const plotW = W - LEFT;
  const plotH = H - BOTTOM - TOP;
  const svg = el('svg', { viewBox: '0 0 ' + W + ' ' + H, class: 'barchart', role: 'img' });
  if (axes?.title) svg.append(el('title', {}, axes.title));
  const yOf = (v) => TOP + plotH - (v / top) * plotH;
  for (let i = 0; i <= 4; i++) {
    const v = (top * i) / 4;
    const y = yOf(v);
    svg.append(el('line', { x1: LEFT, x2: W, y1: y, y2: y, class: i === 0 ? 'axis' : 'grid' }));
    svg.append(el('text', { x: LEFT - 6, y: y + 4, class: 'ylab' }, axisLabel(v)));
  }
  // The value axis is titled along the left edge, the month axis left of the month numbers.
  if (axes?.value) {
    const cy = TOP + plotH / 2;
    svg.append(el('text', { x: 10, y: cy, class: 'axtitle', transform: 'rotate(-90 10 ' + cy + ')' }, axes.value));
  }
  if (axes?.month) svg.append(el('text', { x: LEFT - 6, y: H - BOTTOM + 16, class: 'axtitle end' }, axes.month));
  const cw = plotW / 12;
  const bw = Math.min(16, Math.max(5, cw / 2 - 4));
  for (let i = 0; i < 12; i++) {
    const m = list[i] || { month: i + 1, income: 0, expense: 0 };
    const mid = LEFT + cw * i + cw / 2;
    const g = el('g', { class: 'col' });
    g.append(el('title', {}, hover ? hover(m) : ''));
    // The whole column answers the hover, not only its bars.
    g.append(el('rect', { x: LEFT + cw * i, y: TOP, width: cw, height: plotH, class: 'hit' }));
    for (const [v, cls, x] of [[pos(m.income), 's1', mid - 1 - bw], [pos(m.expense), 's2', mid + 1]]) {
      const h = (v / top) * plotH;
      if (h < 0.5) continue;
      g.append(el('path', { d: barPath(x, TOP + plotH - h, bw, h), class: cls }));
    }
    g.append(el('text', { x: mid, y: H - BOTTOM + 16, class: 'xlab' }, String(m.month || i + 1)));
    svg.append(g);
  }
  return svg;
}
