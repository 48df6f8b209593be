// The tax package page: every number a book needs for its return of one year, gathered from the
// calculations of the modules, each with the place where it goes in a filing program or on the
// form, to print or to export as a spreadsheet. The calculations keep their cents, as the program's
// other pages show them; a row that goes on a line of a return is rounded here to whole dollars, as
// the filer rounds (see whole), and the other rows keep their cents. Names from the books (members,
// vendors, loans, labels) reach the page only through esc.
import { S, L, pk, esc, usd, usdWhole, toast, lineLabel } from '../core/util.js';
import { rec } from '../core/crud.js';
import { exportRows } from '../core/verify.js';
import { extras } from '../core/extras.js';
import { hashFor, goTo } from '../core/addr.js';
import { pageYear, yearSelect } from './tax.js';

// Whole dollars as the instructions of the IRS forms round them: under 50 cents dropped, 50 to 99
// cents up to the next dollar, a loss by its size. A line that adds several amounts is given its
// total with the cents, so only the total is rounded, as the instructions say; it can differ by $1
// from the sum of its rounded parts.
function whole(v) {
  const c = Math.round(Math.abs(Number(v) || 0) * 100);
  const d = Math.floor((c + 50) / 100);
  return (Number(v) < 0 ? -d : d) + 0;
}

// A row: item and where in the current language, the amount (none for a row that has no amount),
// an optional detail and the keep flag. The amount of a row on a line of a return is in whole
// dollars; an exact row (no line of a return: a figure already within a line, a 1099 to send, a
// return of another country) keeps the calculation's cents.
function row(item, where, amount, { detail = '', keep = false, none = false, exact = false } = {}) {
  const v = none ? null : exact ? Number(amount) || 0 : whole(amount);
  return { item: String(item ?? ''), where: String(where ?? ''), amount: v, none, exact, detail: String(detail ?? ''), keep };
}
// The amount of a row as the page and the print show it, and as the exported file has it.
const shownAmount = (r) => (r.none ? '' : r.exact ? usd(r.amount) : usdWhole(r.amount));
const fileAmount = (r) => (r.none ? '' : r.exact ? r.amount.toFixed(2) : String(r.amount));
const noAmount = (item, where) => row(item, where, null, { none: true });

// A row is kept when it has no amount, its amount is not 0 as shown (a missing one reads as 0), or
// it is marked to keep.
function section(title, details, rows, note) {
  const kept = rows.filter((r) => r.none || r.keep || (Number(r.amount ?? 0) || 0) !== 0);
  return { title, details, rows: kept, note: note ? pk(note) : '' };
}

const list = (v) => (Array.isArray(v) ? v : []);

// ---- the sections ----------------------------------------------------------------------------------

// The Schedule 1-A parts by their worksheet labels; the senior deduction has no worksheet row.
const S1A = {
  tips: ['小费收入扣除', 'No tax on tips'],
  overtime: ['加班费扣除', 'No tax on overtime'],
  car_loan_interest: ['新车贷款利息', 'Car loan interest'],
  senior: ['65 岁以上额外扣除', 'Senior deduction (65 and older)'],
};
function s1aLabel(d, key) {
  for (const g of list(d.groups)) {
    const it = list(g.items).find((x) => x.key === key);
    if (it) return pk(it.label);
  }
  return S1A[key] ? L(S1A[key][0], S1A[key][1]) : key;
}

const num = (v) => Number(v) || 0;
const cents = (v) => Math.round(v * 100) / 100;

// A line of a form of the year, as the return names it: "Schedule A line 5a", "1040 line 1a".
const at = (form, line) => L('{0} 第 {1} 行', '{0} line {1}', form, line);

// The line code of a worksheet item ("Sch 1 21", "Sch A 5a", "Sch 1-A IV", "Sch 3 1") as the
// return names it; a code of no such form ("2106 / 州") as it is.
function formLine(code) {
  const m = /^Sch (1-A|1|2|3|A) (.+)$/.exec(String(code ?? ''));
  if (!m) return String(code ?? '');
  if (m[1] === '1-A') return L('Schedule 1-A 第 {0} 部分', 'Schedule 1-A Part {0}', m[2]);
  const [first, ...rest] = m[2].split(' / ');
  return at('Schedule ' + m[1], first) + (rest.length ? ' / ' + rest.join(' / ') : '');
}

// The worksheet items by key.
function itemsOf(d) {
  const out = {};
  for (const g of list(d.groups)) for (const it of list(g.items)) if (it && it.key) out[it.key] = it;
  return out;
}

// Where an income part goes on Form 1040 (or Schedule 1, which line 8 totals): a key that orders
// and groups the parts, the where text and the item of a line several parts add up to.
const INCOME_LINES = [
  ['1a', () => at('1040', '1a'), ['工资', 'Wages']],
  // Dependent care benefits above what Form 2441 Part III leaves out (its line 26).
  ['1e', () => at('1040', '1e'), ['应税的受抚养人照顾福利（Form 2441 第 26 行）', 'Taxable dependent care benefits (Form 2441 line 26)']],
  ['2b', () => at('1040', '2b'), ['应税利息', 'Taxable interest']],
  ['3b', () => at('1040', '3b'), ['普通股息', 'Ordinary dividends']],
  ['4b', () => at('1040', '4b'), ['IRA 领取应税部分', 'IRA distributions, taxable amount']],
  ['5b', () => at('1040', '5b'), ['退休金和年金应税部分', 'Pensions and annuities, taxable amount']],
  // Retirement income from the books alone: an IRA's (4b) or a pension's (5b), which a 1099-R tells.
  ['4b/5b', () => L('1040 第 4b 或 5b 行', '1040 line 4b or 5b'), ['IRA 或退休金 / 年金领取应税部分', 'IRA, pension or annuity distributions, taxable amount'],
    () => L('账本的退休金科目分不出 IRA（第 4a/4b 行）和退休金或年金（第 5a/5b 行）：看 1099-R 的 IRA/SEP/SIMPLE 方框，把 1099-R 加到税务文件里就会分开。',
      'The books\' retirement account does not tell an IRA (lines 4a/4b) from a pension or annuity (lines 5a/5b): the IRA/SEP/SIMPLE box of the 1099-R says which; added as a tax document, the 1099-R puts it on its line.')],
  ['6b', () => at('1040', '6b'), ['社安金应税部分', 'Social Security benefits, taxable amount']],
  ['7', () => L('1040 第 7 行（Schedule D 第 16 / 21 行）', '1040 line 7 (Schedule D line 16 / 21)'), ['资本利得（亏损）', 'Capital gain or (loss)']],
  ['S1:1', () => L('Schedule 1 第 1 行 → 1040 第 8 行', 'Schedule 1 line 1 → 1040 line 8'), ['州税退税', 'State and local tax refunds']],
  ['S1:3', () => L('Schedule 1 第 3 行（Schedule C 第 31 行）→ 1040 第 8 行', 'Schedule 1 line 3 (Schedule C line 31) → 1040 line 8'), ['营业收入（亏损）', 'Business income or (loss)']],
  ['S1:4', () => L('Schedule 1 第 4 行（Form 4797）→ 1040 第 8 行', 'Schedule 1 line 4 (Form 4797) → 1040 line 8'), ['其他收益（亏损）', 'Other gains or (losses)']],
  ['S1:5', () => L('Schedule 1 第 5 行（Schedule E 第 41 行）→ 1040 第 8 行', 'Schedule 1 line 5 (Schedule E line 41) → 1040 line 8'),
    ['出租、合伙企业收入（亏损）', 'Rental real estate, partnerships (Schedule E)']],
  ['S1:7', () => L('Schedule 1 第 7 行 → 1040 第 8 行', 'Schedule 1 line 7 → 1040 line 8'), ['失业金', 'Unemployment compensation']],
  ['S1:8z', () => L('Schedule 1 第 8z 行 → 1040 第 8 行', 'Schedule 1 line 8z → 1040 line 8'), ['其他收入', 'Other income']],
  ['S1:26', () => L('Schedule 1 第 26 行 → 1040 第 10 行', 'Schedule 1 line 26 → 1040 line 10'), ['调整项', 'Adjustments to income']],
];
function incomeKey(p) {
  const line = String(p.line ?? '');
  switch (p.kind) {
    case 'wages': return '1a';
    case 'care_benefits': return '1e';
    case 'interest': return '2b';
    case 'dividends': return '3b';
    case 'retirement': return line === '1040:5b' ? '5b' : line === '1040:4b/5b' ? '4b/5b' : '4b';
    case 'social_security': return '6b';
    case 'capital': return '7';
    case 'other': return ['S1:1', 'S1:4', 'S1:7'].includes(line) ? line : 'S1:8z';
    case 'business': return p.k1 || line === 'E:28' ? 'S1:5' : 'S1:3';
    case 'rental': return 'S1:5';
    case 'adjustments': return 'S1:26';
    default: return '';
  }
}

// The Schedule 1 line of an adjustment the estimate names (line 26 totals them), for the detail.
function adjustmentLine(p) {
  const m = /^S1:(\d+\w*)$/.exec(String(p.line ?? ''));
  return m && p.kind === 'adjustments' ? at('Schedule 1', m[1]) : '';
}

// A part the estimate gives without a line of its own: where it goes, and why there.
function unknownRow(p) {
  const item = lineLabel(pk(p.label), p.amount);
  switch (p.line) {
    case '1040:2b/3b/S1:8z':
      return row(item, L('1040 第 2b、3b 行或 Schedule 1 第 8z 行', '1040 line 2b or 3b, or Schedule 1 line 8z'), p.amount, {
        detail: L('退税预估页上填的一个合计，利息、股息和其他收入没有分开：按各自的 1099 分别填到各行。',
          'Typed on the refund estimate as one figure, interest, dividends and other income not apart: enter each on its line from its 1099.'),
      });
    case 'AGI:rest':
      // No line of a return: kept with its cents.
      return row(item, L('不是表上的一行（在第 11 行 AGI 里）', 'No line of its own (within line 11)'), p.amount, {
        exact: true,
        detail: L('第 11 行 AGI（退税预估页手动填的 AGI，或取整）和以上各行之差。', 'The difference between line 11 (an AGI typed on the refund estimate, or rounding) and the lines above.'),
      });
    default:
      return row(item, '1040 / Schedule 1', p.amount, { detail: pk(p.source) });
  }
}

// Form 1040 lines 1a to 11 from the parts of the AGI estimate: one row per line, the parts a line
// adds up listed beside it, the documents' issuers or the books' accounts as its source.
function form1040Rows(d) {
  const groups = new Map();
  const unknown = [];
  for (const p of list(d.agi_parts)) {
    const key = incomeKey(p);
    if (!key) { unknown.push(p); continue; }
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(p);
  }
  const gross = d.gross && typeof d.gross === 'object' ? d.gross : {};
  const lineRow = ([key, where, [zh, en], why]) => {
    const parts = groups.get(key);
    if (!parts) return [];
    const sum = cents(parts.reduce((n, p) => n + num(p.amount), 0));
    const named = (p) => lineLabel(pk(p.label), p.amount) + (adjustmentLine(p) ? L('（{0}）', ' ({0})', adjustmentLine(p)) : '');
    const detail = parts.length === 1 ? pk(parts[0].source)
      : parts.map((p) => named(p) + ' ' + usd(p.amount) + (pk(p.source) ? L('（{0}）', ' ({0})', pk(p.source)) : '')).join(L('；', '; '));
    // A line the part cannot be told on is named by the line's own item, with why.
    const item = parts.length === 1 && !why ? named(parts[0]) : L(zh, en);
    return [row(item, where(), sum, { detail: why ? [detail, why()].filter(Boolean).join(' · ') : detail, keep: true })];
  };
  const rows = [];
  for (const line of INCOME_LINES) {
    const [key] = line;
    // The gross amounts beside the taxable ones: 3a within 3b, 4a / 5a where a 1099-R gives a box 1
    // other than the taxable amount (a fully taxable one leaves them blank), 6a whenever there are
    // benefits.
    // Line 2a, tax-exempt interest: no income, but the Social Security worksheet counts it.
    if (key === '2b' && num(gross['1040:2a'])) {
      rows.push(row(L('免税利息', 'Tax-exempt interest'), at('1040', '2a'), gross['1040:2a'], {
        detail: L('1099-INT 第 8 栏、1099-DIV 第 12 栏；不算收入，但社安金应税部分要算上它', '1099-INT box 8, 1099-DIV box 12; no income, but counted for the taxable Social Security'),
      }));
    }
    if (key === '3b' && num(d.qualified_dividends)) rows.push(row(L('合格股息', 'Qualified dividends'), at('1040', '3a'), d.qualified_dividends));
    const grossOf = { '4b': '1040:4a', '5b': '1040:5a' }[key];
    if (grossOf && gross[grossOf] !== null && gross[grossOf] !== undefined) {
      const taxable = cents(list(groups.get(key)).reduce((n, p) => n + num(p.amount), 0));
      if (num(gross[grossOf]) !== taxable) rows.push(row(key === '4b' ? L('IRA 领取总额', 'IRA distributions') : L('退休金和年金总额', 'Pensions and annuities'),
        at('1040', grossOf.slice(5)), gross[grossOf], { keep: true, detail: L('1099-R 第 1 栏', '1099-R box 1') }));
    }
    if (key === '6b' && num(gross['1040:6a'])) {
      rows.push(row(L('社安金总额', 'Social Security benefits'), at('1040', '6a'), gross['1040:6a'], { detail: L('SSA-1099 第 5 栏', 'SSA-1099 box 5') }));
      if (!groups.has('6b')) rows.push(row(L('社安金应税部分', 'Social Security benefits, taxable amount'), at('1040', '6b'), 0, { keep: true }));
    }
    rows.push(...lineRow(line));
    // The Treasury interest within line 2b: taxed federally, not by the states.
    if (key === '2b' && num(d.treasury_interest)) {
      rows.push(row(L('其中：美国国债利息', 'Of which: interest on U.S. Treasury obligations'), L('已含在 1040 第 2b 行（1099-INT 第 3 栏）', 'Within 1040 line 2b (1099-INT box 3)'),
        d.treasury_interest, { exact: true, detail: L('州税不征，州税表上减掉', 'Not taxed by the states: subtracted on the state return') }));
    }
  }
  // A part the estimate names without a line (a figure typed on the refund estimate).
  rows.push(...unknown.map(unknownRow));
  return rows;
}

function incomeSection(d) {
  return section(L('收入（1040）', 'Income (1040)'), 'deductions', [
    ...form1040Rows(d),
    row(L('调整后总收入 AGI（估算）', 'AGI (estimate)'), L('1040 第 11 行', '1040 line 11'), d.agi, { keep: true }),
  ], d.projection_note);
}

// Schedule A, line by line: the expenses paid where the form lists them (line 1, lines 5a-5c),
// the lines its arithmetic works out (3, 4, 5d, 5e, 7, 10, 14) and the total of line 17. Lines
// 5a-5e are there even when 0; a return with nothing to itemize gets no section.
function scheduleASection(d) {
  const it = itemsOf(d);
  const onA = Object.values(it).filter((x) => /^Sch A /.test(String(x.line ?? '')));
  const rows = [];
  if (onA.some((x) => num(x.amount) || num(x.deductible))) {
    const A = (line) => at('Schedule A', line);
    const amt = (k) => num(it[k]?.amount);
    const ded = (k) => (it[k]?.deductible === null || it[k]?.deductible === undefined ? amt(k) : num(it[k].deductible));
    const keep = { keep: true };
    if (amt('medical')) {
      const floor = cents(0.075 * Math.max(num(d.agi), 0));
      rows.push(row(L('医疗和牙科费用（已付）', 'Medical and dental expenses (paid)'), A('1'), amt('medical'), keep),
        row(L('AGI（1040 第 11 行）', 'AGI (Form 1040 line 11)'), A('2'), d.agi, keep),
        row(L('第 2 行 × 7.5%', 'Line 2 × 7.5%'), A('3'), floor, keep),
        row(L('可扣医疗费用', 'Deductible medical expenses'), A('4'), ded('medical'), keep));
    }
    // Line 5a is the income taxes or the general sales taxes, whichever is larger (the box on
    // the line says which).
    const income = amt('state_income_tax');
    const sales = amt('sales_tax');
    const salt = d.salt && typeof d.salt === 'object' ? d.salt : {};
    const a5 = Math.max(income, sales);
    const d5 = cents(a5 + amt('re_tax') + amt('pp_tax'));
    rows.push(row(sales > income ? L('一般销售税（勾选第 5a 行的方框）', 'General sales taxes (tick the box on line 5a)')
      : L('州和地方所得税', 'State and local income taxes'), A('5a'), a5, keep),
    row(L('房产税', 'Real estate taxes'), A('5b'), amt('re_tax'), keep),
    row(L('个人财产税', 'Personal property taxes'), A('5c'), amt('pp_tax'), keep),
    row(L('第 5a–5c 行合计', 'Lines 5a through 5c'), A('5d'), d5, keep),
    row(L('州和地方税可扣部分（上限内）', 'State and local taxes within the cap'), A('5e'), salt.deductible ?? Math.min(d5, num(salt.cap)), {
      keep: true, detail: L('第 5d 行和上限 {0} 取小', 'The smaller of line 5d and the cap of {0}', usdWhole(salt.cap)),
    }),
    row(L('已缴税款合计', 'Taxes you paid'), A('7'), salt.deductible ?? Math.min(d5, num(salt.cap)), keep));
    const l8 = cents(ded('mortgage_interest') + ded('points') + ded('mortgage_insurance'));
    rows.push(row(pk(it.mortgage_interest?.label) || L('房贷利息（1098）', 'Home mortgage interest (Form 1098)'), A('8a'), ded('mortgage_interest')),
      row(pk(it.points?.label) || L('点数', 'Points'), A('8c'), ded('points')),
      row(pk(it.mortgage_insurance?.label) || L('房贷保险费', 'Mortgage insurance premiums'), A('8d'), ded('mortgage_insurance')),
      row(L('第 8a–8d 行合计', 'Lines 8a through 8d'), A('8e'), l8),
      row(pk(it.investment_interest?.label) || L('投资利息', 'Investment interest'), A('9'), ded('investment_interest')),
      row(L('已付利息合计', 'Interest you paid'), A('10'), cents(l8 + ded('investment_interest'))));
    const gifts = cents(ded('charity_cash') + ded('charity_noncash') + ded('charity_carryover'));
    rows.push(row(pk(it.charity_cash?.label) || L('现金捐款', 'Gifts by cash or check'), A('11'), ded('charity_cash')),
      row(pk(it.charity_noncash?.label) || L('非现金捐款', 'Other than by cash or check'), A('12'), ded('charity_noncash')),
      row(pk(it.charity_carryover?.label) || L('以前年度结转', 'Carryover from prior year'), A('13'), ded('charity_carryover')),
      row(L('捐款合计', 'Gifts to charity'), A('14'), gifts),
      row(pk(it.casualty?.label) || L('意外和被盗损失', 'Casualty and theft losses'), A('15'), ded('casualty')));
    for (const k of ['gambling_losses', 'other_itemized']) if (it[k]) rows.push(row(pk(it[k].label), A('16'), ded(k)));
    rows.push(row(L('分项扣除合计', 'Total itemized deductions'), A('17'), d.itemized_total, keep));
  }
  return section(L('Schedule A（分项扣除）', 'Schedule A (itemized deductions)'), 'deductions', rows);
}

// The worksheet's items of other forms (Schedule 1 adjustments, credits, an employee's own work
// expenses), each on its line; Schedule A's items are on its own section.
function deductionsSection(d) {
  const items = [];
  for (const g of list(d.groups)) {
    for (const it of list(g.items)) {
      if (it.kind === 'CR') continue; // credits have their own section
      if (/^Sch A /.test(String(it.line ?? ''))) continue;
      if (!(Number(it.amount) || 0) && !(Number(it.deductible) || 0)) continue;
      // Work expenses are not federally deductible: their amount goes where a state allows them.
      if (it.kind === 'EMP') {
        items.push(row(pk(it.label), L('Form 2106 / 州税表（联邦不能扣）', 'Form 2106 / state return (not federally deductible)'), it.amount, { detail: pk(it.where) }));
        continue;
      }
      const amount = it.deductible !== null && it.deductible !== undefined ? it.deductible : it.amount;
      items.push(row(pk(it.label), formLine(it.line) || pk(it.where), amount, { detail: it.line ? pk(it.where) : '' }));
    }
  }
  return section(L('抵扣项目', 'Deductions'), 'deductions', [
    ...items,
    row(L('标准扣除', 'Standard deduction'), L('1040 第 12 行', '1040 line 12'), d.standard_deduction, { keep: true }),
    row(L('分项扣除合计', 'Itemized total'), L('Schedule A 第 17 行 → 1040 第 12 行', 'Schedule A line 17 → 1040 line 12'), d.itemized_total, { keep: true }),
    noAmount(d.use_itemized ? L('建议：分项扣除', 'Recommended: itemize') : L('建议：标准扣除', 'Recommended: standard deduction'),
      L('Deductions → 选择方式', 'Deductions → method')),
  ]);
}

function schedule1aSection(d) {
  if ((Number(d.schedule_1a_total) || 0) === 0) return [];
  const s1a = d.schedule_1a && typeof d.schedule_1a === 'object' ? d.schedule_1a : {};
  return [section(L('Schedule 1-A（2025–2028 新扣除）', 'Schedule 1-A (new 2025–2028 deductions)'), 'deductions',
    Object.entries(s1a).map(([k, v]) => row(s1aLabel(d, k), 'Schedule 1-A', v)))];
}

function personalSections(d) {
  // A year not over yet: the books as they stand, which the income section's note says.
  return [incomeSection(d), deductionsSection(d), scheduleASection(d), ...schedule1aSection(d)];
}

// Form 8995 of the household's return as the refund estimate works it: the one QBI deduction
// (line 15, the lesser of 20 % of the QBI and 20 % of the taxable income before it).
function form8995Section(o) {
  const q = o && o.projection && typeof o.projection.qbi === 'object' && o.projection.qbi ? o.projection.qbi : null;
  if (!q) return [];
  const form = q.form_a ? 'Form 8995-A' : 'Form 8995';
  const F = (line) => at(form, line);
  const keep = { keep: true };
  // The qualified REIT dividends (1099-DIV box 5) and their 20 %, beside the businesses' component.
  const reit = num(q.reit);
  const reitPart = num(q.reit_component);
  const businessPart = cents(num(q.component) - reitPart);
  if (q.form_a) {
    // Above the threshold the wage limits of Form 8995-A apply: Part IV from the estimate's
    // figures; Parts II and III are worked per business from its W-2 wages, which the note says.
    const l35 = Math.max(0, num(q.taxable_before) - num(q.net_capital_gain));
    return [section(L('QBI 扣除（{0}）', 'QBI deduction ({0})', form), 'outlook', [
      ...list(q.businesses).map((b) => row(pk(b.name), L('Form 8995-A 第 2 行（A–C 栏）', 'Form 8995-A line 2 (columns A–C)'), b.qbi, keep)),
      row(L('QBI 部分合计（第 16 行之和）', 'Total QBI component (the sum of line 16)'), F('27'), businessPart, keep),
      ...(reit ? [
        row(L('合格 REIT 股息（1099-DIV 第 5 栏）', 'Qualified REIT dividends (1099-DIV box 5)'), F('28'), reit, keep),
        row(L('REIT 部分（第 30 行 × 20%）', 'REIT component (line 30 × 20%)'), F('31'), reitPart, keep),
        row(L('QBI 扣除前的合计（第 27、31 行之和）', 'Total before the income limit (lines 27 and 31)'), F('32'), q.component, keep),
      ] : []),
      row(L('QBI 扣除前的应税收入', 'Taxable income before the QBI deduction'), F('33'), q.taxable_before, keep),
      row(L('净资本利得（含合格股息）', 'Net capital gain (with qualified dividends)'), F('34'), q.net_capital_gain, keep),
      row(L('第 33 行减第 34 行', 'Line 33 less line 34'), F('35'), l35, keep),
      row(L('收入限额（第 35 行 × 20%）', 'Income limitation (line 35 × 20%)'), F('36'), q.income_limit, keep),
      row(L('QBI 扣除（第 32、36 行取小）', 'QBI deduction (the smaller of lines 32 and 36)'), F('37'), q.deduction, keep),
      row(L('QBI 扣除合计', 'Total QBI deduction'), L('Form 8995-A 第 39 行 → 1040 第 13 行', 'Form 8995-A line 39 → 1040 line 13'), q.deduction, keep),
    ], L('应税收入超过门槛，要用 Form 8995-A。第 3–16 行（每个生意的 W-2 工资限额）和第 17–26 行（逐步减少）要按每个生意的 W-2 工资在表上填：本程序只按 W-2 工资限额算，没有合格资产（第 7、8 行是 0）。' +
      (reit ? '第 28–31 行只有 1099-DIV 第 5 栏的 REIT 股息（没有 PTP 收入和以前年度的亏损结转）；第 38 行（合作社）账本里没有，是 0，所以第 39 行等于第 37 行。'
        : '第 28–31 行（REIT 股息、PTP 收入）和第 38 行（合作社）账本里没有，是 0，所以第 32 行等于第 27 行，第 39 行等于第 37 行。'),
    'Taxable income is above the threshold, so Form 8995-A applies. Lines 3–16 (each business\'s W-2 wage limit) and 17–26 (the phase-in) are filled on the form from each business\'s W-2 wages: ' +
      'the figure is worked with the W-2 wage limit only, without qualified property (lines 7 and 8 are 0). ' +
      (reit ? 'Lines 28–31 hold only the REIT dividends of 1099-DIV box 5 (no PTP income, no loss carried in); line 38 (cooperatives) is not in the books and is 0, so line 39 is line 37.'
        : 'Lines 28–31 (REIT dividends, PTP income) and 38 (cooperatives) are not in the books and are 0, so line 32 is line 27 and line 39 is line 37.')))];
  }
  return [section(L('QBI 扣除（{0}）', 'QBI deduction ({0})', form), 'outlook', [
    ...list(q.businesses).map((b) => row(pk(b.name), L('Form 8995 第 1 行 (c) 栏', 'Form 8995 line 1, column (c)'), b.qbi, keep)),
    row(L('合格业务收入合计', 'Total qualified business income'), at('Form 8995', '4'), q.total, { keep: list(q.businesses).length > 0 }),
    row(L('QBI 部分（第 4 行 × 20%）', 'QBI component (line 4 × 20%)'), reit ? at('Form 8995', '5') : L('Form 8995 第 5、10 行', 'Form 8995 lines 5 and 10'),
      businessPart, { keep: list(q.businesses).length > 0 }),
    row(L('合格 REIT 股息（1099-DIV 第 5 栏）', 'Qualified REIT dividends (1099-DIV box 5)'), L('Form 8995 第 6、8 行', 'Form 8995 lines 6 and 8'), reit),
    row(L('REIT 部分（第 8 行 × 20%）', 'REIT component (line 8 × 20%)'), at('Form 8995', '9'), reitPart),
    ...(reit ? [row(L('QBI 扣除前的合计（第 5、9 行之和）', 'Total before the income limit (lines 5 and 9)'), at('Form 8995', '10'), q.component, keep)] : []),
    row(L('QBI 扣除前的应税收入', 'Taxable income before the QBI deduction'), F('11'), q.taxable_before, keep),
    row(L('净资本利得（含合格股息）', 'Net capital gain (with qualified dividends)'), F('12'), q.net_capital_gain, keep),
    row(L('第 11 行减第 12 行', 'Line 11 less line 12'), F('13'), Math.max(0, num(q.taxable_before) - num(q.net_capital_gain)), keep),
    row(L('收入限额（第 13 行 × 20%）', 'Income limitation (line 13 × 20%)'), F('14'), q.income_limit, keep),
    row(L('QBI 扣除（第 10、14 行取小）', 'QBI deduction (the lesser of lines 10 and 14)'), L('Form 8995 第 15 行 → 1040 第 13 行', 'Form 8995 line 15 → 1040 line 13'), q.deduction, keep),
  ])];
}

// Which worksheet figured line 16 and its layers at their own rates.
function taxSheetDetail(c) {
  if (!c || typeof c !== 'object') return '';
  if (c.worksheet === 'schedule_d') {
    return L('Schedule D Tax Worksheet：普通税率 {0}，15% {1}，20% {2}，未收回的第 1250 条收益 25% {3}（税 {4}）',
      'Schedule D Tax Worksheet: ordinary rates on {0}, 15% on {1}, 20% on {2}, 25% on {3} of unrecaptured section 1250 gain (tax {4})',
      usdWhole(whole(c.ordinary)), usdWhole(whole(c.at15)), usdWhole(whole(c.at20)), usdWhole(whole(c.at25)), usd(c.tax25));
  }
  return L('合格股息和资本利得税额工作表', 'Qualified Dividends and Capital Gain Tax Worksheet');
}

// The refundable credits of lines 27 and 28: the earned income credit with the qualifying children
// Schedule EIC lists, and the additional child tax credit of Schedule 8812.
function refundableRows(p) {
  const kids = list(p.eitc_kids).map(String).join(', ');
  return [
    row(L('劳动所得抵免（EIC）', 'Earned income credit (EIC)'), L('1040 第 27 行（Schedule EIC）', '1040 line 27 (Schedule EIC)'), p.eitc_possible,
      { detail: kids ? L('符合条件的孩子：{0}', 'Qualifying children: {0}', kids) : '' }),
    row(L('可退的子女抵免', 'Additional child tax credit'), L('Schedule 8812 → 1040 第 28 行', 'Schedule 8812 → 1040 line 28'), p.refundable_credits),
  ];
}

// The dependents' own income: the documents that name them are theirs, not this return's; a child's
// interest and dividends the parents elect to report go on this return by Form 8814.
function childrenSection(d) {
  const rows = list(d && d.children_income).map((c) => {
    const f = c.form8814 || {};
    const where = c.elected ? L('Form 8814 → Schedule 1 第 8z 行、1040 第 16 行', 'Form 8814 → Schedule 1 line 8z, 1040 line 16')
      : c.form8615 ? L('孩子自己的报税表（Form 8615）', 'The child\'s own return (Form 8615)') : L('本人的报税表（如需要）', 'Their own return (if required)');
    const total = Number(c.interest) + Number(c.dividends) + Number(c.capital_gains) + Number(c.other) + Number(c.earned);
    return row(String(c.name ?? '') + ' · ' + list(c.forms).join(', '), where, c.elected ? f.line6 : total, { keep: true, exact: true, detail: pk(c.note) });
  });
  return rows.length ? [section(L('受抚养人自己的收入', 'Dependents\' own income'), 'household', rows)] : [];
}

// The figures of the refund estimate that go on the return, as that page has them; none when the
// estimate failed.
function returnSection(o) {
  const p = o && typeof o.projection === 'object' && o.projection ? o.projection : null;
  if (!p) return [];
  const refund = Number(p.refund) || 0;
  return [section(L('税额和已缴（1040，按退税预估）', 'Tax and payments (1040, from the refund estimate)'), 'outlook', [
    row(L('合格业务收入扣除（QBI）', 'Qualified business income deduction (QBI)'), L('1040 第 13 行（Form 8995）', '1040 line 13 (Form 8995)'), p.qbi_deduction),
    row(L('应税收入', 'Taxable income'), L('1040 第 15 行', '1040 line 15'), p.taxable, { keep: true }),
    row(L('所得税', 'Income tax'), L('1040 第 16 行', '1040 line 16'), p.income_tax, { keep: true, detail: [taxSheetDetail(p.cap_gain),
      Number(p.form8814_tax) ? L('含 Form 8814 的税 {0}（勾选第 16 行的方框 1）', 'includes {0} of Form 8814 tax (check box 1 of line 16)', usd(p.form8814_tax)) : '']
      .filter(Boolean).join(L('；', '; ')) }),
    row(L('子女 / 家属抵免（不可退部分）', 'Child / dependent credits (nonrefundable)'), L('1040 第 19 行', '1040 line 19'), p.credits),
    row(L('自雇税', 'Self-employment tax'), L('Schedule SE → Schedule 2 第 4 行', 'Schedule SE → Schedule 2 line 4'), p.se_tax),
    row(L('额外 Medicare 税 0.9%', 'Additional Medicare tax 0.9%'), L('Form 8959 → Schedule 2 第 11 行', 'Form 8959 → Schedule 2 line 11'), p.addl_medicare),
    row(L('投资收入附加税 3.8%', 'Net investment income tax 3.8%'), L('Form 8960 → Schedule 2 第 12 行', 'Form 8960 → Schedule 2 line 12'), p.niit),
    row(L('总税额', 'Total tax'), L('1040 第 24 行', '1040 line 24'), p.total_tax, { keep: true }),
    row(L('已预扣联邦税', 'Federal tax withheld'), L('1040 第 25 行（W-2 / 1099）', '1040 line 25 (W-2 / 1099)'), p.withheld, { keep: true }),
    row(L('已交预估税', 'Estimated tax payments'), L('1040 第 26 行（1040-ES）', '1040 line 26 (1040-ES)'), p.estimated_paid, { keep: true }),
    ...refundableRows(p),
    refund >= 0
      ? row(L('估计退税', 'Refund (estimate)'), L('1040 第 34 行', '1040 line 34'), refund, { keep: true })
      : row(L('估计应补税', 'Amount you owe (estimate)'), L('1040 第 37 行', '1040 line 37'), -refund, { keep: true }),
  ])];
}

// Each estimated payment the refund estimate counts, federal (line 26) and the state's, with the book
// it was paid from, its date and the year it counts for; none where a typed figure replaces them.
function estimatedRows(p) {
  const out = [];
  for (const e of list(p.estimated_payments)) {
    const state = e.kind === 'state';
    if ((state ? p.state_estimated_source : p.estimated_source) === 'typed') continue;
    const from = e.source === 'document' ? L('预缴税凭证', 'Estimated tax payment document') + (e.issuer ? ' · ' + e.issuer : '')
      : L('{0} · {1}', '{0} · {1}', String(e.book_name ?? ''), String(e.date ?? ''));
    out.push(row(state ? L('州预估税', 'State estimated tax') : L('联邦预估税', 'Federal estimated tax'),
      state ? L('州税表（预缴）', 'State return (estimated payments)') : L('1040 第 26 行', '1040 line 26'), e.amount, {
        exact: true,
        detail: from + L('，算在 {0} 年', ', counts for {0}', e.year) +
          (e.documented ? L('（另有同额凭证，只算一次）', ' (a document of it too: counted once)') : ''),
      }));
  }
  return out;
}

// Credits and estimated payments: the care and education credits on their lines, as the refund
// estimate applied them against its tax, and where line 26's payments come from. None when the
// estimate failed or there is nothing to show.
function creditSection(o) {
  const p = o && typeof o.projection === 'object' && o.projection ? o.projection : null;
  if (!p) return [];
  const f = p.credit_figures && typeof p.credit_figures === 'object' ? p.credit_figures : {};
  const care = f.dependent_care || {};
  const edu = f.education || {};
  const students = list(edu.students).filter((s) => s && s.name).map((s) => s.name).join(', ');
  const est = p.estimated_source === 'documents'
    ? L('已确认的「预缴税凭证」', 'Confirmed "Estimated tax payment" documents')
    : p.estimated_source === 'typed' ? L('退税预估页填的金额', 'As typed on the refund estimate')
      : p.estimated_source === 'books' ? L('账本里的预缴记录（逐笔见下）', 'Booked in the books (each below)') : '';
  const fx = f.foreign || {};
  const rows = [
    // Foreign tax from the payee statements: without Form 1116 up to $300 ($600 joint); above that
    // Form 1116 is needed and the estimate counts only that much.
    row(L('外国税抵免', 'Foreign tax credit'), fx.form1116 ? L('Form 1116 → Schedule 3 第 1 行', 'Form 1116 → Schedule 3 line 1')
      : L('Schedule 3 第 1 行（不用 Form 1116）', 'Schedule 3 line 1 (no Form 1116)'), p.foreign_credit, {
      detail: fx.form1116
        ? L('已付外国税 {0}，超过 {1}：要填 Form 1116，它的限额要看外国来源收入；这里只按 {1} 算', 'Foreign tax paid {0}, above {1}: Form 1116 is needed, whose limit rests on the foreign income; counted here at {1}', usd(fx.paid), usd(fx.limit))
        : L('1099-INT 第 6 栏、1099-DIV 第 7 栏', '1099-INT box 6, 1099-DIV box 7'),
    }),
    row(L('托儿 / 受抚养人照顾抵免', 'Child and dependent care credit'), L('Form 2441 → Schedule 3 第 2 行', 'Form 2441 → Schedule 3 line 2'),
      p.care_credit, { detail: Number(care.base) ? Math.round((Number(care.rate) || 0) * 100) + '% × ' + usd(care.base) : '' }),
    row(L('教育抵免（不可退）', 'Education credits (nonrefundable)'), L('Form 8863 → Schedule 3 第 3 行', 'Form 8863 → Schedule 3 line 3'),
      p.education_credit, { detail: students }),
    row(L('美国机会抵免（可退部分）', 'American Opportunity credit (refundable)'), L('Form 8863 第 8 行 → 1040 第 29 行', 'Form 8863 line 8 → 1040 line 29'),
      p.education_refundable),
  ];
  if (est && Number(p.estimated_paid)) rows.push(row(L('已交预估税的来源', 'Estimated tax payments from'), L('1040 第 26 行', '1040 line 26'), p.estimated_paid, { detail: est }));
  rows.push(...estimatedRows(p));
  return [section(L('抵免和预缴（1040）', 'Credits and estimated payments (1040)'), 'deductions', rows)];
}

// Schedule E Part I, property by property (columns A, B, C of the form, a further page for more),
// with the lines the rental calculation has for it, its total expenses (line 20) and its income
// or loss (line 21); then line 26 of all of them. Form 8825 (a partnership's) by its own lines.
function scheduleERows(se, d) {
  const f8825 = se.form === 'Form 8825';
  const form = String(se.form ?? 'Schedule E');
  const cols = list(se.columns);
  const rows = [];
  cols.forEach((c, i) => {
    const col = String.fromCharCode(65 + (i % 3));
    const where = (line) => (f8825 ? at(form, line) : L('Schedule E 第 {0} 行（{1} 栏）', 'Schedule E line {0} (column {1})', line, col));
    const name = String(c.name ?? '');
    const days = c.fair_rental_days === null || c.fair_rental_days === undefined ? ''
      : L('出租 {0} 天，自住 {1} 天', '{0} fair rental days, {1} personal use days', c.fair_rental_days, c.personal_use_days ?? 0);
    rows.push(row(L('出租屋：{0}', 'Property: {0}', name), f8825 ? form : L('Schedule E 第 1a、2 行（{0} 栏）', 'Schedule E lines 1a and 2 (column {0})', col), null,
      { none: true, detail: [c.address, days].filter(Boolean).join(' · ') }));
    for (const l of list(se.lines)) {
      const v = list(l.values)[i];
      if (!(Number(v) || 0) && !l.income) continue;
      rows.push(row(name + ' · ' + pk(l.label), where(l.line), v ?? 0, { keep: !f8825 && String(l.line) === '3' }));
    }
    rows.push(row(name + ' · ' + L('费用合计', 'Total expenses'), f8825 ? form : where('20'), c.total_expenses, { keep: true }),
      row(name + ' · ' + L('收入（亏损）', 'Income or (loss)'), f8825 ? form : where('21'), c.net, { keep: true }));
  });
  if (f8825) {
    rows.push(row(L('出租屋净收入（亏损）合计', 'Net rental income (loss)'), L('Form 8825 → Schedule K 第 2 行', 'Form 8825 → Schedule K line 2'), se.net_total, { keep: true }));
    return rows;
  }
  // Line 26 is after the passive loss limit (Form 8582); the household's figure where the
  // deduction worksheet has it, else the properties' net with the limit left to the return.
  const rental = list(d?.agi_parts).filter((p) => p.kind === 'rental');
  const limited = rental.length && num(se.net_total) < 0;
  rows.push(row(L('出租屋净收入（亏损）合计', 'Net rental income (loss)'), L('Schedule E 第 26 行', 'Schedule E line 26'),
    limited ? cents(rental.reduce((n, p) => n + num(p.amount), 0)) : se.net_total, {
      keep: true,
      detail: num(se.net_total) < 0 ? (limited ? L('按被动活动亏损限额（Form 8582）后；第 21 行合计 {0}', 'After the passive loss limit (Form 8582); line 21 totals {0}', usdWhole(whole(se.net_total)))
        : L('被动活动亏损限额（Form 8582）要在个人报税时算', 'The passive loss limit (Form 8582) is worked on the owner\'s return')) : '',
    }));
  return rows;
}

// Schedule E Part II: a partner's K-1 from a linked partnership, its ordinary income (box 1) and
// guaranteed payments (box 4) apart, nonpassive for a member who works in it; line 32 totals them.
function scheduleE2Section(d) {
  const k1 = list(d.agi_parts).filter((p) => p.k1 && typeof p.k1 === 'object');
  if (!k1.length) return [];
  const rows = [];
  k1.forEach((p, i) => {
    const col = String.fromCharCode(65 + (i % 4));
    const name = pk(p.source) || pk(p.label);
    rows.push(row(L('{0}：第 1 栏 普通营业收入', '{0}: box 1 ordinary business income', name),
      L('Schedule E 第 28 行（{0} 行，(k) 栏；亏损 (i) 栏）', 'Schedule E line 28 (row {0}, column (k); a loss column (i))', col), p.k1.box1, { keep: true }),
    row(L('{0}：第 4 栏 保证付款', '{0}: box 4 guaranteed payments', name),
      L('Schedule E 第 28 行（{0} 行，(k) 栏）', 'Schedule E line 28 (row {0}, column (k))', col), p.k1.box4));
  });
  rows.push(row(L('合伙企业收入（亏损）合计', 'Total partnership income or (loss)'), L('Schedule E 第 32 行 → 第 41 行', 'Schedule E line 32 → line 41'),
    cents(k1.reduce((n, p) => n + num(p.amount), 0)), { keep: true }));
  return [section(L('Schedule E 第二部分（合伙企业 K-1）', 'Schedule E Part II (partnership K-1s)'), 'deductions', rows)];
}

// Form 8949's box totals (line 2 of Part I or II) by column, each to its Schedule D line; the
// wash sales' disallowed losses in column (g) with code W.
const D_LINE = { A: '1b', B: '2', C: '3', D: '8b', E: '9', F: '10' };
function form8949Rows(f8949) {
  const rows = [];
  for (const b of list(f8949.summary)) {
    const box = String(b.box ?? '');
    const part = 'DEF'.includes(box) && box ? 'II' : 'I';
    const item = (what) => 'Box ' + box + ' · ' + pk(b.label) + ' · ' + what;
    const where = (colm) => L('Form 8949 第 {0} 部分第 2 行 ({1}) 栏 → Schedule D 第 {2} 行', 'Form 8949 Part {0} line 2, column ({1}) → Schedule D line {2}', part, colm, D_LINE[box] ?? '');
    rows.push(row(item(L('卖出金额', 'proceeds')), where('d'), b.proceeds, {
      keep: true, detail: L('{0} 笔', '{0} sales', b.count ?? 0),
    }),
    row(item(L('成本', 'cost or other basis')), where('e'), b.basis, { keep: true }),
    row(item(L('调整（洗售不可扣亏损）', 'adjustment (wash sale loss disallowed)')), where('g'), b.adjustment, { detail: L('(f) 栏代码 W', 'Code W in column (f)') }),
    row(item(L('收益（亏损）', 'gain or (loss)')), where('h'), b.gain, { keep: true }));
  }
  return rows;
}

// Schedule D's own lines around the 8949 totals: the loss carryovers (lines 6 and 14, short and
// long apart), the Form 4797 gains (11), the 1099 totals (13), the nets (7, 15, 16) and the
// limited loss (21), from the deduction worksheet's parts of 1040 line 7.
function scheduleDRows(f8949, d) {
  if (!d) return [];
  const carried = d.carried_in && typeof d.carried_in === 'object' ? d.carried_in : {};
  const cs = num(carried.capital_short);
  const cl = num(carried.capital_long);
  const capital = list(d.agi_parts).filter((p) => p.kind === 'capital');
  const byLine = (line) => cents(capital.filter((p) => p.line === line).reduce((n, p) => n + num(p.amount), 0));
  const boxes = (set) => cents(list(f8949?.summary).filter((b) => set.includes(b.box)).reduce((n, b) => n + num(b.gain), 0));
  const l11 = byLine('D:11');
  const l13 = byLine('D:13');
  const sales = byLine('D:1a/8a');
  const booked = byLine('D:8949/13');
  if (!cs && !cl && !l11 && !l13 && !sales && !booked && !num(d.unrecaptured_1250) && !list(f8949?.summary).length) return [];
  const D = (line) => at('Schedule D', line);
  const short = cents(boxes('ABC') - cs);
  // A 1099-B's net figure and the books' capital gains are counted long-term, as the estimate
  // counts them.
  const long = cents(boxes('DEF') + l11 + l13 + sales + booked - cl);
  const total = cents(short + long);
  const src = (line) => pk(capital.find((p) => p.line === line && pk(p.source))?.source);
  const rows = [
    // The 1099-B's sales as one net figure: its lines by the term of each sale, which it does not give.
    row(L('1099-B 卖出净额', '1099-B sales, net gain or (loss)'), L('Schedule D 第 1a 行（短期）或第 8a 行（长期），或 Form 8949', 'Schedule D line 1a (short-term) or 8a (long-term), or Form 8949'), sales, {
      detail: [src('D:1a/8a'), L('1099-B 只记了一个净额：按 1099-B 上每笔的持有期填，成本已报 IRS 且没有调整的合计填第 1a / 8a 行（卖出金额、成本两栏），其他的填 Form 8949。这里的估算按长期算（第 15 行）。',
        'The 1099-B is kept as one net figure: enter its sales by their holding period from the 1099-B, the totals with basis reported to the IRS and no adjustments on line 1a or 8a (proceeds and cost), the others on Form 8949. This estimate counts it as long-term (line 15).')].filter(Boolean).join(' · '),
    }),
    // The books' capital gains account: sales and distributions alike, which the books do not tell apart.
    row(L('账本上的资本利得', 'Capital gains from the books'), L('Form 8949 和 Schedule D 第 1a–10 行，或第 13 行', 'Form 8949 and Schedule D lines 1a–10, or line 13'), booked, {
      detail: [src('D:8949/13'), L('账本的资本利得科目分不出卖出收益和资本利得分配：卖出按每笔的持有期填 Form 8949（或第 1a / 8a 行），1099-DIV 第 2a 栏的分配填第 13 行。把 1099-B、1099-DIV 加到税务文件里就会分开。这里的估算按长期算（第 15 行）。',
        'The books\' capital gains account does not tell sales from capital gain distributions: enter sales by their holding period on Form 8949 (or lines 1a and 8a), distributions (1099-DIV box 2a) on line 13. Added as tax documents, the 1099-B and 1099-DIV put them on their lines. This estimate counts them as long-term (line 15).')].filter(Boolean).join(' · '),
    }),
    row(L('短期资本亏损结转', 'Short-term capital loss carryover'), D('6'), cs ? -cs : 0, { detail: L('上一年的资本亏损结转工作表', 'The prior year\'s Capital Loss Carryover Worksheet') }),
    row(L('净短期资本利得（亏损）', 'Net short-term capital gain or (loss)'), D('7'), short, { keep: true }),
    row(L('出租屋卖出收益（Form 4797）', 'Gain from Form 4797'), D('11'), l11),
    row(L('资本利得分配', 'Capital gain distributions'), D('13'), l13, { detail: src('D:13') }),
    row(L('长期资本亏损结转', 'Long-term capital loss carryover'), D('14'), cl ? -cl : 0, { detail: L('上一年的资本亏损结转工作表', 'The prior year\'s Capital Loss Carryover Worksheet') }),
    row(L('净长期资本利得（亏损）', 'Net long-term capital gain or (loss)'), D('15'), long, { keep: true }),
    row(L('合计', 'Total'), D('16'), total, { keep: true }),
    // The depreciation part of a rental's gain (the Unrecaptured Section 1250 Gain Worksheet): taxed
    // at up to 25 % by the Schedule D Tax Worksheet.
    row(L('未收回的第 1250 条收益（出租屋折旧部分）', 'Unrecaptured section 1250 gain'), D('19'), d.unrecaptured_1250, {
      detail: L('Unrecaptured Section 1250 Gain Worksheet 第 18 行：卖房收益和卖出前已提折旧（Form 4797 第 24、22 行）取小；有这一行就用 Schedule D Tax Worksheet 算税（这部分最高 25%）。',
        'Line 18 of the Unrecaptured Section 1250 Gain Worksheet: the smaller of the gain and the depreciation allowed through the sale (Form 4797 lines 24 and 22); with it the tax is worked on the Schedule D Tax Worksheet (this part at up to 25%).'),
    }),
  ];
  if (total < 0) {
    const limit = d.profile?.filing_status === 'mfs' ? -1500 : -3000;
    rows.push(row(L('可抵的资本亏损', 'Capital loss allowed'), L('Schedule D 第 21 行 → 1040 第 7 行', 'Schedule D line 21 → 1040 line 7'), Math.max(total, limit), { keep: true }));
  }
  return rows;
}

// The asset calculations' sections; a calculation that failed (null) adds none. The deduction
// worksheet (a personal book's) gives Schedule E's line 26 and Schedule D's carryovers.
function assetSections([se, f8949, loans, mileage, f4562], d = null, mmllc = false) {
  const out = [];
  if (se && (list(se.columns).length || list(se.sales).length)) {
    // A property sold in the year: its gain (Form 4797) as typed on it, or what is missing.
    // Form 4797 Part III of the property: the depreciation allowed through the sale (line 22), which
    // the program works out, and the gain (line 24) as typed, which goes through line 7 to Schedule D
    // line 11 (a loss to Schedule 1 line 4).
    const sales = list(se.sales).flatMap((x) => {
      const item = L('出租屋卖出收益：{0}', 'Gain on the sale of {0}', x.name ?? '');
      const dep = row(L('卖出前已提折旧：{0}', 'Depreciation allowed through the sale: {0}', x.name ?? ''), at('Form 4797', '22'), x.depreciation, {
        keep: true, detail: L('{0} 卖出；这套房的资产（房屋、改良，土地不折旧）按月中惯例折旧到卖出当月', 'Sold {0}; the property\'s assets (building, improvements; land is not depreciated) by the mid-month convention through the month of the sale', x.sold ?? ''),
      });
      if (x.gain === null || x.gain === undefined) {
        return [dep, row(item, L('Form 4797 → Schedule D 第 11 行', 'Form 4797 → Schedule D line 11'), null, { none: true, detail: L('{0} 卖出。本程序不计算卖房收益（售价减卖房费用，再减去成本减已提折旧 {1}），要另外加上：算好后填在这套房的「卖出收益（Form 4797）」里，估算就会算进去。',
          'Sold {0}. The gain (the price less selling costs, less the cost reduced by the {1} of depreciation taken) is not worked out by this program and must be added: type it as the property’s “Gain on sale (Form 4797)” so the estimate includes it.',
          x.sold ?? '', usd(x.depreciation)) })];
      }
      const where = num(x.gain) >= 0 ? L('Form 4797 第 24 行（第三部分）→ 第 7 行 → Schedule D 第 11 行', 'Form 4797 line 24 (Part III) → line 7 → Schedule D line 11')
        : L('Form 4797 第一部分 → 第 7、11、18b 行 → Schedule 1 第 4 行', 'Form 4797 Part I → lines 7, 11 and 18b → Schedule 1 line 4');
      return [dep, row(item, where, x.gain, { keep: true, detail: L('{0} 卖出（按填写的数字）', 'Sold {0} (as typed)', x.sold ?? '') })];
    });
    out.push(section(L('出租屋（{0}）', 'Rentals ({0})', se.form), 'rentals', [...scheduleERows(se, d), ...sales], se.note));
  }
  if (d) out.push(...scheduleE2Section(d));
  const d8949 = f8949 && list(f8949.summary).length ? form8949Rows(f8949) : [];
  const dRows = scheduleDRows(f8949, d);
  if (d8949.length || dRows.length) {
    out.push(section(L('股票买卖（8949 / Schedule D）', 'Stock sales (8949 / Schedule D)'), 'stocks', [...d8949, ...dRows]));
  }
  if (loans && list(loans.loans).length) {
    out.push(section(L('贷款利息', 'Loan interest'), 'loans', list(loans.loans).map((l) =>
      row(l.name, L('按贷款用途：房贷 → Schedule A；经营 → Schedule C；出租 → Schedule E',
        'By use: mortgage → Schedule A; business → Schedule C; rental → Schedule E'), l.interest_paid, {
        exact: true, detail: L('本金 {0} · 年底余额 {1}', 'principal {0} · year-end {1}', usd(l.principal_paid), usd(l.year_end_balance)),
      }))));
  }
  if (mileage && mileage.deductions && typeof mileage.deductions === 'object') {
    const m = mileage.deductions;
    // Already within the lines' totals, which round only once: the cents are kept.
    const exact = { exact: true };
    out.push(section(L('车辆里程', 'Mileage'), 'mileage', [
      // Each is already in the figure of its line above: shown for the record, not to add again.
      row(L('营业里程扣除', 'Business mileage'), L('已含在 Schedule C 第 9 行（Part IV）', 'Included in Schedule C line 9 (Part IV)'), m.business, exact),
      row(L('出租屋里程', 'Rental mileage'), L('已含在 Schedule E 第 6 行', 'Included in Schedule E line 6'), m.rental, exact),
      row(L('医疗里程', 'Medical mileage'), L('已含在 Schedule A 第 1 行', 'Included in Schedule A line 1'), m.medical, exact),
      row(L('慈善里程', 'Charitable mileage'), L('已含在 Schedule A 第 11 行', 'Included in Schedule A line 11'), m.charity, exact),
    ]));
  }
  if (d && f4562 && (num(f4562.total) !== 0 || list(f4562.part3).length)) {
    out.push(section(L('折旧（Form 4562）', 'Depreciation (Form 4562)'), 'depreciation', householdDepreciationRows(f4562),
      L('出租屋的折旧按房子分列在 Schedule E 第 18 行（已含在上面的出租屋部分）；当年开始使用资产的年份要附 Form 4562。',
        'Rental depreciation goes on Schedule E line 18 property by property (already in the rentals section above); Form 4562 is attached for a year that places property in service.')));
  } else if (f4562 && (Number(f4562.total) || 0) !== 0) {
    // Section 179 by its lines: the deduction of the year (12), the cost elected (8), the carryover (13).
    const l = f4562.sec179 && typeof f4562.sec179 === 'object' ? f4562.sec179 : {};
    const allowed = f4562.sec179 ? l.allowed : f4562.sec179_total;
    out.push(section(L('折旧（Form 4562）', 'Depreciation (Form 4562)'), 'depreciation', [
      row(L('本年折旧', 'Current-year depreciation'), mmllc ? L('Form 4562 → Form 1065 第 16a 行（第179条进 K-1 第 12 栏）', 'Form 4562 → Form 1065 line 16a (section 179 to K-1 box 12)')
        : L('Form 4562 → Schedule C 第 13 行', 'Form 4562 → Schedule C line 13'), f4562.total),
      // Kept at 0 beside an election: the income limit allowed nothing this year.
      row(L('第179条扣除', 'Section 179 deduction'), L('Form 4562 第 12 行', 'Form 4562 line 12'), allowed, { keep: Number(l.elected) > 0 }),
      ...(Number(l.elected) !== Number(allowed)
        ? [row(L('第179条选择扣除的成本', 'Section 179 elected cost'), L('Form 4562 第 8 行', 'Form 4562 line 8'), l.elected)] : []),
      row(L('第179条结转下一年', 'Section 179 carryover to next year'), L('Form 4562 第 13 行', 'Form 4562 line 13'), l.carryover),
    ]));
  }
  return out;
}

// The class names of Form 4562 Part III section B by line.
const PART3_LINES = {
  '19b': ['5 年资产', '5-year property'], '19c': ['7 年资产', '7-year property'], '19e': ['15 年资产', '15-year property'],
  '19h': ['住宅出租房产', 'Residential rental property'], '19i': ['非住宅房产', 'Nonresidential real property'],
};

// A household's Form 4562: the assets placed in service in the year on their lines of Part III
// (section B: the month placed, basis for depreciation, recovery period, convention, method and the
// year's deduction), the bonus (line 14), the earlier years' assets (line 17) and the total (line 22).
function householdDepreciationRows(f) {
  const rows = list(f.part3).map((a) => {
    const cls = PART3_LINES[a.line] ?? ['', ''];
    const who = [a.property_name, a.name].filter(Boolean).join(' · ');
    return row(L(cls[0] + '：{0}', cls[1] + ': {0}', who), L('Form 4562 第三部分第 {0} 行 (g) 栏', 'Form 4562 Part III line {0}, column (g)', a.line), a.current, {
      keep: true,
      detail: L('(b) {0} · (c) 折旧基数 {1} · (d) {2} 年 · (e) {3} · (f) {4}', '(b) {0} · (c) basis {1} · (d) {2} yrs · (e) {3} · (f) {4}',
        a.month ?? '', usdWhole(whole(a.basis)), a.life ?? '', a.convention ?? '', a.method ?? ''),
    });
  });
  rows.push(row(L('特别折旧（bonus）', 'Special depreciation allowance (bonus)'), at('Form 4562', '14'), f.line14),
    row(L('以前年度开始使用的资产的 MACRS 折旧', 'MACRS deductions for assets placed in service in earlier years'), at('Form 4562', '17'), f.line17),
    row(L('列名财产（车辆）', 'Listed property (vehicles)'), L('Form 4562 第五部分第 28 行', 'Form 4562 Part V line 28'), f.listed),
    row(L('本年折旧合计', 'Total depreciation'), L('Form 4562 第 22 行 → Schedule E 第 18 行', 'Form 4562 line 22 → Schedule E line 18'), f.total, { keep: true }));
  return rows;
}

// A partnership's page 1 by its own lines, then the items Schedule K states apart.
function partnershipRows(c) {
  const totals = ['1065:8', '1065:22', '1065:23'];
  return [
    ...list(c.form1065_lines).map((l) => row(pk(l.label), L('Form 1065 第 {0} 行', 'Form 1065 line {0}', String(l.line ?? '').replace(/^1065:/, '')),
      l.amount, { keep: totals.includes(l.line) })),
    ...list(c.schedule_k).filter((l) => l.line !== 'K:1').map((l) => row(pk(l.label),
      L('Schedule K 第 {0} 行', 'Schedule K line {0}', String(l.line ?? '').replace(/^K:/, '')), l.amount)),
  ];
}

// A member's share of the items stated apart, where the member's own return takes each.
function separateRows(k) {
  return [
    row(L('Box 5 利息收入', 'Box 5 Interest income'), L('成员个人报税：Schedule B', "Member's return: Schedule B"), k.box5_interest),
    row(L('Box 12 第179条扣除', 'Box 12 Section 179 deduction'), L('成员个人报税：Form 4562 → Schedule E', "Member's return: Form 4562 → Schedule E"), k.box12_sec179),
    row(L('Box 13A 慈善捐款（现金）', 'Box 13A Charitable contributions (cash)'), L('成员个人报税：Schedule A', "Member's return: Schedule A"), k.box13_charitable),
    row(L('Box 18C 不可扣除的费用', 'Box 18C Nondeductible expenses'), L('减少成员的税基，不上报税表', "Lowers the member's basis; on no return line"), k.box18c_nondeductible),
  ];
}

// Schedule C's lines as the calculation has them, then its totals: line 28 the expenses of lines
// 8 to 27b, line 29 the tentative profit, line 30 the home office by the simplified method (its
// square feet), line 31 the net. Form 1065 (a partnership's) by the lines it folds them into.
function scheduleCSection(type, c) {
  const mmllc = type === 'mmllc';
  const form = mmllc ? 'Form 1065' : 'Schedule C';
  if (mmllc && list(c.form1065_lines).length) return section(L('{0} 各行', '{0} lines', form), 'schedc', partnershipRows(c));
  const lines = list(c.lines);
  const home = mmllc ? 0 : num(lines.find((l) => l.line === 'C:30')?.amount);
  const rows = lines.filter((l) => mmllc || l.line !== 'C:30').map((l) => row(pk(l.label), form + ' ' + String(l.line ?? '').replace(/^C:/, ''), l.amount));
  rows.push(row(L('总收入', 'Gross income'), L('第 7 行', 'Line 7'), c.gross_income, { keep: true }),
    row(L('费用合计', 'Total expenses'), L('第 28 行', 'Line 28'), cents(num(c.total_expenses) - home), {
      keep: true, detail: home ? L('不含居家办公（第 30 行）', 'Without the home office (line 30)') : '',
    }));
  if (home) {
    const sq = num(c.home_office_sqft);
    rows.push(row(L('暂定利润', 'Tentative profit'), L('第 29 行', 'Line 29'), cents(num(c.gross_income) - num(c.total_expenses) + home), { keep: true }),
      row(L('居家办公（简易法）', 'Business use of home (simplified method)'), L('第 30 行', 'Line 30'), home, {
        keep: true,
        detail: sq ? L('(b) 办公用的面积 {0} 平方英尺 × $5；(a) 房子总面积账本里没有，要自己填', '(b) the office, {0} sq ft × $5; (a) the home\'s total square feet are not in the books: type them on the line', sq) : '',
      }));
  }
  rows.push(row(L('净利润（亏损）', 'Net profit (loss)'), mmllc ? L('1065 第 23 行（普通营业收入）', '1065 line 23 (ordinary business income)')
    : L('第 31 行 → 1040 Schedule 1', 'Line 31 → 1040 Schedule 1'), c.net_profit, { keep: true }));
  return section(L('{0} 各行', '{0} lines', form), 'schedc', rows);
}

// The owner's self-employment tax, and the QBI of this business: its deduction (Form 8995 line
// 15) is the household's, worked with the owner's other income on the owner's return.
function seSection(c) {
  return section(L('自雇税和 QBI', 'Self-employment tax & QBI'), 'schedc', [
    // Where a household counts the owner's W-2 wages, its figure goes on the return; this book's
    // alone is kept beside it, labelled.
    ...list(c.household_se).flatMap((h) => [
      row(L('自雇税（报税用，含「{0}」的 W-2 工资 {1}）', 'Self-employment tax — for the return (with the W-2 wages of “{0}”, {1})',
        h.name ?? '', usd(h.wages)), 'Schedule SE → 1040 Schedule 2', h.se_tax, { keep: true }),
      row(L('一半自雇税可扣（报税用，「{0}」）', 'Deductible half of SE tax — for the return (“{0}”)', h.name ?? ''),
        L('1040 Schedule 1 第 15 行', '1040 Schedule 1 line 15'), h.se_tax_half, { keep: true }),
    ]),
    row(list(c.household_se).length ? L('自雇税（只按这个账本，不用于报税）', 'Self-employment tax — this book alone (not for the return)')
      : L('自雇税（估算）', 'Self-employment tax (estimate)'), 'Schedule SE → 1040 Schedule 2', c.se_tax),
    row(list(c.household_se).length ? L('一半自雇税（只按这个账本，不用于报税）', 'Deductible half of SE tax — this book alone (not for the return)')
      : L('一半自雇税可扣', 'Deductible half of SE tax'), L('1040 Schedule 1 第 15 行', '1040 Schedule 1 line 15'), c.se_tax_half),
    row(L('合格业务收入（QBI）', 'Qualified business income (QBI)'), L('Form 8995 第 1 行 (c) 栏', 'Form 8995 line 1, column (c)'), c.qbi),
    noAmount(L('QBI 扣除', 'QBI deduction'), L('Form 8995 第 15 行：在业主的个人报税表上算', 'Form 8995 line 15: worked on the owner\'s return')),
  ], [L('QBI 扣除是所有生意的 QBI 合计的 20% 和 QBI 扣除前应税收入的 20% 取小，要和业主的其他收入一起算：见家庭账本的报税资料（Form 8995）。',
    'The QBI deduction is the lesser of 20% of the QBI of all the owner\'s businesses and 20% of the taxable income before it, so it is worked with the owner\'s other income: see the household book\'s tax package (Form 8995).'),
  c.wages_note, c.qbi_note].filter(Boolean).map(pk).join(' '));
}

function k1Sections(members) {
  // Names go in as arguments: a member's name is never read as a template.
  return list(members?.k1).map((k) => section(L('K-1 · {0}（{1}%）', 'K-1 · {0} ({1}%)', k.member, k.pct), 'members', [
    row(L('Box 1 普通营业收入', 'Box 1 Ordinary business income'),
      L('成员个人报税：Schedule E 第 28 行 → Schedule 1 第 5 行', "Member's return: Schedule E line 28 → Schedule 1 line 5"), k.box1_ordinary, { keep: true }),
    row(L('Box 4 保证付款', 'Box 4 Guaranteed payments'), L('成员个人报税：Schedule E 第 28 行（另列）', "Member's return: Schedule E line 28 (a row of its own)"), k.box4_guaranteed),
    row(L('Box 14 自雇收入（估算）', 'Box 14 SE earnings (estimate)'), L('成员个人报税：Schedule SE 第 2 行', "Member's return: Schedule SE line 2"), k.box14_se_earnings),
    row(L('Box 19 分配', 'Box 19 Distributions'), 'Schedule K-1', k.box19_distributions),
    ...separateRows(k),
  ]));
}

function businessSections(type, c, members, nec) {
  const out = [scheduleCSection(type, c)];
  if (type !== 'mmllc') out.push(seSection(c));
  else out.push(...k1Sections(members));
  out.push(...filing1099Sections(nec));
  return out;
}

// The information returns the book's payments call for: the 1099-NECs (box 1) and the landlords'
// 1099-MISCs (box 1, rents), each with its due date; a business's and a nonprofit's alike.
function filing1099Sections(nec) {
  const out = [];
  const rows = list(nec?.rows);
  const required = rows.filter((r) => r.required);
  if (required.length) {
    out.push(section(L('要开的 1099-NEC', '1099-NECs to file'), 'nec1099', required.map((r) =>
      row(r.vendor?.name ?? '', nec.due ? L('{0} 前寄给对方并报 IRS（IRIS）', 'Send and file by {0} (IRS IRIS)', nec.due)
        : L('次年 1 月 31 日前寄给对方并报 IRS（IRIS）', 'Send and file by January 31 (IRS IRIS)'), r.reportable, { exact: true }))));
  }
  const misc = rows.filter((r) => r.misc_due);
  const dates = nec?.misc_due || {};
  if (misc.length) {
    out.push(section(L('要开的 1099-MISC（租金）', '1099-MISCs to file (rents)'), 'nec1099', misc.map((r) =>
      row(r.vendor?.name ?? '', L('第 1 栏租金：{0} 前寄给对方；{1} 前电子申报 IRS（纸本 {2}）',
        'Box 1 rents: to the payee by {0}; to the IRS by {1} electronically ({2} on paper)', dates.recipient, dates.electronic, dates.paper),
      r.reportable, { exact: true }))));
  }
  return out;
}

function nonprofitSections(f, nec) {
  return [section(L('应该申报 {0}', 'File {0}', f.form), 'np990', [
    row(L('总收入（gross receipts）', 'Gross receipts'), pk(f.why), f.gross_receipts, { keep: true }),
    row(L('资产合计', 'Total assets'), '990 / 990-EZ', f.total_assets, { keep: true }),
    noAmount(L('申报期限 {0}', 'Due {0}', f.due), 'IRS'),
  ], f.note), ...filing1099Sections(nec)];
}

// By country: the calculation, its details page and the section title of a personal book, then of
// the other book types.
const INTL = {
  TW: [['tw_tax', 'twtax', '综合所得税', 'Income tax'], ['tw_biz', 'twbiz', '执行业务所得', 'Practice income']],
  CA: [['ca_tax', 'catax', 'T1 报税整理', 'T1 summary'], ['t2125', 't2125', 'T2125 自雇', 'T2125 business']],
  CN: [['cn_iit', 'cntax', '个税年度汇算', 'IIT reconciliation'], ['cn_biz', 'cnbiz', '经营所得 / 增值税', 'Business tax / VAT']],
};

const INTL_TOTALS = [
  ['net', '净额', 'Net'],
  ['tax', '应纳税额（试算）', 'Tax (estimate)'],
  ['federal_tax', '联邦税（估算）', 'Federal tax (estimate)'],
  ['profit', '利润', 'Profit'],
  // Small-scale VAT only: a general taxpayer's VAT is left to the invoicing system.
  ['vat_total', '增值税（小规模纳税人）', 'VAT (small-scale taxpayer)', (r) => Array.isArray(r.vat)],
  ['surcharge_total', '附加税费', 'VAT surcharges', (r) => Array.isArray(r.vat)],
];

// What is still owed, or paid too much, named by its sign: a business's income tax against its
// prepayments, a return's tax against what was withheld.
function dueRow(r) {
  const due = num(r.due);
  const biz = r.prepaid !== undefined;
  const label = due < 0 ? (biz ? L('多缴，可退', 'Overpaid, refundable') : L('可退税', 'Refund'))
    : (biz ? L('还要缴', 'Still due') : L('应补税', 'To pay'));
  return row(label, '', Math.abs(due), { keep: true, exact: true });
}

function intlSection(spec, r) {
  const lines = Array.isArray(r.lines) ? r.lines : list(r.income);
  // Taiwan: the filing method the tax follows (a spouse's income taxed apart when that costs less).
  const method = list(r.filing_methods).find((m) => m.key === r.filing_method);
  return section(L(spec[2], spec[3]), spec[1], [
    // Another country's return: its figures as the calculation has them.
    ...lines.map((l) => row(pk(l.label), l.key ?? '', l.amount, { exact: true })),
    ...(method ? [row(pk(method.label), L('计税方式', 'Filing method'), method.tax, { keep: true, exact: true })] : []),
    ...INTL_TOTALS.filter(([k, , , when]) => r[k] !== undefined && r[k] !== null && (!when || when(r)))
      .map(([k, zh, en]) => row(L(zh, en), '', r[k], { keep: true, exact: true })),
    ...(r.due !== undefined && r.due !== null ? [dueRow(r)] : []),
    ...(r.no_filing ? [noAmount(pk(r.no_filing), L('年度汇算', 'Annual reconciliation'))] : []),
  ], r.note);
}

// The asset calculations of a book, in the order assetSections takes them.
const ASSET_CALCS = ['schedule_e', 'form8949', 'loans', 'mileage', 'form4562'];

// Where each calculation's warnings come from, as the rows name it.
const WARN_FROM = {
  deductions: ['抵扣', 'Deductions'], schedule_e: ['出租屋 / Schedule E', 'Rentals / Schedule E'],
  form8949: ['股票买卖 / Form 8949', 'Stock sales / Form 8949'], loans: ['贷款', 'Loans'], mileage: ['车辆里程', 'Mileage'],
  form4562: ['折旧 / Form 4562', 'Depreciation / Form 4562'], schedule_c: ['Schedule C', 'Schedule C'],
  members: ['成员', 'Members'], nec1099: ['1099-NEC', '1099-NEC'], form990: ['Form 990', 'Form 990'],
  outlook: ['收入和退税预估', 'Refund estimate'],
};

// The calculations' warnings, each once, as rows without an amount; and where the refund estimate
// has no tax tables of the year, that it borrows another year's. None when nothing warns.
function warningSection(y, results, estimate = null) {
  const seen = new Set();
  const rows = [];
  const add = (key, text) => {
    if (!text || seen.has(text)) return;
    seen.add(text);
    rows.push(noAmount(text, L(WARN_FROM[key][0], WARN_FROM[key][1])));
  };
  for (const [key, r] of results) for (const w of list(r?.warnings)) add(key, pk(w));
  const p = estimate && typeof estimate.projection === 'object' && estimate.projection ? estimate.projection : null;
  const from = p ? num(p.tables_year) : 0;
  if (p && from && from !== num(y)) {
    add('outlook', L('还没有内置 {0} 年的税表：税额、扣除和限额按 {1} 年的估算，{0} 年的数字公布后请核对。',
      'No {0} tax tables are built in yet: the tax, deductions and limits are estimated with {1}\'s. Check them against {0}\'s figures once published.', y, from));
  }
  if (!rows.length) return [];
  const out = section(L('提醒（{0} 条）', 'Warnings ({0})', rows.length), 'deductions', rows,
    L('各项计算给出的提醒，报税前请逐条看过。', 'What the calculations warn of: read each before filing.'));
  out.warnings = true;
  return [out];
}

// Runs the book's calculations in order (the asset ones together) and makes its sections. A
// calculation the page cannot do without throws; the others count as no result.
async function gather(info, y) {
  const calc = (name) => rec.calc(name, { year: y });
  const soft = (name) => calc(name).catch(() => null);
  if (info.country !== 'US') {
    const pair = INTL[info.country];
    if (!pair) return [];
    const spec = pair[info.type === 'personal' ? 0 : 1];
    return [intlSection(spec, await calc(spec[0]))];
  }
  if (info.type === 'personal') {
    // The filing figures are the books' as they stand: a year still running is not projected here.
    const books = (name) => rec.calc(name, { year: y, annualize: 0 });
    const d = await books('deductions');
    const assets = await Promise.all(['schedule_e', 'form8949', 'loans', 'mileage', 'form4562'].map(soft));
    const estimate = await books('outlook').catch(() => null);
    return [...warningSection(y, [['deductions', d], ...ASSET_CALCS.map((k, i) => [k, assets[i]])], estimate),
      ...personalSections(d), ...childrenSection(d), ...returnSection(estimate), ...creditSection(estimate), ...form8995Section(estimate), ...assetSections(assets, d)];
  }
  if (info.type === 'nonprofit') {
    const f = await calc('form990');
    return [...warningSection(y, [['form990', f]]), ...nonprofitSections(f, await soft('nec1099'))];
  }
  const c = await calc('schedule_c');
  const members = info.type === 'mmllc' ? await soft('members') : null;
  const nec = await soft('nec1099');
  const assets = await Promise.all(ASSET_CALCS.map(soft));
  return [...warningSection(y, [['schedule_c', c], ['members', members], ['nec1099', nec], ...ASSET_CALCS.map((k, i) => [k, assets[i]])]),
    ...businessSections(info.type, c, members, nec), ...assetSections(assets, null, info.type === 'mmllc')];
}

// ---- the page ------------------------------------------------------------------------------------

function sectionHtml(s, y) {
  const body = s.rows.length
    ? '<table class="list pack"><thead><tr><th>' + esc(L('项目', 'Item')) + '</th><th>' + esc(L('在哪里填', 'Where it goes')) +
      '</th><th class="num">' + esc(L('金额', 'Amount')) + '</th></tr></thead><tbody>' + s.rows.map((r) => '<tr><td class="txt"><b class="item">' +
        esc(r.item) + '</b>' + (r.detail ? '<div class="small muted detail">' + esc(r.detail) + '</div>' : '') + '</td><td class="txt where">' +
        esc(r.where) + '</td><td class="num amount">' + esc(shownAmount(r)) + '</td></tr>').join('') + '</tbody></table>'
    : '<p class="muted empty">' + esc(L('这一年没有数字。', 'Nothing for this year.')) + '</p>';
  return '<div class="card packsec' + (s.warnings ? ' warnings' : '') + '"><div class="toolbar"><h3>' + esc(s.title) + '</h3><span class="spacer"></span>' +
    '<a class="details no-print" href="' + esc(hashFor(s.details, { year: y })) + '">' + esc(L('明细', 'Details')) + ' →</a></div>' +
    body + (s.note ? '<p class="muted small note">' + esc(s.note) + '</p>' : '') + '</div>';
}

function csvRows(sections) {
  const rows = [[L('部分', 'Section'), L('项目', 'Item'), L('在哪里填', 'Where'), L('金额', 'Amount'), L('说明', 'Detail')]];
  for (const s of sections) {
    // Plain numbers: whole dollars as on the page, an exact row with its two decimals.
    for (const r of s.rows) rows.push([s.title, r.item, r.where, fileAmount(r), r.detail]);
  }
  return rows;
}

// Gathers into the page's own view; a drawing overtaken by a newer one stops and says nothing.
async function fill(view, info, y) {
  const box = view.querySelector('.sections');
  let sections = [];
  try {
    sections = await gather(info, y);
  } catch (err) {
    if (!view.isConnected) return;
    if (err?.status !== 401) toast(err && err.message ? err.message : String(err), true);
    sections = [];
  }
  if (!view.isConnected) return;
  // The first section of the return stays even when empty (the warnings, when any, come before it).
  const firstReturn = sections.findIndex((s) => !s.warnings);
  sections = sections.filter((s, i) => i === firstReturn || s.rows.length);
  box.innerHTML = sections.length ? sections.map((s) => sectionHtml(s, y)).join('')
    : '<div class="card nothing"><p>' + esc(L('这一年还没有可报的数据。', 'Nothing to report for this year yet.')) + '</p></div>';
  const exp = view.querySelector('.btn.export');
  exp.addEventListener('click', () => exportRows('tax-package-' + info.name + '-' + y + '.csv', csvRows(sections)));
  exp.disabled = false;
}

async function taxpackPage(arg, redraw) {
  // Taken before anything waits, so a drawing overtaken by a newer one never lands on it.
  const view = document.getElementById('view');
  const info = S.book.info;
  const y = pageYear();
  const us = info.country === 'US';
  const audit = us && extras.auditButton ? extras.auditButton() : '';
  view.innerHTML = '<div class="toolbar"><h2>' + esc('🧮 ' + L('报税资料', 'Tax package') + ' · ' + y) + '</h2><span class="spacer"></span>' +
    yearSelect(y).replace('class="fld yearpick"', 'class="fld yearpick noprint"') + audit +
    '<button type="button" class="btn export" disabled>' + esc(L('导出', 'Export')) + '</button>' +
    '<button type="button" class="btn print">' + esc(L('打印 / PDF', 'Print / PDF')) + '</button></div>' +
    // FreeTaxUSA files US returns only: another country's book names no program.
    '<p class="muted small intro">' + esc(L('这里整理了这个账本报税需要的每个数字，以及它在报税软件' + (us ? '（例如 FreeTaxUSA）' : '') + '或表格上填在哪里。' +
      '每一部分的「明细」可以看数字的来源。这是整理出来的估算，不是税务建议。',
    'Every number of this book that you need for filing, with where it goes in a filing program' + (us ? ' (such as FreeTaxUSA)' : '') + ' or on the form. ' +
      '"Details" on each section shows where a number comes from. An organized estimate, not tax advice.')) + '</p>' +
    (us ? '<p class="muted small rounding">' + esc(L('表上每一行的金额按整美元填（和 IRS 各表的说明一样）：不到 50 美分的去掉，50 到 99 美分进到下一美元；' +
      '一行由几笔相加时，先带美分相加，只把合计取整，所以合计可能和各行取整后的和差 $1。不是表上一行的数字（已含在某行里的、要开的 1099）保留美分。',
    'Amounts on a line of a return are in whole dollars, as the instructions of the IRS forms round them: under 50 cents dropped, 50 to 99 cents up to the next dollar. ' +
      'Where several amounts add up to a line, they are added with their cents and only the total is rounded, so a total can differ by $1 from the sum of its rounded rows. ' +
      'Figures that are no line of a return (those already within a line, the 1099s to send) keep their cents.')) + '</p>' : '') +
    '<div class="auditrisk"></div><div class="sections"><p class="muted gathering">' + esc(L('正在整理……', 'Gathering…')) + '</p></div>';
  view.querySelector('select[name=year]').addEventListener('change', (ev) => goTo(hashFor('taxpack', { year: ev.target.value }), redraw));
  view.querySelector('.btn.print').addEventListener('click', () => window.print());
  if (us && info.type !== 'nonprofit' && extras.auditRiskCard) {
    // The card may come after the sections; it is left out when it fails.
    Promise.resolve().then(() => extras.auditRiskCard(y)).then((html) => {
      if (view.isConnected) view.querySelector('.auditrisk').innerHTML = html || '';
    }).catch(() => {});
  }
  if (audit && extras.bindAuditButton) {
    // The button is looked up in the document, so it is bound once this view is the one on show.
    setTimeout(() => { if (view.isConnected && !view.hidden) extras.bindAuditButton(y); }, 0);
  }
  // The page shows at once with its progress line and fills in as the calculations answer.
  fill(view, info, y);
}

export const pages = [
  { key: 'taxpack', label: ['报税资料', 'Tax package'], types: [], render: taxpackPage, afterReports: true },
];
