// The tax numbers page: the federal figures of the tax tables for a year beside the year before,
// the facts the program uses for one state, or the benefit and credit thresholds, each with its
// source, narrowed by a search box. Read-only; the update lives on the tax-data page.
import { L, esc, api, usd } from '../core/util.js';
import { STATES } from '../core/crud.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';

const ALL_TYPES = ['personal', 'sole_prop', 'smllc', 'mmllc', 'nonprofit'];

const STATUS = {
  single: ['单身', 'Single'],
  mfj: ['夫妻合报', 'Married jointly'],
  mfs: ['夫妻分报', 'Married separately'],
  hoh: ['户主', 'Head of household'],
  qss: ['丧偶', 'Surviving spouse'],
  mfj_spouse: ['合报（只有配偶有公司计划）', 'Joint (only spouse covered)'],
};

function statusLabel(k) {
  const s = STATUS[k];
  return s ? L(s[0], s[1]) : String(k);
}

// Path → [Chinese label, English label, format].
const FIGURES = {
  'standard.std': ['标准扣除', 'Standard deduction', 'usd'],
  'standard.add_unmarried': ['65 岁以上 / 盲人额外标准扣除（未婚）', 'Extra standard deduction 65+/blind (unmarried)', 'usd'],
  'standard.add_married': ['65 岁以上 / 盲人额外标准扣除（已婚，每人）', 'Extra standard deduction 65+/blind (married, each)', 'usd'],
  'standard.salt_cap': ['SALT 州税和房产税扣除上限', 'SALT deduction cap', 'usd'],
  'standard.salt_thr': ['SALT 上限开始减少的收入', 'SALT cap phase-down starts at MAGI', 'usd'],
  'limits.ira': ['IRA 每年存入上限', 'IRA contribution limit', 'usd'],
  'limits.ira_catch': ['IRA 50 岁以上追加', 'IRA catch-up (50+)', 'usd'],
  'limits.k401': ['401(k) / 403(b) 员工存入上限', '401(k) / 403(b) employee limit', 'usd'],
  'limits.k401_catch': ['401(k) 50 岁以上追加', '401(k) catch-up (50+)', 'usd'],
  'limits.k401_6063': ['401(k) 60–63 岁加大追加', '401(k) super catch-up (60–63)', 'usd'],
  'limits.hsa_self': ['HSA 上限（个人）', 'HSA limit (self-only)', 'usd'],
  'limits.hsa_family': ['HSA 上限（家庭）', 'HSA limit (family)', 'usd'],
  'limits.hsa_catch': ['HSA 55 岁以上追加', 'HSA catch-up (55+)', 'usd'],
  'limits.ira_po': ['传统 IRA 可抵税的收入范围（有公司计划）', 'Traditional IRA deduction phase-out (covered by plan)', 'usd'],
  'limits.roth_po': ['Roth IRA 存入的收入范围', 'Roth IRA contribution phase-out', 'usd'],
  'limits.savers': ['退休储蓄抵免收入上限', "Saver's Credit income limit", 'usd'],
  'limits.savers_50': ['退休储蓄抵免 50% 档的收入上限', "Saver's Credit: 50% rate up to", 'usd'],
  'limits.savers_20': ['退休储蓄抵免 20% 档的收入上限', "Saver's Credit: 20% rate up to", 'usd'],
  'payroll.ss_rate': ['社安税率（员工）', 'Social Security rate (employee)', 'rate'],
  'payroll.ss_base': ['社安税工资上限', 'Social Security wage base', 'usd'],
  'payroll.medicare': ['Medicare 税率（员工）', 'Medicare rate (employee)', 'rate'],
  'payroll.addl_medicare': ['附加 Medicare 税率', 'Additional Medicare rate', 'rate'],
  'payroll.addl_threshold': ['附加 Medicare 税起点（单身）', 'Additional Medicare threshold (single)', 'usd'],
  'payroll.futa': ['联邦失业税实际税率', 'FUTA effective rate', 'rate'],
  'payroll.futa_base': ['联邦失业税工资上限', 'FUTA wage base', 'usd'],
  'payroll.k415': ['退休计划每人总上限（415(c)）', 'Annual additions limit (415(c))', 'usd'],
  'payroll.nec_threshold': ['开 1099-NEC / MISC 的门槛', '1099-NEC / MISC threshold', 'usd'],
  'payroll.wh_std': ['预扣税表按的标准扣除（Pub 15-T）', 'Standard deduction in the withholding tables (Pub 15-T)', 'usd'],
  'payroll.supp_rate': ['补充工资（奖金等）联邦固定预扣率', 'Supplemental wages: flat federal withholding rate', 'rate'],
  'payroll.supp_top_rate': ['补充工资超过上限部分的预扣率', 'Supplemental wages above the threshold: mandatory rate', 'rate'],
  'payroll.supp_top_over': ['补充工资强制最高预扣率的年度门槛', 'Supplemental wages: threshold of the mandatory rate', 'usd'],
  'business.sec179_limit': ['第 179 条扣除上限', 'Section 179 limit', 'usd'],
  'business.sec179_phaseout': ['第 179 条开始减少的设备总额', 'Section 179 phase-out threshold', 'usd'],
  'business.sec179_suv': ['第 179 条 SUV 上限', 'Section 179 SUV limit', 'usd'],
  'business.bonus_pct': ['Bonus 折旧比例', 'Bonus depreciation', 'pct'],
  'business.auto_dep_bonus': ['汽车第一年折旧上限（含 bonus）', 'First-year auto depreciation cap (with bonus)', 'usd'],
  'business.auto_dep_nobonus': ['汽车第一年折旧上限（不含 bonus）', 'First-year auto depreciation cap (no bonus)', 'usd'],
  'business.auto_dep_year2': ['汽车第二年折旧上限', 'Second-year auto depreciation cap', 'usd'],
  'business.auto_dep_year3': ['汽车第三年折旧上限', 'Third-year auto depreciation cap', 'usd'],
  'business.auto_dep_later': ['汽车第四年起每年折旧上限', 'Auto depreciation cap, each later year', 'usd'],
  'business.de_minimis': ['小额资产直接费用化（每张发票）', 'De minimis safe harbor (per invoice)', 'usd'],
  'business.gift_per_recipient': ['客户礼品每人每年', 'Business gifts per recipient', 'usd'],
  'business.meals_pct': ['业务餐费可扣比例', 'Business meals deductible', 'pct'],
  'business.startup_costs': ['开办费当年可扣', 'Start-up costs deductible in year 1', 'usd'],
  'business.sep_limit': ['SEP-IRA 上限', 'SEP-IRA limit', 'usd'],
  'business.edu_assistance': ['雇主教育补助免税上限', 'Employer educational assistance', 'usd'],
  'mileage.business': ['营业里程（美分 / 英里）', 'Business mileage (¢/mile)', 'cents'],
  'mileage.medical': ['医疗 / 搬家里程', 'Medical / moving mileage', 'cents'],
  'mileage.charity': ['慈善里程', 'Charity mileage', 'cents'],
  brackets: ['联邦税率表：各档上限', 'Federal brackets: top of each bracket', 'usd'],
};

const FEDERAL = ['standard', 'limits', 'payroll', 'business', 'mileage', 'brackets'];
const BRACKET_RATES = [10, 12, 22, 24, 32, 35];
const SMI_FACTORS = [0.52, 0.68, 0.84, 1, 1.16, 1.32];

// A fraction as percent with at most two decimals: 0.062 → 6.2%, 0.0145 → 1.45%.
function rateText(v) {
  return (v * 100).toFixed(2).replace(/\.?0+$/, '') + '%';
}

function oneText(v, format) {
  if (v === null || v === undefined) return '—';
  if (typeof v !== 'number') return typeof v === 'object' ? JSON.stringify(v) : String(v);
  switch (format) {
    case 'usd': return usd(v);
    case 'rate': return rateText(v);
    case 'pct': return v + '%';
    case 'cents': return v + '¢';
    default: return String(v);
  }
}

// A list of values (a range) shows them joined by " – ".
function valueText(v, format) {
  if (Array.isArray(v)) return v.map((x) => oneText(x, format)).join(' – ');
  return oneText(v, format);
}

// The search form of a text: lower case, without parentheses and white space.
function searchForm(s) {
  return String(s ?? '').toLowerCase().replace(/[()\s]/g, '');
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The section's value for the year: that year's entry, else the greatest listed year before it,
// else the earliest listed year (then carried).
function pickYear(section, year) {
  const values = isObject(section?.values) ? section.values : {};
  if (Object.hasOwn(values, String(year))) return { value: values[String(year)], carried: false };
  const years = Object.keys(values).filter((k) => /^\d+$/.test(k)).map(Number).sort((a, b) => a - b);
  if (!years.length) return { value: undefined, carried: false };
  const before = years.filter((y) => y < year);
  const pick = before.length ? before[before.length - 1] : years[0];
  return { value: values[String(pick)], carried: true };
}

// Rows of one section value: {path, sub (shown), subKey (for matching the year before), value}.
function flatten(section, value) {
  const rows = [];
  if (section === 'mileage') {
    for (const p of Array.isArray(value) ? value : []) {
      if (!isObject(p)) continue;
      for (const k of ['business', 'medical', 'charity']) {
        rows.push({ path: 'mileage.' + k, sub: L(p.from + ' 起', 'from ' + p.from), subKey: String(p.from), value: p[k] });
      }
    }
    return rows;
  }
  if (section === 'brackets') {
    for (const [st, limits] of Object.entries(isObject(value) ? value : {})) {
      (Array.isArray(limits) ? limits : []).forEach((v, i) => {
        if (i >= BRACKET_RATES.length) return;
        rows.push({ path: 'brackets', sub: statusLabel(st) + ' · ' + BRACKET_RATES[i] + '%', subKey: st + '|' + i, value: v });
      });
    }
    return rows;
  }
  for (const [k, v] of Object.entries(isObject(value) ? value : {})) {
    const path = section + '.' + k;
    if (isObject(v)) {
      for (const [st, sv] of Object.entries(v)) rows.push({ path, sub: statusLabel(st), subKey: st, value: sv });
    } else {
      rows.push({ path, sub: '', subKey: '', value: v });
    }
  }
  return rows;
}

function changeText(v, before) {
  if (typeof v !== 'number' || typeof before !== 'number' || before === 0) return '';
  const c = (v / before - 1) * 100;
  if (!Number.isFinite(c) || Math.abs(c) < 0.05) return '';
  return (c > 0 ? '+' : '') + c.toFixed(1) + '%';
}

function federalTable(d, year) {
  const us = d?.data?.us || {};
  const sections = Array.isArray(d?.sections) ? d.sections : [];
  const head = '<tr><th>' + esc(L('项目', 'Item')) + '</th><th class="num">' + year + '</th><th class="num">' + (year - 1) +
    '</th><th class="num">' + esc(L('变化', 'Change')) + '</th><th>' + esc(L('来源', 'Source')) + '</th></tr>';
  const body = [];
  for (const section of FEDERAL) {
    const sec = us[section];
    const cur = pickYear(sec, year);
    const prevValues = isObject(sec?.values) ? sec.values : {};
    const prev = new Map(flatten(section, prevValues[String(year - 1)]).map((r) => [r.path + '|' + r.subKey, r.value]));
    const source = sections.find((s) => s.key === section)?.source ?? sec?.source ?? '';
    for (const r of flatten(section, cur.value)) {
      const fig = FIGURES[r.path];
      const format = fig ? fig[2] : '';
      const label = fig ? L(fig[0], fig[1]) : r.path;
      const before = prev.get(r.path + '|' + r.subKey);
      const search = [fig ? fig[0] : r.path, fig ? fig[1] : r.path, r.sub, r.path].join(' ');
      body.push('<tr data-s="' + esc(searchForm(search)) + '"><td><b>' + esc(label) + '</b>' +
        (r.sub ? '<div class="small muted">' + esc(r.sub) + '</div>' : '') +
        (cur.carried ? ' <span class="badge carried">' + esc(L('沿用', 'carried')) + '</span>' : '') +
        '</td><td class="num">' + esc(valueText(r.value, format)) + '</td><td class="num muted">' +
        (before === undefined ? '' : esc(valueText(before, format))) + '</td><td class="num">' + esc(changeText(r.value, before)) +
        '</td><td class="small">' + esc(source) + '</td></tr>');
    }
  }
  return { head, body };
}

function plainRow(label, value, source) {
  return '<tr data-s="' + esc(searchForm(label + ' ' + value)) + '"><td>' + esc(label) + '</td><td class="num">' + esc(value) +
    '</td><td class="small">' + esc(source ?? '') + '</td></tr>';
}

const plainHead = () => '<tr><th>' + esc(L('项目', 'Item')) + '</th><th class="num">' + esc(L('数字', 'Value')) + '</th><th>' +
  esc(L('来源', 'Source')) + '</th></tr>';

// The last listed entry of a section (by key in text order).
function lastEntry(sec) {
  const values = isObject(sec?.values) ? sec.values : {};
  const keys = Object.keys(values).sort();
  return keys.length ? values[keys[keys.length - 1]] : undefined;
}

const num = (v) => (typeof v === 'number' ? v : Number(v) || 0);

function stateTable(d, b, st) {
  const us = d?.data?.us || {};
  const ben = b?.data || {};
  const rows = [];
  const noIncome = Array.isArray(us.no_income_tax) ? us.no_income_tax : [];
  rows.push(plainRow(L('有没有州个人所得税', 'State income tax'), noIncome.includes(st) ? L('没有', 'None') : L('有', 'Yes'), ''));
  const rate = us.state_rate?.values?.[st];
  if (rate !== undefined && rate !== null) {
    rows.push(plainRow(L('大致边际税率（估算用）', 'Typical marginal rate (estimates)'), rate + '%', us.state_rate.source));
  }
  const rule = us.state_529?.values?.[st];
  if (Array.isArray(rule)) {
    rows.push(plainRow(L('529 州税抵扣', '529 state tax benefit'), rule.filter((x) => x !== null && x !== undefined).join(' · '),
      us.state_529.source));
  }
  if (Array.isArray(us.community_property) && us.community_property.includes(st)) {
    rows.push(plainRow(L('夫妻共同财产州', 'Community-property state'), L('是', 'Yes'), ''));
  }
  if (st === 'NY') {
    const ny = us.ny_payroll?.values?.[String(new Date().getFullYear())] ?? lastEntry(us.ny_payroll);
    if (isObject(ny)) {
      const src = us.ny_payroll.source;
      const pcts = (list, digits) => (Array.isArray(list) ? list : []).map((r) => (num(r) * 100).toFixed(digits) + '%').join(' · ');
      rows.push(plainRow(L('纽约州标准扣除（单身 / 合报）', 'NY standard deduction (single / joint)'),
        usd(num(ny.std_single)) + ' / ' + usd(num(ny.std_married)), src));
      rows.push(plainRow(L('纽约州税率', 'NY tax rates'), pcts(ny.rates, 2), src));
      rows.push(plainRow(L('纽约市税率', 'NYC tax rates'), pcts(ny.nyc_rates, 3), src));
      if (isObject(ny.wh_allowance)) {
        rows.push(plainRow(L('纽约州预扣：扣除额（单身 / 已婚）· 每个免税额', 'NY withholding: deduction allowance (single / married) · each exemption'),
          usd(num(ny.wh_allowance.single)) + ' / ' + usd(num(ny.wh_allowance.married)) + ' · ' + usd(num(ny.wh_exemption)), src));
        rows.push(plainRow(L('纽约州补充工资预扣率（纽约市）', 'NY supplemental withholding rate (NYC)'),
          (num(ny.wh_supp_rate) * 100).toFixed(2) + '% (' + (num(ny.nyc_supp_rate) * 100).toFixed(2) + '%)', src));
      }
      rows.push(plainRow(L('带薪家事假（PFL）费率 / 上限', 'Paid Family Leave rate / cap'),
        (num(ny.pfl_rate) * 100).toFixed(3) + '% / ' + usd(num(ny.pfl_max)), src));
    }
  }
  if (st === 'FL') {
    const fl = lastEntry(us.fl_payroll);
    if (isObject(fl)) {
      rows.push(plainRow(L('佛州失业税（新雇主）/ 工资上限', 'FL reemployment tax (new employer) / wage base'),
        (num(fl.rt_rate_default) * 100).toFixed(1) + '% / ' + usd(num(fl.rt_base)), us.fl_payroll.source));
    }
  }
  const smi = isObject(ben.smi60) ? ben.smi60[st] : undefined;
  if (isObject(smi)) {
    rows.push(plainRow(L('能源补助（LIHEAP）收入上限：60% 州中位收入，1–6 口人', 'Energy assistance (LIHEAP) limit: 60% SMI, 1–6 people'),
      SMI_FACTORS.map((f) => usd(Math.round(num(smi.four) * f))).join(' · '), (smi.source ?? '') + ' · ' + (smi.period ?? '')));
  }
  for (const p of Array.isArray(ben.programs) ? ben.programs : []) {
    const scope = String(p?.scope ?? '');
    if (scope === 'US' || !scope.split(',').map((s) => s.trim()).includes(st)) continue;
    let value = '';
    if (p.pct) value = L(p.pct + '% 贫困线', p.pct + '% FPL');
    else if (isObject(p.pct_state) && p.pct_state[st] !== undefined) {
      value = L('联邦 EITC 的 ' + p.pct_state[st] + '%', p.pct_state[st] + '% of federal EITC');
    }
    rows.push(plainRow(L(p.zh || p.en || p.id, p.en || p.zh || p.id), value, p.source));
  }
  return { head: plainHead(), body: rows };
}

function benefitsTable(b) {
  const ben = b?.data || {};
  const fpl = ben.fpl || {};
  const eitc = ben.eitc || {};
  const ctc = ben.ctc || {};
  const at = (list, i) => (Array.isArray(list) ? list[i] : undefined);
  const money = (v) => (v === undefined || v === null ? '—' : usd(v));
  const rows = [];
  (Array.isArray(fpl.base) ? fpl.base : []).forEach((v, i) => {
    rows.push(plainRow(L('贫困线：' + (i + 1) + ' 口人', 'Poverty guideline: ' + (i + 1) + ' people'), money(v), fpl.source));
  });
  rows.push(plainRow(L('贫困线：每多 1 人', 'Poverty guideline: each extra person'), money(fpl.add), fpl.source));
  ['0', '1', '2', '3+'].forEach((n, i) => {
    const kids = n === '1' ? '1 child' : n + ' children';
    rows.push(plainRow(L('EITC 最多（' + n + ' 个孩子）', 'EITC maximum (' + kids + ')'), money(at(eitc.max, i)), eitc.source));
    rows.push(plainRow(L('EITC 收入上限（' + n + ' 个孩子，单身 / 合报）', 'EITC income limit (' + kids + ', single / joint)'),
      money(at(eitc.end_single, i)) + ' / ' + money(at(eitc.end_mfj, i)), eitc.source));
  });
  if (eitc.invest_max) rows.push(plainRow(L('EITC 投资收入上限', 'EITC investment income limit'), money(eitc.invest_max), eitc.source));
  rows.push(plainRow(L('子女税收抵免（每个孩子 / 可退还）', 'Child Tax Credit (per child / refundable)'),
    money(ctc.per_child) + ' / ' + money(ctc.refundable), ctc.source));
  rows.push(plainRow(L('子女抵免开始减少（单身 / 合报）', 'CTC phase-out starts (single / joint)'),
    money(ctc.po_single) + ' / ' + money(ctc.po_mfj), ctc.source));
  for (const p of Array.isArray(ben.programs) ? ben.programs : []) {
    if (p?.scope !== 'US' || !p.pct) continue;
    rows.push(plainRow(L(p.zh || p.en || p.id, p.en || p.zh || p.id), L(p.pct + '% 贫困线', p.pct + '% FPL'), p.source));
  }
  return { head: plainHead(), body: rows };
}

function addressYear() {
  const y = Number(hashQuery().get('year'));
  return Number.isInteger(y) && y >= 1900 && y <= 2200 ? y : new Date().getFullYear();
}

function addressScope() {
  const s = hashQuery().get('scope') || 'US';
  return s === 'US' || s === 'BEN' || STATES.includes(s) ? s : 'US';
}

async function taxnumPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const year = addressYear();
  const scope = addressScope();
  const [d, b] = await Promise.all([api('/api/taxdata'), api('/api/benefits')]);
  const cur = new Date().getFullYear();
  const years = [...new Set([cur + 1, cur, cur - 1, year])].sort((x, y) => y - x);
  const scopes = [['US', L('联邦', 'Federal')], ['BEN', L('补助和抵免门槛', 'Benefit & credit limits')], ...STATES.map((s) => [s, s])];
  let table;
  if (scope === 'US') table = federalTable(d, year);
  else if (scope === 'BEN') table = benefitsTable(b);
  else table = stateTable(d, b, scope);
  view.innerHTML = '<div class="toolbar taxnum-bar"><h2>📊 ' + esc(L('税务数字一览', 'Tax numbers at a glance')) + '</h2><span class="spacer"></span>' +
    '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="year" data-nosearch>' +
    years.map((y) => '<option value="' + y + '"' + (y === year ? ' selected' : '') + '>' + y + '</option>').join('') + '</select></label>' +
    '<label class="fld"><span class="sr">' + esc(L('范围', 'Scope')) + '</span><select name="scope">' +
    scopes.map(([v, t]) => '<option value="' + esc(v) + '"' + (v === scope ? ' selected' : '') + '>' + esc(t) + '</option>').join('') +
    '</select></label><label class="fld"><span class="sr">' + esc(L('搜索', 'Search')) + '</span><input type="text" name="q" placeholder="' +
    esc(L('搜索，例如 HSA、401k、里程', 'Search, e.g. HSA, 401k, mileage')) + '"></label></div>' +
    '<p class="muted small">' + esc(L('税务数字更新于 {0}，补助数字更新于 {1}。每个数字都注明来源；标「沿用」的是还没公布的年份，暂用最近一年的数字。',
      'Tax figures updated {0}, benefit figures updated {1}. Every figure cites its source; "carried" marks a year not yet published, for which the latest year is used.',
      d?.updated, b?.updated)) + ' <a href="#/taxdata">' + esc(L('更新数字', 'Update figures')) + ' →</a></p>' +
    '<div class="card"><table class="list taxnum"><thead>' + table.head + '</thead><tbody>' + table.body.join('') + '</tbody></table></div>';
  const go = () => goTo(hashFor('taxnum', { year: view.querySelector('select[name=year]').value, scope: view.querySelector('select[name=scope]').value }), redraw);
  view.querySelector('select[name=year]').addEventListener('change', go);
  view.querySelector('select[name=scope]').addEventListener('change', go);
  view.querySelector('input[name=q]').addEventListener('input', (e) => {
    const q = searchForm(e.target.value);
    for (const tr of view.querySelectorAll('table.taxnum tbody tr')) tr.hidden = q !== '' && !tr.dataset.s.includes(q);
  });
}

export const pages = [
  { key: 'taxnum', label: ['税务数字一览', 'Tax numbers'], types: ALL_TYPES, countries: ['US'], after: 'taxdata', render: taxnumPage },
];
