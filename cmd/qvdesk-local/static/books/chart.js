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

// The shortest text of v with at least min and at most 3 decimals that is v itself.
function exact(v, min) {
  for (let k = min; k < 3; k++) {
    const t = v.toFixed(k);
    if (Math.abs(Number(t) - v) < 1e-9 * Math.max(1, Math.abs(v))) return t;
  }
  return v.toFixed(3);
}

// A value-axis label in dollars: millions with one decimal and "M", thousands and "K", else
// dollars. A label says the value of its line: where whole thousands would round it (1,250 as
// "1K", so that a $3,000 bar rose above the "3K" line at 2,500), it takes the decimals it needs.
export function axisLabel(cents) {
  const d = cents / 100;
  if (Math.abs(d) >= 1e6) return exact(d / 1e6, 1) + 'M';
  if (Math.abs(d) >= 1e3) return exact(d / 1e3, 0) + 'K';
  return exact(d, 0);
}

// About how wide a title is at a font size: CJK characters a full em, others a little over half.
function titleWidth(text, size) {
  let w = 0;
  for (const ch of text) w += (ch.codePointAt(0) >= 0x2e80 ? 1 : 0.62) * size;
  return w;
}

const HAN = /[\u2e80-\u9fff\uf900-\ufaff]/;

// A title in the room left of the month numbers: a "中文 / English" pair stacks its halves (the
// English one marked as English, as the page marks the English half of its texts), and a line
// still too wide is pressed into the room rather than cut at the chart's edge.
function monthTitle(text, x, y, room) {
  const parts = String(text).split(' / ');
  const t = el('text', { x, y: parts.length > 1 ? y - 6 : y, class: 'axtitle end' });
  const pair = parts.length > 1 && HAN.test(parts[0]);
  parts.forEach((p, i) => {
    const span = el('tspan', { x, dy: i ? 12 : 0, ...(pair && i && !HAN.test(p) ? { lang: 'en' } : {}) }, p);
    if (titleWidth(p, 10) > room) {
      span.setAttribute('textLength', room);
      span.setAttribute('lengthAdjust', 'spacingAndGlyphs');
    }
    t.append(span);
  });
  return t;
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
  const largest = Math.max(0, ...list.map((m) => Math.max(pos(m.income), pos(m.expense))));
  const top = scaleTop(largest);
  const plotW = W - LEFT;
  const plotH = H - BOTTOM - TOP;
  const svg = el('svg', { viewBox: '0 0 ' + W + ' ' + H, class: 'barchart', role: 'img' });
  if (axes?.title) svg.append(el('title', {}, axes.title));
  const yOf = (v) => TOP + plotH - (v / top) * plotH;
  for (let i = 0; i <= 4; i++) {
    const v = (top * i) / 4;
    const y = yOf(v);
    svg.append(el('line', { x1: LEFT, x2: W, y1: y, y2: y, class: i === 0 ? 'axis' : 'grid' }));
    // An empty chart has no scale to tell: its axis carries no numbers.
    if (largest > 0) svg.append(el('text', { x: LEFT - 6, y: y + 4, class: 'ylab' }, axisLabel(v)));
  }
  // The value axis is titled along the left edge, the month axis left of the month numbers.
  if (axes?.value) {
    const cy = TOP + plotH / 2;
    svg.append(el('text', { x: 10, y: cy, class: 'axtitle', transform: 'rotate(-90 10 ' + cy + ')' }, axes.value));
  }
  if (axes?.month) svg.append(monthTitle(axes.month, LEFT - 6, H - BOTTOM + 16, LEFT - 8));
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

// The chart's figures as a table for screen readers (the bars and their hover texts are out of
// reach without sight and a mouse): a row per month with its income and expenses.
// heads: {caption, month, income, expense}; monthName(m) and amount(cents) word the cells.
export function chartTable(months, heads, monthName, amount) {
  const t = document.createElement('table');
  t.className = 'sr';
  const cap = t.createCaption();
  cap.textContent = heads.caption;
  const hr = t.createTHead().insertRow();
  for (const h of [heads.month, heads.income, heads.expense]) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = h;
    hr.append(th);
  }
  const body = t.createTBody();
  (months || []).slice(0, 12).forEach((m, i) => {
    const r = body.insertRow();
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = monthName(m.month || i + 1);
    r.append(th);
    r.insertCell().textContent = amount(m.income);
    r.insertCell().textContent = amount(m.expense);
  });
  return t;
}
