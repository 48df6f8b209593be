// The wealth pages. The plan page: the wealth plan with its projection at fixed returns, the Monte
// Carlo fan chart and the plan form. The health page: the financial health check with its score.
// The tax-data page: the tax tables in force with their sources, the updates the user confirmed on
// this computer, and the update of six sections through a reply the user pastes back from a chat
// service. The prompt box and the change table are shared with the benefits update card.
//
// A pasted reply is outside input: its sources, errors and values reach the page only through
// esc or textContent. So do the names (accounts, members, loans) inside the server's texts.
import { S, L, pk, esc, api, toast, usd, withBusy } from '../core/util.js';
import { rec, formModal } from '../core/crud.js';
import { hashPage } from '../core/addr.js';

const ALL_TYPES = ['personal', 'sole_prop', 'smllc', 'mmllc', 'nonprofit'];

const SECTION_LABELS = {
  brackets: ['联邦税率表', 'Federal brackets'],
  standard: ['标准扣除等', 'Standard deduction etc.'],
  limits: ['退休 / HSA 额度', 'Retirement / HSA limits'],
  payroll: ['工资税', 'Payroll taxes'],
  mileage: ['里程费率', 'Mileage rates'],
  business: ['营业抵扣额度', 'Business limits'],
  state_529: ['各州 529 抵扣', 'State 529 deductions'],
  state_rate: ['州税率（估算用）', 'State rates (estimates)'],
  uee_states: ['雇员费用可扣的州', 'States allowing employee expenses'],
  ny_payroll: ['纽约州工资', 'New York payroll'],
  fl_payroll: ['佛州工资', 'Florida payroll'],
  worksheets: ['报税工作表（资本利得、QBI、附加税、社安金、学生贷款利息）', 'Return worksheets (capital gains, QBI, surtaxes, Social Security, student loan interest)'],
  bonus: ['bonus 折旧比例（按开始使用日期）', 'Bonus depreciation rates (by date placed in service)'],
};

function sectionLabel(key) {
  const l = SECTION_LABELS[key];
  return l ? L(l[0], l[1]) : String(key ?? '');
}

// ---- shared with the benefits update card ----

// The hidden prompt and reply boxes under a "make prompt" button.
export function promptBox(copyLabel, placeholder) {
  return '<div class="aibox stack" hidden>' +
    '<textarea class="aiprompt" rows="5" readonly></textarea>' +
    '<button type="button" class="btn aicopy">' + esc(copyLabel) + '</button>' +
    '<textarea class="aireply" rows="6" placeholder="' + esc(placeholder) + '"></textarea>' +
    '<button type="button" class="btn primary aicompare">' + esc(L('③ 比较', '③ Compare')) + '</button>' +
    '<div class="airesult"></div></div>';
}

export function showPrompt(root, prompt) {
  root.querySelector('.aiprompt').value = prompt || '';
  root.querySelector('.aibox').hidden = false;
}

// Where the browser refuses the clipboard, the text is selected for the user to copy.
export async function copyPrompt(root) {
  const box = root.querySelector('.aiprompt');
  try {
    await navigator.clipboard.writeText(box.value);
    toast(L('已复制', 'Copied'));
  } catch {
    box.focus();
    box.select();
  }
}

function valueText(v) {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'number') return v.toLocaleString();
  if (typeof v === 'string') return v;
  return JSON.stringify(v);
}

// A path may break after its dots and brackets, so a narrow screen keeps the table in view.
function pathHtml(path) {
  return esc(path).replace(/([.[])/g, '$1<wbr>');
}

// The differing figures of a comparison; `missing` also names figures the reply left out.
export function changesTable(changes, { missing = true } = {}) {
  if (!Array.isArray(changes) || !changes.length) return '<p class="muted">' + esc(L('和现在的数字一样。', 'Same as now.')) + '</p>';
  return '<table class="list changes"><thead><tr><th>' + esc(L('项目', 'Item')) + '</th><th>' + esc(L('现在 → 新数字', 'Now → new')) +
    '</th><th>' + esc(L('变化', 'Change')) + '</th></tr></thead><tbody>' + changes.map((c) => {
    const pct = typeof c.pct === 'number' && c.pct !== 0 ? (c.pct > 0 ? '+' : '') + c.pct + '%' : '';
    let note = '';
    if (c.flag === 'big') note = L('变化很大，请对照来源', 'large change — check the source');
    else if (c.flag === 'missing' && missing) note = L('没有数字', 'missing');
    return '<tr class="chg' + (note ? ' flag bad-text' : '') + '"><td>' + pathHtml(c.path) + '</td><td>' + esc(valueText(c.old)) +
      ' → <b>' + esc(valueText(c.new)) + '</b></td><td>' + esc(pct) + (note ? '<div class="small">⚠ ' + esc(note) + '</div>' : '') +
      '</td></tr>';
  }).join('') + '</tbody></table>';
}

// ---- the tax-data page ----

// The entry of the year, else the entry whose key is last in text order.
function yearValue(section, year) {
  const values = section && typeof section.values === 'object' && section.values ? section.values : {};
  if (Object.hasOwn(values, String(year))) return values[String(year)];
  const keys = Object.keys(values).sort();
  return keys.length ? values[keys[keys.length - 1]] : undefined;
}

function kpi(label, value) {
  return '<div class="kpi"><div class="muted small">' + esc(label) + '</div><b>' + esc(value) + '</b></div>';
}

function keyFigures(us, year) {
  const std = yearValue(us.standard, year)?.std || {};
  const lim = yearValue(us.limits, year) || {};
  const pay = yearValue(us.payroll, year) || {};
  const miles = yearValue(us.mileage, year);
  const rates = Array.isArray(miles) ? miles.map((p) => p?.business).filter((v) => v !== undefined && v !== null) : [];
  const money = (v) => (typeof v === 'number' ? usd(v) : '—');
  return '<div class="kpis">' +
    kpi(L('{0} 年标准扣除（单身 / 合报）', '{0} standard deduction (single / joint)', year), money(std.single) + ' / ' + money(std.mfj)) +
    kpi(L('401(k) 员工存入上限', '401(k) employee limit'), money(lim.k401)) +
    kpi(L('IRA 上限', 'IRA limit'), money(lim.ira)) +
    kpi(L('社安税工资上限', 'Social Security wage base'), money(pay.ss_base)) +
    kpi(L('营业里程（美分 / 英里）', 'Business mileage (¢/mi)'), rates.length ? rates.join(' → ') : '—') +
    '</div>';
}

function sourcesCard(sections) {
  const list = Array.isArray(sections) ? sections : [];
  const wealth = list.find((s) => s.key === 'wealth');
  const rows = list.filter((s) => s.key !== 'wealth').map((s) => '<tr><td>' + esc(sectionLabel(s.key)) + '</td><td>' +
    esc(Array.isArray(s.keys) && s.keys.length ? s.keys.join(', ') : '—') + '</td><td class="small">' + esc(s.source) + '</td></tr>');
  rows.push('<tr><td>' + esc(L('财富养成计划历史数据', 'Wealth plan history')) + '</td><td>1966–2025</td><td class="small">' +
    esc(wealth?.source) + '</td></tr>');
  return '<div class="card"><table class="list sources"><thead><tr><th>' + esc(L('项目', 'Section')) + '</th><th>' + esc(L('年份', 'Years')) +
    '</th><th>' + esc(L('来源', 'Source')) + '</th></tr></thead><tbody>' + rows.join('') + '</tbody></table></div>';
}

// The figures of an overridden year that come from neither the override nor that year's built-in
// tables: the built-in figures of the year the tables carry over.
function carriedNote(carried, o) {
  const c = (Array.isArray(carried) ? carried : []).find((x) => x.section === o.section && x.year === o.year);
  if (!c || !Array.isArray(c.figures) || !c.figures.length) return '';
  return '<div class="warnbox small carried">' + esc(L('这些数字你没有确认过，{0} 年的内置数据中也没有：暂用 {1} 年的内置数字（{2}）。请在下面更新 {0} 年的数字。',
    'These figures are neither among those you confirmed nor in the built-in {0} tables: the built-in {1} figures are used ({2}). Update the {0} figures below.',
    c.year, c.from, c.figures.join(', '))) + '</div>';
}

function overridesCard(overrides, carried) {
  if (!Array.isArray(overrides) || !overrides.length) return '';
  return '<div class="card overrides"><h3>' + esc(L('你确认过的本机更新', 'Updates you confirmed on this computer')) + '</h3>' +
    '<table class="list"><tbody>' + overrides.map((o, i) => '<tr><td><b>' + esc(sectionLabel(o.section)) + '</b> · ' + esc(o.year) +
      '<div class="small">' + esc(o.source) + ' · ' + esc(o.date) + '</div>' + carriedNote(carried, o) +
      '</td><td class="num"><button type="button" class="btn sm revert" data-i="' +
      i + '">' + esc(L('恢复内置', 'Revert')) + '</button></td></tr>').join('') + '</tbody></table>' +
    '<p><button type="button" class="btn revertall">' + esc(L('全部恢复为内置数据', 'Revert all to built-in data')) + '</button></p></div>';
}

function updateCard(year) {
  return '<div class="card aiupdate"><h3>' + esc(L('用 Gemini 网页版更新数字（免费）', 'Update figures with the Gemini website (free)')) + '</h3>' +
    '<p>' + esc(L('① 选年份，生成提示；② 复制提示，粘贴到 Gemini 网页版；③ 把它的回复整段粘贴回来，点「比较」；④ 对照来源逐项核对，勾选要采用的部分再采用。只有勾选的部分会改变，随时可以恢复内置数据。',
      '① Pick the year and make a prompt. ② Copy it into the Gemini web page. ③ Paste its whole reply back here and compare. ④ Check each change against the sources, tick the sections to apply and apply them. Only ticked sections change, and you can always revert.')) + '</p>' +
    '<div class="row"><label class="fld yearpick"><span>' + esc(L('年份', 'Year')) + '</span><select name="aiyear" data-nosearch>' +
    [year + 1, year].map((y) => '<option value="' + y + '">' + y + '</option>').join('') + '</select></label>' +
    '<button type="button" class="btn mkprompt">' + esc(L('① 生成提示', '① Make prompt')) + '</button></div>' +
    promptBox(L('② 复制提示', '② Copy prompt'), '{"year": …}') + '</div>';
}

function proposalHtml(p) {
  // A section refused before any figure differed has nothing to list: "same as now" would mislead.
  const changes = p.ok || (Array.isArray(p.changes) && p.changes.length) ? changesTable(p.changes) : '';
  return '<div class="proposal"><label class="check"><input type="checkbox" value="' + esc(p.section) + '"' +
    (p.ok ? '' : ' disabled') + '> <b>' + esc(L(p.zh || p.section, p.en || p.zh || p.section)) + '</b></label>' +
    '<div class="muted small">' + esc(L('和 {0} 年比较', 'vs {0}', p.base_year)) + ' · ' +
    esc(p.source ? p.source : L('没有来源', 'no source')) + '</div>' +
    (p.error ? '<div class="warnbox">' + esc(p.error) + '</div>' : '') + changes + '</div>';
}

function onTaxDataPage() {
  return hashPage() === 'taxdata';
}

async function taxdataPage() {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const d = await api('/api/taxdata');
  if (!view || !onTaxDataPage()) return;
  // The page shows the browser's current year; a "year" in the address is for other views.
  const year = new Date().getFullYear();
  const us = d?.data?.us || {};
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('年度税务数据', 'Annual tax data')) + '</h2></div>' +
    '<div class="tip">' + esc(L('税务数字更新于 {0}。IRS、SSA 和各州每年公布的新数字，经人工核对后随软件更新发布（AI 只能提出修改建议）；还没有的年份会用最近一年的数字估算，并会提示你。你也可以在下面用 Gemini 网页版更新，逐项核对后再采用。',
      'Tax figures updated {0}. New IRS, SSA and state figures ship with program updates after human review (an AI may only propose changes). A year not in the tables yet is estimated from the latest year, with a notice. You can also update them below through the Gemini website, after checking each figure.', d?.updated)) + '</div>' +
    keyFigures(us, year) + sourcesCard(d?.sections) + overridesCard(d?.overrides, d?.carried) + updateCard(year);
  bindPage(view, Array.isArray(d?.overrides) ? d.overrides : []);
}

function rerender() {
  taxdataPage().catch((err) => toast(err.message, true));
}

function bindPage(view, overrides) {
  const revert = async (btn, body) => {
    try {
      await withBusy(btn.closest('.card'), () => api('/api/taxdata/revert', { method: 'POST', body }));
      rerender();
    } catch (err) {
      toast(err.message, true);
    }
  };
  for (const btn of view.querySelectorAll('.overrides .revert')) {
    btn.addEventListener('click', () => {
      const o = overrides[Number(btn.dataset.i)];
      if (o) revert(btn, { section: String(o.section ?? ''), year: String(o.year ?? '') });
    });
  }
  view.querySelector('.overrides .revertall')?.addEventListener('click', (e) => {
    if (!window.confirm(L('全部恢复为软件内置的数字？', 'Revert everything to the built-in figures?'))) return;
    revert(e.currentTarget, { section: '', year: '' });
  });

  const card = view.querySelector('.aiupdate');
  const result = card.querySelector('.airesult');
  // What "apply" sends is what was compared: later edits of the reply box do not count.
  let compared = null;
  card.querySelector('.mkprompt').addEventListener('click', async () => {
    try {
      const r = await withBusy(card, () => api('/api/taxdata/prompt', { query: { year: card.querySelector('select[name=aiyear]').value } }));
      showPrompt(card, r?.prompt);
    } catch (err) {
      toast(err.message, true);
    }
  });
  card.querySelector('.aicopy').addEventListener('click', () => copyPrompt(card));
  card.querySelector('.aicompare').addEventListener('click', async () => {
    const body = { year: Number(card.querySelector('select[name=aiyear]').value), text: card.querySelector('.aireply').value };
    try {
      const r = await withBusy(card, () => api('/api/taxdata/propose', { method: 'POST', body: { ...body, sections: [] } }));
      compared = body;
      const list = Array.isArray(r?.sections) ? r.sections : [];
      result.innerHTML = '<div class="stack">' + list.map(proposalHtml).join('') +
        '<p class="muted small">' + esc(L('请对照官方来源（IRS、SSA）逐项核对，再勾选要采用的部分。',
          'Check each figure against the official source (IRS, SSA), then tick the sections to apply.')) + '</p>' +
        '<button type="button" class="btn primary aiapply">' + esc(L('④ 采用勾选的部分', '④ Apply ticked sections')) + '</button></div>';
      result.querySelector('.aiapply').addEventListener('click', () => applyTicked(card, result, compared));
    } catch (err) {
      toast(err.message, true);
    }
  });
}

async function applyTicked(card, result, compared) {
  const ticked = Array.from(result.querySelectorAll('.proposal input[type=checkbox]:checked')).map((i) => i.value);
  if (!ticked.length) {
    toast(L('请先勾选', 'Tick at least one section'), true);
    return;
  }
  try {
    await withBusy(card, () => api('/api/taxdata/apply', { method: 'POST', body: { ...compared, sections: ticked } }));
    toast(L('已采用', 'Applied'));
    rerender();
  } catch (err) {
    toast(err.message, true);
  }
}

// ---- shared by the wealth pages ----

// Texts that carry data (names, index names, sources) keep any "{0}" they hold as typed: the
// placeholders are filled with themselves.
const KEEP = Array.from({ length: 10 }, (_, i) => '{' + i + '}');
const say = (zh, en) => L(zh, en, KEEP);
const sayBi = (v) => say(v?.zh || v?.en || '', v?.en || v?.zh || '');

// The symbol of the open book's currency.
function currencySym() {
  switch (S.book?.info?.currency) {
    case 'TWD': return 'NT$';
    case 'CNY': return '¥';
    case 'CAD': return 'C$';
    default: return '$';
  }
}

// Dollars of the calculations as money text, in the book's own symbol.
const cash = (x) => usd(x).replace('$', currencySym());

// An axis amount: millions with one decimal below ten million, thousands, or whole units.
function shortAmount(x) {
  const v = Number(x) || 0;
  const sym = currencySym();
  if (Math.abs(v) >= 1e6) return sym + (v / 1e6).toFixed(v >= 1e7 ? 0 : 1) + 'M';
  if (Math.abs(v) >= 1e3) return sym + Math.round(v / 1e3) + 'K';
  return sym + Math.round(v);
}

// A key figure: label, value (class "good", "bad" or none) and a small line under it.
function figure(label, value, cls = '', small = '', name = '') {
  return '<div class="kpi' + (name ? ' ' + name : '') + '"><div class="muted small klabel">' + esc(label) + '</div>' +
    '<div class="kpi-v' + (cls ? ' ' + cls : '') + '">' + esc(value) + '</div>' +
    (small ? '<div class="muted small ksmall">' + esc(small) + '</div>' : '') + '</div>';
}

// ---- the plan page ----

const NS = 'http://www.w3.org/2000/svg';
const CW = 760;
const CH = 300;
const M_LEFT = 56;
const M_RIGHT = 12;
const M_TOP = 12;
const M_BOTTOM = 30;

function svgEl(name, attrs, text) {
  const n = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs || {})) n.setAttribute(k, String(v));
  if (text !== undefined) n.textContent = text;
  return n;
}

const round2 = (v) => Math.round(v * 100) / 100;

// The fan chart of the simulation's bands with the fixed-return line and the target; moving over
// the plot shows the figures of the nearest age.
function fanChart(bands, rows, target) {
  const num = (v) => Number(v) || 0;
  const plotW = CW - M_LEFT - M_RIGHT;
  const plotH = CH - M_TOP - M_BOTTOM;
  const first = num(bands[0].age);
  const last = num(bands[bands.length - 1].age);
  const span = Math.max(1, last - first);
  const tgt = num(target);
  const largest = Math.max(0, tgt, ...bands.map((b) => num(b.p90)), ...rows.map((r) => num(r.end_real)));
  const top = largest > 0 ? largest * 1.05 : 1;
  const xOf = (age) => round2(M_LEFT + ((age - first) / span) * plotW);
  const yOf = (v) => round2(M_TOP + plotH - (Math.max(0, v) / top) * plotH);

  const wrap = document.createElement('div');
  wrap.className = 'chart';
  const svg = svgEl('svg', { viewBox: '0 0 ' + CW + ' ' + CH, role: 'img', 'aria-label': L('财富预测', 'Wealth projection') });
  svg.append(svgEl('title', {}, L('财富预测', 'Wealth projection')));
  for (let i = 0; i <= 4; i++) {
    const y = yOf((top * i) / 4);
    svg.append(svgEl('line', { x1: M_LEFT, x2: CW - M_RIGHT, y1: y, y2: y, class: i === 0 ? 'axis' : 'grid' }));
    svg.append(svgEl('text', { x: M_LEFT - 6, y: y + 4, class: 'ylab' }, shortAmount((top * i) / 4)));
  }
  const step = Math.max(5, 5 * Math.round(span / 8 / 5));
  for (let a = Math.ceil(first / step) * step; a <= last; a += step) {
    svg.append(svgEl('text', { x: xOf(a), y: CH - M_BOTTOM + 18, class: 'xlab' }, String(a)));
  }
  const area = (lo, hi) => 'M' + bands.map((b) => xOf(num(b.age)) + ',' + yOf(num(b[hi]))).join('L') + 'L' +
    bands.slice().reverse().map((b) => xOf(num(b.age)) + ',' + yOf(num(b[lo]))).join('L') + 'Z';
  const line = (pts) => 'M' + pts.map(([a, v]) => xOf(a) + ',' + yOf(v)).join('L');
  svg.append(svgEl('path', { d: area('p10', 'p90'), class: 'fan90' }));
  svg.append(svgEl('path', { d: area('p25', 'p75'), class: 'fan75' }));
  svg.append(svgEl('path', { d: line(bands.map((b) => [num(b.age), num(b.p50)])), class: 'med' }));
  if (rows.length) svg.append(svgEl('path', { d: line(rows.map((r) => [num(r.age) + 1, num(r.end_real)])), class: 'det' }));
  if (tgt > 0) {
    const y = yOf(tgt);
    svg.append(svgEl('line', { x1: M_LEFT, x2: CW - M_RIGHT, y1: y, y2: y, class: 'target' }));
    svg.append(svgEl('text', { x: CW - M_RIGHT - 2, y: y - 4, class: 'tlab' }, L('目标', 'Target') + ' ' + shortAmount(tgt)));
  }
  const mark = svgEl('line', { x1: M_LEFT, x2: M_LEFT, y1: M_TOP, y2: M_TOP + plotH, class: 'hover' });
  mark.setAttribute('visibility', 'hidden');
  svg.append(mark);
  const hit = svgEl('rect', { x: M_LEFT, y: M_TOP, width: plotW, height: plotH, class: 'hit' });
  svg.append(hit);

  const box = document.createElement('div');
  box.className = 'tip-box';
  box.hidden = true;
  const hide = () => {
    box.hidden = true;
    mark.setAttribute('visibility', 'hidden');
  };
  hit.addEventListener('pointermove', (e) => {
    const r = svg.getBoundingClientRect();
    if (!r.width) return;
    const sx = ((e.clientX - r.left) * CW) / r.width;
    const age = Math.round(first + ((sx - M_LEFT) / plotW) * span);
    const b = bands.find((x) => num(x.age) === age);
    if (!b) return hide();
    const row = rows.find((x) => num(x.age) + 1 === age);
    mark.setAttribute('x1', xOf(age));
    mark.setAttribute('x2', xOf(age));
    mark.setAttribute('visibility', 'visible');
    const lines = [[age + ' ' + L('岁', 'yrs'), null], ['90%:', b.p90], [L('中位数', 'Median'), b.p50], ['10%:', b.p10]];
    if (row) lines.push([L('固定回报', 'Fixed'), row.end_real]);
    box.replaceChildren(...lines.map(([label, v], i) => {
      const d = document.createElement('div');
      if (i === 0) {
        const b0 = document.createElement('b');
        b0.textContent = label;
        d.append(b0);
      } else {
        d.textContent = label + ' ' + cash(v);
      }
      return d;
    }));
    // Right of the marked age, or left of it while the pointer is in the right half; in pixels
    // of the chart box.
    const px = (xOf(age) * r.width) / CW;
    const onRight = sx > M_LEFT + plotW / 2;
    box.classList.toggle('left', onRight);
    box.style.left = onRight ? '' : px + 12 + 'px';
    box.style.right = onRight ? r.width - px + 12 + 'px' : '';
    box.hidden = false;
  });
  hit.addEventListener('pointerleave', hide);
  wrap.append(svg, box);

  const legend = document.createElement('div');
  legend.className = 'legend';
  for (const [cls, text] of [['fan90', L('10%–90% 的情况', '10th–90th percentile')], ['fan75', L('25%–75%', '25th–75th')],
    ['med', L('中位数（蒙特卡洛）', 'Median (Monte Carlo)')], ['det', L('固定回报', 'Fixed return')]]) {
    const item = document.createElement('span');
    item.className = 'item';
    const sw = document.createElement('span');
    sw.className = 'sw ' + cls;
    item.append(sw, document.createTextNode(text));
    legend.append(item);
  }
  wrap.append(legend);
  return wrap;
}

function assumptionsText(A, H) {
  const idx = H.index || {};
  const cashName = H.cash_name || {};
  const fixed = A.alloc === 'fixed';
  const zh = '假设：股票年化 ' + A.return + '%（' + (idx.zh || '') + ' ' + H.first_year + '–2025，' + H.years + ' 年），现金 / 债券按' +
    (cashName.zh || '') + ' ' + A.bond + '%，通胀 ' + A.inflation + '%，股票波动率 ' + A.volatility + '%（历史标准差 ' + H.stock_sd +
    '% × ' + A.vol_mult + '）。股债比例：' + (fixed ? '固定股票 ' + A.stock_pct + '%' : '股票 = ' + A.rule_base + ' − 年龄') +
    '。蒙特卡洛每年随机抽一个历史年份的股票回报。';
  const en = 'Assumptions: stocks ' + A.return + '%/yr (' + (idx.en || '') + ' ' + H.first_year + '–2025, ' + H.years +
    ' years), cash / bonds as ' + (cashName.en || '') + ' ' + A.bond + '%, inflation ' + A.inflation + '%, stock volatility ' +
    A.volatility + '% (historical SD ' + H.stock_sd + '% × ' + A.vol_mult + '). Allocation: ' +
    (fixed ? 'fixed ' + A.stock_pct + '% stocks' : 'stocks = ' + A.rule_base + ' − age') +
    '. Monte Carlo draws a random historical year\'s stock return each year.';
  return say(zh, en);
}

function milestonesCard(r, A) {
  const list = Array.isArray(r.milestones) ? r.milestones : [];
  const rows = list.map((m) => {
    const isTarget = Number(m.amount) === Number(A.target);
    const reached = Number(m.age) < 0 ? L('达不到', 'Not reached') : L(m.age + ' 岁（' + m.year + '）', 'age ' + m.age + ' (' + m.year + ')');
    return '<tr' + (isTarget ? ' class="total"' : '') + '><td class="num">' + esc(cash(m.amount)) +
      (isTarget ? ' <span class="badge">' + esc(L('目标', 'Target')) + '</span>' : '') + '</td><td>' + esc(reached) + '</td></tr>';
  }).join('');
  const broke = Number(r.broke_age) > 0
    ? '<div class="warnbox broke">' + esc(L('按固定回报，钱在 ' + r.broke_age + ' 岁用完。', 'With fixed returns the money runs out at ' + r.broke_age + '.')) + '</div>'
    : '';
  return '<div class="card milestones"><h3>' + esc(L('里程碑（今天的钱）', "Milestones (today's dollars)")) + '</h3>' +
    '<table class="list"><thead><tr><th class="num">' + esc(L('金额', 'Amount')) + '</th><th>' +
    esc(L('固定回报：几岁达到', 'Fixed return: age reached')) + '</th></tr></thead><tbody>' + rows + '</tbody></table>' + broke + '</div>';
}

function yearsCard(rows) {
  const heads = [['年份', 'Year'], ['年龄', 'Age'], ['股票', 'Stocks'], ['回报', 'Return'], ['投入', 'In'], ['取出', 'Out'],
    ['年底（名义）', 'Year-end (nominal)'], ['今天的钱', "Today's $"]];
  const body = rows.map((x) => '<tr><td>' + esc(x.year) + '</td><td class="num">' + esc(x.age) + '</td><td class="num">' +
    esc(x.stock_pct) + '%</td><td class="num">' + esc(x.return) + '%</td><td class="num">' + esc(cash(x.contrib)) +
    '</td><td class="num">' + esc(cash(x.withdraw)) + '</td><td class="num">' + esc(cash(x.end)) + '</td><td class="num">' +
    esc(cash(x.end_real)) + '</td></tr>').join('');
  return '<details class="card years"><summary><b>' + esc(L('逐年明细（固定回报）', 'Year by year (fixed return)')) + '</b></summary>' +
    '<table class="list"><thead><tr>' + heads.map(([zh, en], i) => '<th' + (i ? ' class="num"' : '') + '>' + esc(L(zh, en)) + '</th>').join('') +
    '</tr></thead><tbody>' + body + '</tbody></table></details>';
}

// The simulation's figures in the Monte Carlo box and the chart area.
function showSimulation(view, r, M) {
  const A = r.assumptions || {};
  const box = view.querySelector('.kpi.mc');
  const area = view.querySelector('.chartarea');
  if (!box || !area) return;
  if (!M || M.error || !Array.isArray(M.bands) || !M.bands.length) {
    box.querySelector('.kpi-v').textContent = '—';
    area.replaceChildren();
    const p = document.createElement('p');
    p.className = 'muted';
    p.textContent = L('这个市场没有可用的历史数据，无法模拟。', 'This market has no usable history to simulate.');
    area.append(p);
    return;
  }
  const rate = Number(M.success_rate) || 0;
  box.outerHTML = figure(L('钱够用到 ' + A.end_age + ' 岁的概率', 'Money lasts to ' + A.end_age), M.success_rate + '%',
    rate >= 85 ? 'good' : rate >= 70 ? '' : 'bad',
    L(A.retire_age + ' 岁前达到目标的概率 ' + M.target_by_retire + '%', 'Reach target by ' + A.retire_age + ': ' + M.target_by_retire + '%'), 'mc');
  const g = M.cagr || {};
  const med = Number(M.median_target_age);
  // A number stands apart from the Chinese text around it; words do not.
  const reach = med > 0 ? [' ' + med + ' 岁达到目标', 'reaches the target at ' + med] : ['达不到目标', 'does not reach the target'];
  const note = document.createElement('p');
  note.className = 'muted small mcnote';
  note.textContent = L('中位数情况下' + reach[0] + '；组合年化回报 10%–90% 区间 ' + g.p10 + '%–' + g.p90 + '%（中位数 ' + g.p50 + '%）。',
    'Median case ' + reach[1] + '; portfolio annual return 10th–90th percentile ' + g.p10 + '%–' + g.p90 + '% (median ' + g.p50 + '%).');
  area.replaceChildren(fanChart(M.bands, Array.isArray(r.rows) ? r.rows : [], A.target), note);
}

// The stored plan as the form shows it: defaults filled, empty amounts and ages left blank.
function formValue(r) {
  const A = r.assumptions || {};
  const v = structuredClone(r.plan || {});
  if (!v.market) v.market = A.market || '';
  if (!v.alloc) v.alloc = 'rule';
  if (!Number(v.rule_base)) v.rule_base = 120;
  for (const k of ['birth_year', 'retire_age', 'end_age', 'ss_age', 'sims']) if (!Number(v[k])) v[k] = '';
  if (v.start === null || v.start === undefined) v.start = '';
  if (v.contrib === null || v.contrib === undefined) v.contrib = '';
  return v;
}

function planFields(r) {
  const A = r.assumptions || {};
  const H = r.history || {};
  const markets = Array.isArray(r.markets) ? r.markets : [];
  const chosen = markets.find((m) => m.key === A.market);
  const infl = chosen ? chosen.inflation : A.inflation;
  const vol = chosen ? chosen.vol_mult : A.vol_mult;
  const idx = H.index || {};
  const cashName = H.cash_name || {};
  const pension = H.pension_label || {};
  const fields = [];
  if (markets.length > 1) {
    fields.push({
      k: 'market', type: 'select', label: ['股票指数', 'Stock index'],
      options: markets.map((m) => [m.key, (m.index?.zh || m.key) + '（' + m.first_year + '–2025，年化 ' + m.stock_cagr + '%）',
        (m.index?.en || m.key) + ' (' + m.first_year + '–2025, ' + m.stock_cagr + '%/yr)']),
    });
  }
  fields.push(
    { k: 'birth_year', type: 'number', label: ['出生年份（留空用家庭成员资料）', 'Birth year (blank = household)'] },
    { k: 'retire_age', type: 'number', label: ['计划退休年龄', 'Retirement age'] },
    { k: 'end_age', type: 'number', label: ['规划到几岁', 'Plan to age'] },
    { k: 'start', type: 'money', label: Number(A.start_stocks)
      ? ['现在可投资资产（留空 = 账本和股票页 ' + cash(A.start_auto) + '，其中持股市值 ' + cash(A.start_stocks) + '）',
        'Investable now (blank = books and Stocks page ' + cash(A.start_auto) + ', holdings ' + cash(A.start_stocks) + ')']
      : ['现在可投资资产（留空 = 账本自动 ' + cash(A.start_auto) + '）', 'Investable now (blank = books ' + cash(A.start_auto) + ')'] },
    { k: 'contrib', type: 'money', label: ['每年新投入（留空 = 退休账户供款 ' + cash(A.contrib_auto) + '）', 'Saving per year (blank = plan contributions ' + cash(A.contrib_auto) + ')'] },
    { k: 'contrib_growth', type: 'number', label: ['投入每年增长 %（留空 = 通胀）', 'Saving growth %/yr (blank = inflation)'] },
    { k: 'spend', type: 'money', label: ['退休后每年花费（今天的钱）', "Retirement spending per year (today's $)"] },
    { k: 'ss', type: 'money', label: [(pension.zh || '') + '等每年收入（今天的钱）', (pension.en || '') + " etc. per year (today's money)"] },
    { k: 'ss_age', type: 'number', label: ['几岁开始领', 'Starting age'] },
    { k: 'target', type: 'money', label: ['财富目标（今天的钱）', "Wealth target (today's $)"] },
    { k: 'alloc', type: 'select', label: ['股债比例', 'Allocation'], options: [['rule', '按年龄自动调整', 'Adjust with age'], ['fixed', '固定比例', 'Fixed']] },
    {
      k: 'rule_base', type: 'select', num: true, show: (v) => v.alloc !== 'fixed',
      label: ['股票 % = 这个数 − 年龄（120 积极 / 110 / 100 保守）', 'Stocks % = this − age (120 growth / 110 / 100 conservative)'],
      options: [[120, '120', '120'], [110, '110', '110'], [100, '100', '100']],
    },
    { k: 'stock_pct', type: 'number', label: ['股票 %', 'Stocks %'], show: (v) => v.alloc === 'fixed' },
    { k: 'return', type: 'number', label: ['股票年化回报 %（默认 ' + (idx.zh || '') + ' ' + H.stock_cagr + '）', 'Stock return % (default ' + (idx.en || '') + ' ' + H.stock_cagr + ')'] },
    { k: 'bond', type: 'number', label: ['现金 / 债券回报 %（默认' + (cashName.zh || '') + ' ' + H.tbill_cagr + '）', 'Cash / bond return % (default ' + (cashName.en || '') + ' ' + H.tbill_cagr + ')'] },
    { k: 'inflation', type: 'number', label: ['通胀 %（默认 ' + infl + '）', 'Inflation % (default ' + infl + ')'] },
    { k: 'vol_mult', type: 'number', label: ['波动率倍数（默认 ' + vol + '）', 'Volatility multiplier (default ' + vol + ')'] },
    { k: 'sims', type: 'number', label: ['模拟次数', 'Simulations'] },
  );
  return fields;
}

// What the form sends: an empty or zero rate is no rate (the default applies), and so is a blank
// or zero starting amount or yearly saving.
function planBody(v) {
  const out = { ...v };
  for (const k of ['return', 'bond', 'inflation', 'vol_mult', 'contrib_growth']) {
    if (out[k] === '' || out[k] === null || Number(out[k]) === 0) out[k] = null;
  }
  for (const k of ['start', 'contrib']) {
    if (out[k] === '' || out[k] === null || Number(out[k]) === 0) out[k] = null;
  }
  return out;
}

function openPlanForm(r, redraw) {
  formModal(L('计划和假设', 'Plan & assumptions'), planFields(r), formValue(r), async (v) => {
    await rec.put('wealthplan', 'main', planBody(v));
    await redraw();
  });
}

async function planPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const r = await rec.calc('wealth_plan');
  const A = r?.assumptions || {};
  const H = r?.history || {};
  const rows = Array.isArray(r?.rows) ? r.rows : [];
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('财富养成计划', 'Wealth-building plan')) + '</h2><span class="spacer"></span>' +
    '<button type="button" class="btn primary editplan">' + esc(L('修改计划和假设', 'Edit plan & assumptions')) + '</button></div>' +
    (A.need_birth_year ? '<div class="warnbox needage">' + esc(L('还不知道你的年龄：请在「家庭成员」填本人生日，或在计划里填出生年份（现在按 40 岁估算）。',
      'Your age is unknown: add your birth date on the household page or the birth year in the plan (assuming 40 for now).')) + '</div>' : '') +
    '<div class="kpis">' +
    figure(L('现在可投资资产', 'Investable now'), cash(A.start), '',
      Number(A.start) === Number(A.start_auto)
        ? (Number(A.start_stocks) ? L('账本加股票页持股（按现价）', 'books and Stocks page holdings at their prices') : L('按账本自动计算', 'from your books'))
        : L('手动填写', 'entered')) +
    figure(L('每年新投入', 'Saving per year'), cash(A.contrib), '', L('每年增长 ' + A.contrib_growth + '%', 'growing ' + A.contrib_growth + '%/yr')) +
    figure(L(A.retire_age + ' 岁退休时（今天的钱）', 'At ' + A.retire_age + " (today's $)"), cash(r.at_retire_real), 'good',
      L('按 4% 每年可花约 ' + cash(r.safe_spend), '4% rule ≈ ' + cash(r.safe_spend) + '/yr')) +
    figure(L('蒙特卡洛', 'Monte Carlo'), '…', '', '', 'mc') + '</div>' +
    '<div class="card projection"><h3>' + esc(L('财富预测（今天的钱）', "Projection (today's dollars)")) + '</h3>' +
    '<div class="chartarea"><p class="muted">' + esc(L('正在模拟 ' + A.sims + ' 种情况…', 'Running ' + A.sims + ' simulations…')) + '</p></div>' +
    '<p class="muted small assumptions">' + esc(assumptionsText(A, H)) + ' ' + esc(sayBi(H.note)) + '<br>' +
    esc(L('数据来源：', 'Sources: ')) + esc(H.source) + '</p></div>' +
    milestonesCard(r, A) + yearsCard(rows) +
    '<p class="muted small">' + esc(L('这是根据历史数据和你的假设做的模拟，不保证未来结果，也不是投资建议。',
      'Simulations based on history and your assumptions; no guarantee of future results and not investment advice.')) + '</p>';
  view.querySelector('.editplan').addEventListener('click', () => openPlanForm(r, redraw));
  // The simulation takes a while: the page shows first and the figures fill in when it answers.
  rec.calc('wealth_mc').then((M) => showSimulation(view, r, M), (err) => {
    if (err?.status === 401) return;
    showSimulation(view, r, null);
    toast(err?.message || String(err), true);
  });
}

// ---- the health page ----

const CHECK_LOOK = {
  good: ['✔', '良好', 'Good', 'badge good'],
  ok: ['●', '可以更好', 'Could improve', 'badge'],
  warn: ['▲', '需要注意', 'Attention', 'badge'],
  info: ['i', '待补充', 'Needs data', 'badge'],
};

function checkRow(c) {
  const status = Object.hasOwn(CHECK_LOOK, c?.status) ? c.status : 'info';
  const [icon, zh, en, badge] = CHECK_LOOK[status];
  return '<div class="check ' + status + '" data-key="' + esc(c?.key) + '"><span class="icon" aria-hidden="true">' + icon + '</span>' +
    '<div class="body"><div><b>' + esc(sayBi(c?.title)) + '</b> <span class="muted value">' + esc(c?.value) + '</span></div>' +
    '<div class="small advice">' + esc(sayBi(c?.advice)) + '</div></div><span class="' + badge + '">' + esc(L(zh, en)) + '</span></div>';
}

async function healthPage() {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const h = await rec.calc('wealth_health');
  const score = Number(h?.score) || 0;
  const checks = Array.isArray(h?.checks) ? h.checks : [];
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('财富体检', 'Wealth health check')) + '</h2></div>' +
    '<div class="kpis">' +
    figure(L('综合评分', 'Overall score'), String(score), score >= 75 ? 'good' : score >= 50 ? '' : 'bad', '', 'score') +
    figure(L('净资产', 'Net worth'), cash(h?.net_worth)) +
    figure(L('最近 12 个月收入', 'Income, last 12 months'), cash(h?.income_12m)) +
    figure(L('最近 12 个月支出', 'Spending, last 12 months'), cash(h?.spend_12m)) + '</div>' +
    '<div class="card checklist">' + checks.map(checkRow).join('') + '</div>' +
    '<p class="muted small">' + esc(sayBi(h?.note)) + ' <a href="#/wealth">' + esc(L('打开财富养成计划 →', 'Open the wealth plan →')) + '</a></p>';
}

export const pages = [
  { key: 'wealth', label: ['财富养成计划', 'Wealth plan'], types: ['personal'], render: planPage },
  { key: 'health', label: ['财富体检', 'Wealth check-up'], types: ['personal'], render: healthPage },
  { key: 'taxdata', label: ['年度税务数据', 'Tax data'], types: ALL_TYPES, countries: ['US'], render: taxdataPage },
];
