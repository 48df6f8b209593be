// The tax pages of Taiwanese, Canadian and mainland-China books: one page per calculator with a year
// choice, the warnings, key figures, line tables, the note, printing, a CSV download and, where the
// calculator has one, the form of its profile record. The pages show what the server computes.
import { L, pk, esc, usd, toast } from '../core/util.js';
import { rec, formModal } from '../core/crud.js';
import { exportRows } from '../core/verify.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';

const BIZ = ['sole_prop', 'smllc', 'mmllc'];

// The year of the address; without one the year being filed: the previous one until the end of June.
function pageYear() {
  const y = Number(hashQuery().get('year'));
  if (Number.isInteger(y) && y >= 1901 && y <= 2199) return y;
  const now = new Date();
  return now.getMonth() < 6 ? now.getFullYear() - 1 : now.getFullYear();
}

const num = (v) => Number(v) || 0;
// Amounts in the CSV files: plain decimals, so spreadsheets read them as numbers.
const plain = (v) => num(v).toFixed(2);

function kpi(label, value, cls = '') {
  return '<div class="kpi"><div class="muted small">' + esc(label) + '</div><div class="kpi-v' + (cls ? ' ' + cls : '') +
    '">' + esc(usd(value)) + '</div></div>';
}

// To pay or refund, by the sign of `due`.
function dueKpi(due) {
  const d = num(due);
  return kpi(d >= 0 ? L('应补税', 'To pay') : L('可退税', 'Refund'), Math.abs(d), d > 0 ? 'bad-text' : 'good-text');
}

function warningsHtml(list) {
  return (Array.isArray(list) ? list : []).map((w) => '<div class="warnbox">' + esc(pk(w)) + '</div>').join('');
}

// A line table: code (blank when codeHead is null), the label with its note under it, the amount.
function linesTable(lines, codeHead) {
  const rows = (Array.isArray(lines) ? lines : []).map((l) => '<tr data-key="' + esc(l.key) + '"><td class="code">' +
    (codeHead === null ? '' : esc(l.key)) + '</td><td>' + esc(pk(l.label)) +
    (l.note ? '<div class="muted small lnote">' + esc(pk(l.note)) + '</div>' : '') + '</td><td class="num">' +
    esc(usd(l.amount)) + '</td></tr>').join('');
  return '<table class="list lines"><thead><tr><th>' + esc(codeHead || '') + '</th><th>' + esc(L('项目', 'Item')) +
    '</th><th class="num">' + esc(L('金额', 'Amount')) + '</th></tr></thead><tbody>' + rows + '</tbody></table>';
}

function card(title, inner, cls = '') {
  return '<div class="card' + (cls ? ' ' + cls : '') + '"><h3>' + esc(title) + '</h3>' + inner + '</div>';
}

// The title row: heading, year choice, the profile button when there is a form, CSV and Print.
function toolbar(title, y, profileLabel) {
  const cur = new Date().getFullYear();
  const years = [...new Set([cur, cur - 1, cur - 2, y])].sort((a, b) => b - a);
  return '<div class="toolbar"><h2>' + esc(title) + '</h2><span class="spacer"></span>' +
    '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="year" data-nosearch>' +
    years.map((v) => '<option value="' + v + '"' + (v === y ? ' selected' : '') + '>' + v + '</option>').join('') +
    '</select></label>' +
    (profileLabel ? '<button type="button" class="btn profile">' + esc(profileLabel) + '</button>' : '') +
    '<button type="button" class="btn csv">⬇ CSV</button>' +
    '<button type="button" class="btn print">' + esc(L('打印', 'Print')) + '</button></div>';
}

// Draws the page into its view (taken before the page's requests, so a drawing overtaken by a
// newer one never lands on the newer page) and wires the common controls; csv() gives
// [file name, rows], profile() opens the form.
function draw(view, key, y, redraw, html, { csv, profile }) {
  view.innerHTML = html;
  view.querySelector('select[name=year]').addEventListener('change', (ev) =>
    goTo(hashFor(key, { year: ev.target.value }), redraw));
  view.querySelector('.btn.print').addEventListener('click', () => window.print());
  view.querySelector('.btn.csv').addEventListener('click', () => {
    const [name, rows] = csv();
    exportRows(name, rows);
  });
  if (profile) view.querySelector('.btn.profile').addEventListener('click', profile);
  return view;
}

// The citations of the mainland tables are written in Chinese; in English each part is given
// in English, and in Traditional Chinese the whole is converted like every other text.
const CN_SOURCES = [
  ['国发〔2023〕13 号', 'State Council notice Guofa [2023] No. 13'],
  ['财政部 税务总局公告 2023 年第 12 号、第 30 号', 'Ministry of Finance and State Taxation Administration announcements 2023 No. 12 and No. 30'],
  ['2026 年第 10 号', '2026 No. 10'],
  ['（2028 年起的优惠政策尚未公告，按到期不延续估算）', ' (the reliefs from 2028 are not announced yet; estimated as ending on schedule)'],
];
function sourceText(source) {
  const zh = String(source ?? '');
  let en = zh;
  for (const [a, b] of CN_SOURCES) en = en.split(a).join(b);
  en = en.replace(/；/g, '; ');
  return L(zh, /\p{Script=Han}/u.test(en) ? zh : en);
}

function noteHtml(note, source) {
  return '<p class="muted small note">' + esc(pk(note)) + '</p>' +
    (source ? '<p class="muted small source">' + esc(sourceText(source)) + '</p>' : '');
}

// A profile form over the stored record "main"; saving puts it and draws the page again.
function profileForm(kind, title, fields, value, redraw, prepare = (o) => o) {
  return () => formModal(title, fields, value, async (obj) => {
    await rec.put(kind, 'main', prepare(obj));
    await redraw();
  });
}

// The rows of a line table in a CSV: its section and the line's label in the app's language.
const itemRows = (section, lines) => (Array.isArray(lines) ? lines : []).map((l) => [section, pk(l.label), plain(l.amount)]);

// ---- Taiwan -----------------------------------------------------------------------------------

// A page title with the year as Taiwan names it: the ROC year, the Gregorian one beside it.
const rocTitle = (zh, en, y) => L(zh + ' · 民国 ' + (y - 1911) + ' 年度（' + y + '）', en + ' · ROC ' + (y - 1911) + ' (' + y + ')');

// Each earner's salary, for the salary special deduction that is capped per earner: the filer, the
// spouse and up to two dependents, kept by position in the profile's list (0 where nobody earns).
const SALARY_FIELDS = [
  { k: 'sal_0', type: 'money', label: ['本人薪资', 'Your salary'] },
  { k: 'sal_1', type: 'money', label: ['配偶薪资', "Spouse's salary"], show: (o) => !!o.married },
  { k: 'sal_2', type: 'money', label: ['受扶养亲属薪资（第 1 位）', 'Salary of dependent 1'], show: (o) => num(o.dependents) >= 1 },
  { k: 'sal_3', type: 'money', label: ['受扶养亲属薪资（第 2 位）', 'Salary of dependent 2'], show: (o) => num(o.dependents) >= 2 },
];

function salaryForm(profile) {
  const out = { ...(profile || {}) };
  const list = Array.isArray(out.salaries) ? out.salaries : [];
  SALARY_FIELDS.forEach((f, i) => { out[f.k] = list[i] ?? ''; });
  return out;
}

// Hidden persons earn nothing; trailing zeros are dropped, so a profile without salaries keeps using the count.
function salaryProfile(obj) {
  const out = { ...obj };
  const list = SALARY_FIELDS.map((f) => (f.show && !f.show(obj) ? '0' : String(obj[f.k] ?? '0') || '0'));
  for (const f of SALARY_FIELDS) delete out[f.k];
  while (list.length && !num(list[list.length - 1])) list.pop();
  out.salaries = list;
  return out;
}

// How the couple's tax was computed (Income Tax Act art. 15 II): each method the profile allows with
// the tax of the part computed apart and of the rest, the lowest marked as the one used.
function methodsHtml(r) {
  const list = Array.isArray(r.filing_methods) ? r.filing_methods : [];
  const used = list.find((m) => m.key === r.filing_method);
  const said = '<p class="method">' + esc(L('计税方式：', 'Filing method: ') + pk(used?.label) +
    (list.length > 1 ? L('，税额最低。', ' — the lowest tax.') : L('。', '.'))) + '</p>';
  if (list.length < 2) return said;
  const rows = list.map((m) => '<tr data-key="' + esc(m.key) + '"' + (m.key === r.filing_method ? ' class="used"' : '') + '><td>' +
    esc(pk(m.label)) + (m.key === r.filing_method ? ' <span class="badge good">' + esc(L('采用', 'used')) + '</span>' : '') +
    '</td><td class="num">' + esc(m.key === 'combined' ? '—' : usd(m.tax_apart)) + '</td><td class="num">' + esc(usd(m.tax_rest)) +
    '</td><td class="num">' + esc(usd(m.tax)) + '</td></tr>').join('');
  return said + '<table class="list methods"><thead><tr><th>' + esc(L('计税方式', 'Method')) + '</th><th class="num">' +
    esc(L('分开计税部分', 'Taxed separately')) + '</th><th class="num">' + esc(L('其余所得', 'The rest')) + '</th><th class="num">' +
    esc(L('应纳税额', 'Tax')) + '</th></tr></thead><tbody>' + rows + '</tbody></table>';
}

// The code column of the Taiwanese CSV holds the format codes of the income lines only.
const twRows = (section, lines, codes) => (Array.isArray(lines) ? lines : [])
  .map((l) => [section, codes ? l.key : '', pk(l.label), plain(l.amount)]);

async function twtaxPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = pageYear();
  const r = await rec.calc('tw_tax', { year: y });
  const roc = r.roc_year;
  const separate = r.dividend_method === 'separate';
  const dividends = L('股利：' + (separate ? '分开计税（28%）较省' : '合并计税（8.5% 抵减，上限 8 万）较省') + '。合并 ' +
    usd(r.tax_combined) + ' / 分开 ' + usd(r.tax_separate) + '。',
  'Dividends: ' + (separate ? 'separate 28% taxation is lower' : 'combined with 8.5% credit (max 80,000) is lower') +
    '. Combined ' + usd(r.tax_combined) + ' / separate ' + usd(r.tax_separate) + '.');
  const html = toolbar(rocTitle('综合所得税整理', 'Taiwan income tax', y), y,
    L('申报户资料', 'Household info')) +
    warningsHtml(r.warnings) +
    '<div class="kpis">' + kpi(L('综合所得净额', 'Net taxable income'), r.net_income) +
    kpi(L('应纳税额（试算）', 'Tax (estimate)'), r.tax) + kpi(L('已扣缴', 'Withheld'), r.withheld) + dueKpi(r.due) + '</div>' +
    card(L('计税方式', 'Filing method'), methodsHtml(r), 'methods') +
    '<p class="dividends">' + esc(dividends) + '</p>' +
    card(L('各类所得（格式代号）', 'Income by type (format code)'), linesTable(r.income, L('代号', 'Code'))) +
    card(L('免税额与扣除额', 'Exemptions & deductions'), linesTable(r.deductions, null) +
      '<h4>' + esc(L('列举扣除明细（和标准扣除额比较）', 'Itemized detail (vs standard)')) + '</h4>' +
      linesTable(r.itemized_detail, null)) +
    noteHtml(r.note);
  const fields = [
    { k: 'married', type: 'check', label: ['有配偶（合并申报）', 'Married (joint filing)'], wide: true },
    { k: 'dependents', type: 'number', label: ['受扶养亲属人数', 'Dependents'] },
    { k: 'age70', type: 'number', label: ['年满 70 岁人数', 'People aged 70+'] },
    ...SALARY_FIELDS,
    {
      k: 'practice_of', type: 'select', label: ['执行业务所得是谁的（比较分开计税用）', 'Whose practice income it is (to compare separate taxation)'],
      options: [['', '没有填', 'Not told'], ['self', '本人', 'Yours'], ['spouse', '配偶', "Your spouse's"]],
    },
    { k: 'earners', type: 'number', label: ['有薪资的人数（没填各人薪资时用）', 'Salaried people (used when no salary is filled in above)'] },
    { k: 'insured', type: 'number', label: ['有人身保险费的被保险人人数（每人上限 2.4 万）', 'Insured people with premiums (24,000 each)'] },
    { k: 'disabled', type: 'number', label: ['身心障碍人数', 'Disabled'] },
    { k: 'students', type: 'number', label: ['读大专的人数', 'College students'] },
    { k: 'preschool', type: 'number', label: ['6 岁以下子女', 'Children under 6'] },
    { k: 'ltc', type: 'number', label: ['需要长期照顾的人数', 'Long-term care'] },
    { k: 'rent_home', type: 'check', label: ['租屋自住', 'Renting own residence'], wide: true },
    { k: 'div_separate', type: 'check', label: ['股利一律分开计税', 'Always tax dividends separately'], wide: true },
  ];
  const due = num(r.due);
  draw(view, 'twtax', y, redraw, html, {
    profile: profileForm('twprofile', L('申报户资料', 'Household info'), fields, salaryForm(r.profile), redraw, salaryProfile),
    csv: () => ['TW-income-tax-' + roc + '.csv', [
      [L('部分', 'Section'), L('代号', 'Code'), L('项目', 'Item'), L('金额', 'Amount')],
      ...twRows(L('所得', 'Income'), r.income, true), ...twRows(L('扣除', 'Deduction'), r.deductions),
      ...twRows(L('列举扣除明细', 'Itemized'), r.itemized_detail),
      ...(Array.isArray(r.filing_methods) ? r.filing_methods : []).map((m) => [L('计税方式', 'Filing method'), '',
        pk(m.label) + (m.key === r.filing_method ? L('（采用）', ' (used)') : ''), plain(m.tax)]),
      [L('结果', 'Result'), '', L('综合所得净额', 'Net taxable income'), plain(r.net_income)],
      [L('结果', 'Result'), '', L('应纳税额', 'Tax'), plain(r.tax)],
      [L('结果', 'Result'), '', L('已扣缴', 'Withheld'), plain(r.withheld)],
      [L('结果', 'Result'), '', due >= 0 ? L('应补税', 'To pay') : L('可退税', 'Refund'), plain(Math.abs(due))],
    ]],
  });
}

async function twbizPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = pageYear();
  const r = await rec.calc('tw_biz', { year: y });
  const html = toolbar(rocTitle('执行业务所得', 'Professional practice income', y), y, null) +
    '<div class="kpis">' + kpi(L('收入', 'Revenue'), r.income) + kpi(L('必要费用', 'Expenses'), r.expenses) +
    kpi(L('所得', 'Income'), r.net, 'good-text') + '</div>' + noteHtml(r.note);
  draw(view, 'twbiz', y, redraw, html, {
    csv: () => ['TW-practice-income-' + y + '.csv', [
      [L('项目', 'Item'), L('金额', 'Amount')],
      [L('收入', 'Revenue'), plain(r.income)],
      [L('必要费用', 'Expenses'), plain(r.expenses)],
      [L('所得', 'Income'), plain(r.net)],
    ]],
  });
}

// ---- Canada -------------------------------------------------------------------------------------

const PROVINCES = ['AB', 'BC', 'MB', 'NB', 'NL', 'NS', 'NT', 'NU', 'ON', 'PE', 'QC', 'SK', 'YT'];

// The balance sentence. Outside Quebec box 22 holds the province's tax too: without its provincial part
// the figure is before that tax, so it is never shown as the owner's refund.
function caBalanceText(r) {
  const b = num(r.balance);
  const prov = r.provincial_tax || { zh: '省税', en: 'provincial tax' };
  const pz = prov.zh || '省税';
  const pe = prov.en || 'provincial tax';
  if (r.balance_federal) {
    return L((b > 0 ? '联邦部分：约应补 {0}' : '联邦部分：约可退 {0}') + '（联邦税加 CPP / EI 应缴，减去联邦部分的预扣税和多缴退还）。' +
      pz + '另算，不在这里。', (b > 0 ? 'Federal balance: about {0} to pay' : 'Federal balance: about {0} to come back') +
      ' (federal tax and the CPP / EI payable, less the federal part of the tax deducted and the overpayments). ' +
      pe.charAt(0).toUpperCase() + pe.slice(1) + ' is worked out apart and is not included.', usd(Math.abs(b)));
  }
  return L('T4 Box 22 的预扣税同时包含联邦税和' + pz + '，所以这里不显示退税：不算' + pz + '，' +
    (b > 0 ? '联邦税加 CPP / EI 应缴比预扣税和多缴退还多约 {0}，' + pz + '（这里不计算）另外再加。'
      : '预扣税和多缴退还比联邦税加 CPP / EI 应缴多约 {0}，' + pz + '（这里不计算）还要从中扣。') +
    '在资料里填上预扣税中的省税部分，就能看到联邦部分的余额。',
  'Box 22 of the T4 holds ' + pe + ' as well as federal tax, so no refund is shown: before ' + pe + ', ' +
    (b > 0 ? 'the federal tax and the CPP / EI payable exceed the tax deducted and the overpayments by about {0}, and ' + pe +
      ', not worked out here, comes on top.'
      : 'the tax deducted and the overpayments exceed the federal tax and the CPP / EI payable by about {0}, and ' + pe +
      ', not worked out here, still comes off that.') +
    ' Enter the provincial part of the tax deducted in the profile to see the federal balance.', usd(Math.abs(b)));
}

// A year's figures of the profile, as the form edits them.
const CA_YEAR_KEYS = ['cpp', 'cpp2', 'ei', 'spouse_amount', 'spouse_income', 'provincial_withheld', 'ei_self', 'cc_exception',
  'cc_weeks', 'children_under7', 'children_7to16', 'children_disabled', 'capital_losses_in'];
// Amounts where a blank means "not told" and a typed 0 is a figure.
const CA_OPTIONAL = ['cpp2', 'spouse_income', 'provincial_withheld'];

const CA_FIELDS = [
  { k: 'province', type: 'select', label: ['省份', 'Province'], options: [['', '—', '—'], ...PROVINCES.map((p) => [p, p, p])] },
  { k: 'cpp', type: 'money', label: ['T4 CPP 供款（Box 16）', 'T4 CPP contributions (box 16)'] },
  { k: 'cpp2', type: 'money', label: ['T4 CPP2 供款（Box 16A，空 = 按工资计算）', 'T4 CPP2 contributions (box 16A; blank = from employment income)'] },
  { k: 'ei', type: 'money', label: ['T4 EI 保费（Box 18）', 'T4 EI premiums (box 18)'] },
  {
    k: 'provincial_withheld', type: 'money', wide: true,
    label: ['预扣税里的省税部分（T4 Box 22 含省税；空 = 不知道）', 'Provincial part of the tax deducted (box 22 includes it; blank = not known)'],
  },
  { k: 'ei_self', type: 'check', wide: true, label: ['自雇收入选择了参加 EI（Schedule 13）', 'Opted in to EI on self-employment (Schedule 13)'] },
  { k: 'spouse_amount', type: 'check', label: ['申报配偶免税额（配偶没有收入）', 'Claim spouse amount (spouse has no income)'], wide: true },
  {
    k: 'spouse_income', type: 'money', wide: true,
    label: ['配偶净收入（配偶 T1 第 23600 行；填了就按它减少配偶免税额）', "Spouse's net income (their line 23600; when given, the spouse amount is reduced by it)"],
  },
  { k: 'children_under7', type: 'number', label: ['托儿费：年底不满 7 岁的孩子', "Child care: children under 7 at the year's end"] },
  { k: 'children_7to16', type: 'number', label: ['托儿费：7 到 16 岁的孩子', 'Child care: children aged 7 to 16'] },
  { k: 'children_disabled', type: 'number', label: ['托儿费：可申报残疾免税额的孩子', 'Child care: children eligible for the disability amount'] },
  {
    k: 'cc_exception', type: 'select', wide: true,
    label: ['收入较低的配偶这一年（收入较高的一方才能扣托儿费）', 'Your spouse with the lower income was (so the higher income may deduct child care)'],
    options: [['', '没有这些情况', 'None of these'], ['student', '在读', 'A student'], ['infirm', '因病或残疾不能照顾孩子', 'Infirm'],
      ['prison', '在监狱', 'In prison'],
      ['separated', '分居（年底分居 90 天以上，次年 60 天内复合）', "Separated (90 days or more at the year's end, back together within 60 days)"]],
  },
  { k: 'cc_weeks', type: 'number', label: ['上面情况持续的星期数', 'Weeks it lasted'], show: (o) => !!o.cc_exception },
  {
    k: 'capital_losses_in', type: 'money', wide: true,
    label: ['以前年度未用完的净资本损失（见评估通知 NOA）', 'Net capital losses of other years still unused (see your notice of assessment)'],
  },
];

// The profile form of the page's year: the province and that year's figures. Saving keeps the other
// years and the figures saved without a year.
function caProfileForm(r, y, redraw) {
  return () => {
    const stored = r.profile && typeof r.profile === 'object' ? r.profile : {};
    const fig = r.figures && typeof r.figures === 'object' ? r.figures : {};
    const value = { ...fig, province: stored.province || '' };
    const body = formModal(L('资料 · {0} 年', 'Profile · {0}', y), CA_FIELDS, value, async (obj) => {
      const year = {};
      for (const k of CA_YEAR_KEYS) year[k] = obj[k];
      for (const k of CA_OPTIONAL) {
        const el = body.querySelector('input[name=' + k + ']');
        if (el && el.value.trim() === '') year[k] = null;
      }
      if (!year.cc_exception) year.cc_weeks = 0;
      await rec.put('caprofile', 'main', { ...stored, province: obj.province, years: { ...(stored.years || {}), [y]: year } });
      await redraw();
    });
    // A figure of 0 is shown as typed, so that saving again keeps it apart from a blank.
    for (const k of CA_OPTIONAL) {
      const el = body.querySelector('input[name=' + k + ']');
      if (el && fig[k] !== null && fig[k] !== undefined && num(fig[k]) === 0) el.value = '0.00';
    }
  };
}

// Figures an earlier version saved without a year: shown with the question whose year they are.
function caUndatedHtml(r, y) {
  if (!r.undated) return '';
  const p = r.profile || {};
  const cur = new Date().getFullYear();
  const years = [...new Set([cur, cur - 1, cur - 2, y])].sort((a, b) => b - a);
  return '<div class="warnbox undated">' + esc(L('以前的版本保存的资料没有年份（T4 Box 16 {0}，Box 18 {1}，配偶的数字）：在归到某一年之前，每一年（包括 {2} 年）都照旧用它们。它们属于哪一年？',
    "An earlier version saved the profile without a year (T4 box 16 {0}, box 18 {1}, the spouse's figures): until they have their year they count in every year, {2} included. Which tax year are they for?",
    usd(p.cpp), usd(p.ei), y)) +
    '<div class="row"><label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="undatedyear" data-nosearch>' +
    years.map((v) => '<option value="' + v + '"' + (v === y ? ' selected' : '') + '>' + v + '</option>').join('') + '</select></label>' +
    '<button type="button" class="btn sm setyear">' + esc(L('归到这一年', 'Give them this year')) + '</button></div></div>';
}

async function caGiveYear(r, view, redraw, ev) {
  const p = r.profile || {};
  const y = view.querySelector('select[name=undatedyear]').value;
  if (p.years?.[y] && !window.confirm(L('{0} 年已经有数字了，要换成这些吗？', 'The year {0} has figures already. Replace them with these?', y))) return;
  const next = structuredClone(p);
  next.years = { ...(next.years || {}), [y]: { cpp: p.cpp, ei: p.ei, spouse_amount: !!p.spouse_amount, cpp2: p.cpp2 ?? null, spouse_income: p.spouse_income ?? null } };
  next.cpp = '0';
  next.ei = '0';
  next.spouse_amount = false;
  next.cpp2 = null;
  next.spouse_income = null;
  const btn = ev.currentTarget;
  btn.disabled = true;
  try {
    await rec.put('caprofile', 'main', next);
    toast(L('已保存', 'Saved'));
    await redraw();
  } catch (err) {
    btn.disabled = false;
    toast(err.message, true);
  }
}

async function cataxPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = pageYear();
  const r = await rec.calc('ca_tax', { year: y });
  const owed = num(r.cpp_payable) + num(r.ei_payable);
  const qc = r.profile?.province === 'QC';
  const title = L('加拿大报税整理（T1）', 'Canada tax summary (T1)') + ' · ' + y + (r.person ? ' · ' + r.person : '');
  const html = toolbar(title, y, L('资料', 'Profile')) +
    warningsHtml(r.warnings) + caUndatedHtml(r, y) +
    '<div class="kpis">' + kpi(L('联邦税（估算）', 'Federal tax (est.)'), r.federal_tax) +
    kpi(qc ? L('已预扣（联邦）', 'Tax deducted (federal)') : L('已预扣（含省税）', 'Tax deducted (incl. provincial)'), r.withheld) +
    (owed > 0 ? kpi(L('自雇 CPP / EI 应缴', 'CPP / EI on self-employment'), owed, 'bad-text') : '') +
    kpi(L('RRSP 年度上限', 'RRSP dollar limit'), r.rrsp_limit) + '</div>' +
    card(L('T1 各行', 'T1 lines'), linesTable(r.lines, L('行', 'Line')) +
      '<p class="balance">' + esc(caBalanceText(r)) + '</p><p class="muted small source">' + esc(sourceText(r.source)) + '</p>') +
    noteHtml(r.note);
  draw(view, 'catax', y, redraw, html, {
    profile: caProfileForm(r, y, redraw),
    csv: () => ['T1-' + y + '.csv', [
      ['Line', 'Item', 'Amount'],
      ...(r.lines || []).map((l) => [l.key, pk(l.label), plain(l.amount)]),
      ['', 'Federal tax (estimate)', plain(r.federal_tax)],
      ['', r.balance_federal ? 'Federal balance (to pay if positive)' : 'Balance before provincial tax (to pay if positive)', plain(r.balance)],
    ]],
  });
  view.querySelector('.btn.setyear')?.addEventListener('click', (ev) => caGiveYear(r, view, redraw, ev));
}

async function t2125Page(arg, redraw) {
  const view = document.getElementById('view');
  const y = pageYear();
  const r = await rec.calc('t2125', { year: y });
  const home = num(r.home_office) > 0 || num(r.home_office_carryforward) > 0;
  const html = toolbar('T2125 · ' + y, y, null) +
    '<div class="kpis">' + kpi(L('营业收入', 'Gross income'), r.gross) + kpi(L('费用', 'Expenses'), r.expenses) +
    (home ? kpi(L('调整前净收入（9369）', 'Net income before adjustments (9369)'), r.net_before_adjustments) +
      kpi(L('居家办公（9945）', 'Business-use-of-home (9945)'), r.home_office) : '') +
    kpi(L('净收入（9946）', 'Net income (9946)'), r.net, 'good-text') + '</div>' +
    card('T2125', linesTable(r.lines, L('行', 'Line')) +
      (r.home_office_account === false ? '<p class="muted small nohome">' + esc(L('这个账本没有记到第 9945 行的科目：居家办公请记到报税栏目为 CA:T2125:9945 的科目（在科目页新增），不要记到其他费用。',
        'No account of this book reports on line 9945: book the home office to an account whose tax line is CA:T2125:9945 (add one on the Accounts page), not to Other expenses.')) + '</p>' : '')) +
    noteHtml(r.note);
  draw(view, 't2125', y, redraw, html, {
    csv: () => ['T2125-' + y + '.csv', [
      ['Line', 'Item', 'Amount'],
      ...(r.lines || []).map((l) => [l.key, pk(l.label), plain(l.amount)]),
      ['9369', 'Net income before adjustments', plain(r.net_before_adjustments)],
      ['9945', 'Business-use-of-home expenses', plain(r.home_office)],
      ['9946', 'Net income', plain(r.net)],
    ]],
  });
}

// ---- mainland China -------------------------------------------------------------------------------

// Shares of a deduction: 100 % is stored as 0; a stored 50 shows as 50 %, anything else as 100 %.
const SHARES = [['0', '100%', '100%'], ['50', '50%', '50%']];

// The year-end bonus: the method taken and the cheaper one with the difference (the user may have
// chosen the costlier one, or the law left no choice), then both totals.
function bonusSentence(r) {
  const words = { separate: ['单独计税', 'taxed separately'], merge: ['并入综合所得', 'merged into comprehensive income'] };
  const taken = r.bonus_method;
  const other = taken === 'merge' ? 'separate' : 'merge';
  const tax = { separate: num(r.tax_separate), merge: num(r.tax_merged) };
  const diff = Math.abs(tax.separate - tax.merge);
  const w = (m, i) => words[m][i];
  let head;
  if (diff < 0.005) {
    head = L('年终奖：' + w(taken, 0) + '；两种方式税额相同。', 'Bonus: ' + w(taken, 1) + '; both ways give the same tax.');
  } else if (tax[taken] < tax[other]) {
    head = L('年终奖：' + w(taken, 0) + '，比' + w(other, 0) + '少缴 ' + usd(diff) + '。',
      'Bonus: ' + w(taken, 1) + ', ' + usd(diff) + ' less than ' + w(other, 1) + '.');
  } else {
    // The costlier way: the user's choice, or merging after the separate way ended.
    const chosen = r.profile?.bonus === taken;
    head = L('年终奖：' + w(taken, 0) + (chosen ? '（你选的）' : '（单独计税的优惠已经到期）') + '；' + w(other, 0) + '较省，少缴 ' + usd(diff) + '。',
      'Bonus: ' + w(taken, 1) + (chosen ? ' (your choice)' : ' (separate taxing has ended)') + '; ' + w(other, 1) + ' would cost ' +
        usd(diff) + ' less.');
  }
  return head + L('单独计税合计 ' + usd(r.tax_separate) + '（奖金部分 ' + usd(r.bonus_tax) + '，税率 ' + r.bonus_rate + '%）/ 并入合计 ' +
    usd(r.tax_merged) + '。', ' Separate total ' + usd(r.tax_separate) + ' (bonus part ' + usd(r.bonus_tax) + ' at ' + r.bonus_rate +
    '%) / merged ' + usd(r.tax_merged) + '.');
}

async function cntaxPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = pageYear();
  const r = await rec.calc('cn_iit', { year: y });
  const due = num(r.due);
  // Tax due that need not be filed for is no alarm: the page says why.
  const dueFigure = r.no_filing ? kpi(L('应补税', 'To pay'), due) : dueKpi(r.due);
  const html = toolbar(L('个税年度汇算 · ' + y, 'IIT annual reconciliation · ' + y), y, L('专项附加扣除', 'Special deductions')) +
    warningsHtml(r.warnings) +
    '<div class="kpis">' + kpi(L('应纳税所得额', 'Taxable income'), r.taxable) +
    kpi(L('应纳税额（试算，税率 ' + r.rate + '%）', 'Tax (estimate, ' + r.rate + '% bracket)'), r.tax) +
    kpi(L('已预缴', 'Withheld'), r.withheld) + dueFigure + '</div>' +
    (r.no_filing ? '<p class="tip nofiling">' + esc(pk(r.no_filing)) + '</p>' : '') +
    (r.bonus_method === 'separate' || r.bonus_method === 'merge' ? '<p class="bonus">' + esc(bonusSentence(r)) + '</p>' : '') +
    card(L('综合所得收入额', 'Comprehensive income'), linesTable(r.income, null)) +
    card(L('扣除', 'Deductions'), linesTable(r.deductions, null)) +
    card(L('分类所得（不参加汇算）', 'Separately taxed income (not reconciled)'), linesTable(r.other_income, null)) +
    noteHtml(r.note, r.source);
  const fields = [
    { k: 'children', type: 'number', label: ['子女教育：孩子人数（3 岁到博士）', 'Children in education (age 3 to PhD)'] },
    { k: 'child_pct', type: 'select', num: true, options: SHARES, label: ['子女教育：本人扣除比例', 'Children: your share'] },
    { k: 'infants', type: 'number', label: ['3 岁以下婴幼儿人数', 'Children under 3'] },
    { k: 'infant_pct', type: 'select', num: true, options: SHARES, label: ['婴幼儿照护：本人扣除比例', 'Under-3 care: your share'] },
    { k: 'only_child', type: 'check', wide: true, label: ['赡养老人：我是独生子女（每月 3000）', "Elderly parents: I'm an only child (3,000 a month)"] },
    { k: 'elder_share', type: 'number', label: ['赡养老人：非独生子女每月分摊（最多 1500）', 'Elderly parents: monthly share if siblings (max 1,500)'] },
    { k: 'loan', type: 'check', wide: true, label: ['首套住房贷款利息（每月 1000）', 'First-home loan interest (1,000 a month)'] },
    { k: 'loan_pct', type: 'select', num: true, options: SHARES, label: ['住房贷款：本人扣除比例', 'Home loan: your share'] },
    {
      k: 'rent_tier', type: 'select', num: true, label: ['住房租金', 'Housing rent'], options: [
        ['0', '没有', 'None'],
        ['1', '直辖市、省会、计划单列市等：每月 1500', 'Municipality / provincial capital etc.: 1,500'],
        ['2', '市辖区户籍人口超过 100 万：每月 1100', 'City district population over 1m: 1,100'],
        ['3', '其他城市：每月 800', 'Other cities: 800'],
      ],
    },
    { k: 'cont_edu', type: 'check', wide: true, label: ['学历（学位）继续教育（每月 400）', 'Degree continuing education (400 a month)'] },
    { k: 'cert', type: 'check', wide: true, label: ['今年取得职业资格证书（3600）', 'Got a professional certificate this year (3,600)'] },
    { k: 'months', type: 'number', label: ['享受扣除的月数（空 = 12）', 'Months claimed (blank = 12)'] },
    {
      k: 'bonus', type: 'select', label: ['年终奖计税方式', 'Bonus method'], options: [
        ['', '自动选较省的', 'Pick the lower'], ['separate', '单独计税', 'Separate'], ['merge', '并入综合所得', 'Merge'],
      ],
    },
  ];
  const prof = { ...(r.profile || {}) };
  if (!prof.months) prof.months = '';  // 0 means all twelve months: shown blank, as the label says
  draw(view, 'cntax', y, redraw, html, {
    profile: profileForm('cnprofile', L('专项附加扣除', 'Special additional deductions'), fields, prof, redraw),
    csv: () => ['IIT-' + y + '.csv', [
      [L('部分', 'Section'), L('项目', 'Item'), L('金额', 'Amount')],
      ...itemRows(L('收入额', 'Income'), r.income), ...itemRows(L('扣除', 'Deduction'), r.deductions),
      [L('结果', 'Result'), L('应纳税所得额', 'Taxable income'), plain(r.taxable)],
      [L('结果', 'Result'), L('应纳税额', 'Tax'), plain(r.tax)],
      [L('结果', 'Result'), L('已预缴', 'Withheld'), plain(r.withheld)],
      [L('结果', 'Result'), due >= 0 ? L('应补税', 'To pay') : L('可退税', 'Refund'), plain(Math.abs(due))],
    ]],
  });
}

// A VAT period as the app's language writes it: "2025 Q1" is 2025年第1季度, "2025-03" 2025年3月.
function periodText(p) {
  const text = String(p ?? '');
  const q = /^(\d{4}) Q([1-4])$/.exec(text);
  if (q) return L(q[1] + '年第' + q[2] + '季度', text);
  const m = /^(\d{4})-(\d{2})$/.exec(text);
  return m ? L(m[1] + '年' + Number(m[2]) + '月', text) : text;
}

function vatHtml(r) {
  if (r.vat_general || !Array.isArray(r.vat)) {
    return '<p class="general">' + esc(L('一般纳税人：销项减进项，请在开票软件 / 电子税务局计算。',
      'General taxpayer: output minus input VAT — use the invoicing system / e-tax bureau.')) + '</p>';
  }
  const rows = r.vat.map((v) => '<tr><td>' + esc(periodText(v.period)) + '</td><td class="num">' + esc(usd(v.sales)) +
    '</td><td class="num">' + esc(usd(v.sales_re)) + '</td><td class="exempt">' + (v.exempt ? esc(L('免征', 'Exempt')) : '') +
    '</td><td class="num">' + esc(usd(v.vat)) + '</td><td class="num">' + esc(usd(v.surcharge)) + '</td></tr>').join('');
  return '<table class="list vat"><thead><tr><th>' + esc(L('期间', 'Period')) + '</th><th class="num">' +
    esc(L('销售额', 'Sales')) + '</th><th class="num">' + esc(L('不动产', 'Real estate')) + '</th><th></th><th class="num">' +
    esc(L('增值税', 'VAT')) + '</th><th class="num">' + esc(L('附加税费', 'Surcharges')) + '</th></tr></thead><tbody>' + rows +
    '<tr class="total"><td>' + esc(L('合计', 'Total')) + '</td><td></td><td></td><td></td><td class="num">' +
    esc(usd(r.vat_total)) + '</td><td class="num">' + esc(usd(r.surcharge_total)) + '</td></tr></tbody></table>' +
    '<p class="muted small vatnote">' + esc(pk(r.vat_note)) + '</p>';
}

async function cnbizPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = pageYear();
  const r = await rec.calc('cn_biz', { year: y });
  const iit = r.kind === 'iit_business';
  const due = num(r.due);
  const basis = iit
    ? L('税率 ' + r.rate + '%，减半前 ' + usd(r.tax_before) + '，减免 ' + usd(r.relief) + '。',
      r.rate + '% bracket; ' + usd(r.tax_before) + ' before relief, ' + usd(r.relief) + ' relief.')
    : (r.small ? L('符合小型微利企业条件，实际税负 5%。', 'Qualifies as a small low-profit enterprise (effective 5%).')
      : L('按 25% 估算。', 'Estimated at 25%.')) + ' ' + L('资产总额', 'Total assets') + ' ' + usd(r.assets);
  const html = toolbar((iit ? L('经营所得 · 增值税', 'Business income · VAT') : L('企业所得税 · 增值税', 'Corporate income tax · VAT')) +
    ' · ' + y, y, L('资料', 'Profile')) +
    warningsHtml(r.warnings) +
    '<div class="kpis">' + kpi(L('利润（调整后）', 'Profit (adjusted)'), r.profit) +
    kpi(L('应纳税所得额', 'Taxable income'), r.taxable) +
    kpi(iit ? L('个人所得税（减半后）', 'IIT (after half relief)') : L('企业所得税（' + r.rate + '%）', 'CIT (' + r.rate + '%)'), r.tax) +
    (due < 0 ? kpi(L('多缴，可退', 'Overpaid, refundable'), -due, 'good-text') : kpi(L('还要缴', 'Still due'), due, due > 0 ? 'bad-text' : '')) +
    '</div>' +
    card(L('收入和扣除', 'Income & deductions'), linesTable(r.lines, null) +
      '<p class="nd">' + esc(L('不能扣除（罚款滞纳金、超标的招待费广告费）', 'Not deductible (fines, entertainment/advertising over the limits)') +
        L('：', ': ') + usd(r.not_deductible)) + '</p><p class="basis">' + esc(basis) + '</p>') +
    card(L('增值税（小规模纳税人）', 'VAT (small-scale taxpayer)'), vatHtml(r), 'vatcard') +
    noteHtml(r.note, r.source);
  const fields = [
    { k: 'period', type: 'select', label: ['增值税纳税期限', 'VAT filing period'], options: [['', '按季', 'Quarterly'], ['month', '按月', 'Monthly']] },
    { k: 'general', type: 'check', label: ['一般纳税人', 'General VAT taxpayer'] },
    {
      k: 'urban', type: 'select', num: true, label: ['城市维护建设税', 'Urban construction tax'],
      options: [['', '市区 7%', 'City 7%'], ['5', '县城、镇 5%', 'County / town 5%'], ['1', '其他 1%', 'Other 1%']],
    },
    ...(iit ? [
      { k: 'no_wage', type: 'check', wide: true, label: ['业主没有工资等综合所得（经营所得减 6 万元和专项附加扣除）', 'Owner has no comprehensive income (deduct 60,000 + special deductions here)'] },
      { k: 'special', type: 'money', label: ['业主全年专项附加扣除合计', "Owner's annual special deductions"] },
    ] : [
      { k: 'employees', type: 'number', label: ['从业人数（季度平均）', 'Headcount (quarterly average)'] },
      { k: 'assets', type: 'money', label: ['资产总额（空 = 按账本）', 'Total assets (blank = from books)'] },
      { k: 'restricted', type: 'check', wide: true, label: ['从事国家限制或禁止行业', 'Restricted or prohibited industry'] },
    ]),
    { k: 'prepaid', type: 'money', label: ['今年已预缴所得税', 'Income tax prepaid this year'] },
  ];
  // Blank or zero total assets mean "from the books": the field is left out, which the server reads as that.
  const prepare = (obj) => {
    const out = { ...obj };
    if (!num(out.assets)) delete out.assets;
    return out;
  };
  draw(view, 'cnbiz', y, redraw, html, {
    profile: profileForm('cnbizprofile', L('资料', 'Profile'), fields, r.profile, redraw, prepare),
    csv: () => ['CN-business-' + y + '.csv', [
      [L('项目', 'Item'), L('说明', 'Note'), L('金额', 'Amount')],
      ...(r.lines || []).map((l) => [pk(l.label), '', plain(l.amount)]),
      [L('利润（调整后）', 'Profit'), '', plain(r.profit)],
      [L('应纳税所得额', 'Taxable'), '', plain(r.taxable)],
      [L('所得税', 'Tax'), '', plain(r.tax)],
      [due < 0 ? L('多缴，可退', 'Overpaid, refundable') : L('还要缴', 'Still due'), '', plain(Math.abs(due))],
      ...(r.vat_general || !Array.isArray(r.vat) ? [] : r.vat.map((v) => [L('增值税 ', 'VAT ') + periodText(v.period),
        v.exempt ? L('免征', 'exempt') : '', plain(v.vat)])),
    ]],
  });
}

export const pages = [
  { key: 'twtax', label: ['综合所得税', 'Income tax (Taiwan)'], types: ['personal'], countries: ['TW'], render: twtaxPage },
  { key: 'twbiz', label: ['执行业务所得', 'Practice income'], types: BIZ, countries: ['TW'], render: twbizPage },
  { key: 'catax', label: ['T1 报税整理', 'T1 summary'], types: ['personal'], countries: ['CA'], render: cataxPage },
  { key: 't2125', label: ['T2125 自雇', 'T2125 business'], types: BIZ, countries: ['CA'], render: t2125Page },
  { key: 'cntax', label: ['个税年度汇算', 'IIT reconciliation'], types: ['personal'], countries: ['CN'], render: cntaxPage },
  { key: 'cnbiz', label: ['经营所得 / 增值税', 'Business tax / VAT'], types: BIZ, countries: ['CN'], render: cnbizPage },
];
