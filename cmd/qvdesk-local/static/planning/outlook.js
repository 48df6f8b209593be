// The refund-estimate page of personal US books: this year's jobs (typed, or read from a photo of a
// pay stub or W-2), other income, last year's return, and the projection of the federal and state
// refund with its range, safe harbor, W-4 hint and income thresholds. Also exports COMPLIANCE, the
// lawful-advice disclaimer that ends this page and the benefits page.
//
// Member names, labels, file names and the server's texts reach the page only through esc.
import { L, T, pk, esc, usd, toast, withBusy, lineLabel, parseAmount, fieldError } from '../core/util.js';
import { rec, uploadBlob } from '../core/crud.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';

export function COMPLIANCE() {
  return L('所有建议只用合法的方法（安排时间、选择账户、钱放在谁名下），每条都写了来源；绝不建议少报收入或隐瞒资产。结果是估算，仅供参考，请以官方和专业人士的意见为准。',
    'All suggestions use only legal means (timing, account choice, ownership) and cite their source; we never suggest under-reporting income or hiding assets. Results are estimates for information only — confirm with official sources or a professional.');
}

// The closing paragraph of the pages that give advice.
export function complianceHtml() {
  return '<p class="muted small compliance">⚖ ' + esc(COMPLIANCE()) + '</p>';
}

// The year of the address, else this calendar year.
export function pageYear() {
  const y = Number(hashQuery().get('year'));
  return Number.isInteger(y) && y >= 1901 && y <= 2199 ? y : new Date().getFullYear();
}

const IRS_W4 = 'https://www.irs.gov/individuals/tax-withholding-estimator';

const MODES = [
  ['monthly', '按月填（估计）', 'Monthly (estimate)'],
  ['yearly', '按年填（估计）', 'Yearly (estimate)'],
  ['paystub', '上传 paystub（选截止日）', 'Paystub (pick the date)'],
  ['w2', '上传 W-2（最准）', 'W-2 (most accurate)'],
];
const AMOUNTS = ['gross', 'fed', 'state'];
const LAST_FIELDS = [
  ['agi', 'AGI（1040 第 11 行）', 'AGI (1040 line 11)'],
  ['total_tax', '总税额（第 24 行）', 'Total tax (line 24)'],
  ['payments', '已付合计（第 33 行）', 'Total payments (line 33)'],
  ['refund', '退税（第 35a 行）', 'Refund (line 35a)'],
  ['owed', '补税（第 37 行）', 'Amount owed (line 37)'],
  ['state_refund', '州退税（补税写负数）', 'State refund (negative if owed)'],
];
const OTHER_FIELDS = [
  ['other', '利息、股息、其他（全年）', 'Interest, dividends, other (year)'],
  ['self_emp', '没在本软件记账的自雇净收入', 'Self-employment net not in these books'],
  ['est_fed', '已交的联邦季度预缴', 'Federal estimated payments made'],
  ['est_state', '已交的州季度预缴', 'State estimated payments made'],
];

const num = (v) => Number(v) || 0;
// An amount typed or stored as text: empty and zero read as nothing.
const clean = (t) => String(t ?? '').replace(/[$,\s]/g, '');
const filled = (t) => clean(t) !== '' && Number(clean(t)) !== 0;
const shown = (v) => (filled(v) ? String(v) : '');

const freshJob = (who = 'self') => ({ who, label: '', mode: 'monthly', as_of: '', gross: '', fed: '', state: '' });

function grossLabel(mode) {
  if (mode === 'monthly') return L('每月总收入', 'Monthly gross');
  if (mode === 'paystub') return L('年累计总收入（YTD）', 'Gross YTD');
  return L('全年总收入', 'Yearly gross');
}

function field(label, input, cls = '') {
  return '<label class="fld' + (cls ? ' ' + cls : '') + '"><span>' + esc(label) + '</span>' + input + '</label>';
}

const textInput = (name, value, extra = '') =>
  '<input type="text" name="' + name + '" value="' + esc(value) + '"' + extra + '>';
const amountInput = (name, value) => textInput(name, shown(value), ' inputmode="decimal" placeholder="0.00"');

function options(list, value) {
  return list.map(([v, label]) => '<option value="' + esc(v) + '"' + (String(v) === String(value) ? ' selected' : '') + '>' +
    esc(label) + '</option>').join('');
}

function whoOptions(members, who) {
  const list = [['self', L('本人', 'Me')], ['spouse', L('配偶', 'Spouse')]];
  for (const m of members) {
    if (m?.rel === 'child' && m.id) list.push([m.id, L('{0}（孩子）', '{0} (child)', String(m.name ?? ''))]);
  }
  // A job of a member since removed keeps its value.
  if (!list.some(([v]) => v === who)) list.push([who, who]);
  return options(list, who);
}

// The upload button of a picture, with the hidden file input it opens.
function uploadButton(cls, label) {
  return '<button type="button" class="btn sm ' + cls + '">⤒ ' + esc(label) + '</button>' +
    '<input type="file" accept="image/*" class="' + cls + 'file" hidden>';
}

function jobCard(job, i, members) {
  const picture = job.mode === 'paystub' || job.mode === 'w2';
  return '<div class="card job" data-i="' + i + '"><div class="grid2">' +
    field(L('谁的', 'Whose'), '<select name="who">' + whoOptions(members, job.who) + '</select>') +
    field(L('名称（可不填）', 'Label (optional)'), textInput('label', job.label ?? '', ' maxlength="60"')) +
    field(L('怎么填', 'How'), '<select name="mode">' + options(MODES.map(([v, zh, en]) => [v, L(zh, en)]), job.mode) + '</select>') +
    (job.mode === 'paystub'
      ? field(L('paystub 截止日', 'Paystub date'), '<input type="date" name="as_of" value="' + esc(job.as_of ?? '') + '">') : '') +
    field(grossLabel(job.mode), amountInput('gross', job.gross)) +
    field(L('联邦税', 'Federal tax'), amountInput('fed', job.fed)) +
    field(L('州税', 'State tax'), amountInput('state', job.state)) + '</div>' +
    '<div class="row">' + (picture ? uploadButton('readjob', L('上传照片识别（可选）', 'Upload photo to read (optional)')) : '') +
    (picture && job.filename ? '<span class="muted small attached">📎 ' + esc(job.filename) + '</span>' : '') +
    '<span class="spacer"></span><button type="button" class="btn sm danger rmjob" aria-label="' +
    esc(L('删除这份工作', 'Remove this job')) + '">✕</button></div></div>';
}

// The plan body of the form, as the server reads it.
function planBody(jobs, form, plan) {
  const val = (name) => form.querySelector('[name="' + name + '"]')?.value.trim() ?? '';
  const zero = (t) => (t === '' ? '0' : t);
  const out = {
    jobs: jobs.filter((j) => AMOUNTS.some((k) => filled(j[k]))).map((j) => ({
      ...j,
      as_of: j.mode === 'paystub' ? j.as_of : '',
      gross: zero(String(j.gross ?? '').trim()),
      fed: zero(String(j.fed ?? '').trim()),
      state: zero(String(j.state ?? '').trim()),
    })),
    annualize: !!form.querySelector('[name=annualize]')?.checked,
  };
  for (const [k] of OTHER_FIELDS) out[k] = zero(val(k));
  // Starts from what is stored, so figures not on the form (the state tax) survive.
  const last = { ...(plan?.last || {}) };
  for (const [k] of LAST_FIELDS) {
    const v = val('last_' + k);
    if (v === '') delete last[k];
    else last[k] = v;
  }
  out.last = last;
  return out;
}

function formHtml(y, plan, jobs, members) {
  const last = plan?.last || {};
  const otherOpen = ['other', 'self_emp', 'est_fed'].some((k) => filled(plan?.[k]));
  const lastOpen = filled(last.agi) || filled(last.total_tax);
  return '<form class="planform" novalidate><h3>' + esc(L('今年的工作收入', "This year's jobs")) + '</h3>' +
    '<div class="jobs">' + jobs.map((j, i) => jobCard(j, i, members)).join('') + '</div>' +
    '<button type="button" class="btn addjob">＋ ' + esc(L('再加一份工作', 'Add another job')) + '</button>' +
    '<details class="card other"' + (otherOpen ? ' open' : '') + '><summary><b>' +
    esc(L('其他收入和已交的预缴（可选）', 'Other income and estimated payments (optional)')) + '</b></summary><div class="grid2">' +
    OTHER_FIELDS.map(([k, zh, en]) => field(L(zh, en), amountInput(k, plan?.[k]))).join('') +
    '<label class="fld check wide"><input type="checkbox" name="annualize"' + (plan?.annualize === false ? '' : ' checked') + '> <span>' +
    esc(L('关联的生意账本按今年已记账推算全年', 'Extrapolate linked business books to a full year')) + '</span></label></div></details>' +
    '<details class="card last"' + (lastOpen ? ' open' : '') + '><summary><b>' +
    esc(L('去年（{0}）报税表上的数字（可选）', "Last year's ({0}) return (optional)", y - 1)) + '</b></summary>' +
    '<p class="muted small">' + esc(L('用来比较今年能退多少，也用来算季度预缴的「安全港」。',
      "Used to compare this year's refund and for the estimated-tax safe harbor.")) + '</p><div class="grid2">' +
    LAST_FIELDS.map(([k, zh, en]) => field(L(zh, en), amountInput('last_' + k, last[k]))).join('') + '</div>' +
    '<div class="row">' + uploadButton('read1040', L('上传去年 1040 照片识别（可选）', "Read last year's 1040 photo (optional)")) +
    (last.filename ? '<span class="muted small attached">📎 ' + esc(last.filename) + '</span>' : '') + '</div></details>' +
    '<button type="submit" class="btn primary save">' + esc(L('保存并重新计算', 'Save & recalculate')) + '</button></form>';
}

// ---- the result card ----

function kpi(label, value, cls = '') {
  return '<div class="kpi"><div class="muted small">' + esc(label) + '</div><div class="kpi-v' + (cls ? ' ' + cls : '') + '">' +
    esc(value) + '</div></div>';
}

const word = (x) => (num(x) >= 0 ? L('退', 'refund') : L('补', 'owe'));

// The likely range read from the smaller amount to the larger: "owe 7,950 ～ 12,250" when both
// ends are owed, "refund 100 ～ 900" when both are refunds, and each end named when it crosses.
function rangeText(lo, hi) {
  if (lo >= 0 || hi < 0) {
    const [a, b] = lo >= 0 ? [lo, hi] : [-hi, -lo];
    return word(lo) + ' ' + usd(a) + ' ～ ' + usd(b);
  }
  return word(lo) + ' ' + usd(-lo) + ' ～ ' + word(hi) + ' ' + usd(hi);
}

const BASIS = {
  jobs: ['按你填的工作收入', 'from the jobs you entered'],
  documents: ['按已核对的 W-2 / 1099', 'from confirmed W-2 / 1099'],
  last_year: ['按去年的 AGI', "from last year's AGI"],
  books: ['按账本里的数字', 'from your books'],
};

function row(label, value, bold = false) {
  const b = (t) => (bold ? '<b>' + t + '</b>' : t);
  return '<tr><td>' + b(esc(label)) + '</td><td class="num">' + b(esc(value)) + '</td></tr>';
}

// The state figures at the top: one state's refund or amount owed, or in a year with a move each
// state's part of the year (a part it could not estimate says so instead of a refund).
function stateKpis(p) {
  const parts = Array.isArray(p.state_parts) ? p.state_parts : [];
  if (!parts.length) {
    const stateRefund = num(p.state_refund);
    return p.state ? kpi(L(p.state + ' 州：估计' + (stateRefund >= 0 ? '退税' : '补税'), p.state + ': estimated ' + (stateRefund >= 0 ? 'refund' : 'owed')),
      usd(Math.abs(stateRefund))) : '';
  }
  return parts.map((s) => {
    const span = String(s.from ?? '').slice(5) + '–' + String(s.to ?? '').slice(5);
    if (!s.estimated) return kpi(L(s.state + '（' + span + '）', s.state + ' (' + span + ')'), L('估算不了', 'not estimated'), 'partyear');
    const r = num(s.refund);
    return kpi(L(s.state + '（' + span + '）：估计' + (r >= 0 ? '退税' : '补税'), s.state + ' (' + span + '): estimated ' + (r >= 0 ? 'refund' : 'owed')),
      usd(Math.abs(r)), 'partyear');
  }).join('');
}

function figures(p) {
  const y = p.year;
  const refund = num(p.refund);
  return '<div class="kpis">' +
    kpi(L(y + ' 联邦：估计' + (refund >= 0 ? '退税' : '补税'), y + ' federal: estimated ' + (refund >= 0 ? 'refund' : 'amount owed')),
      usd(Math.abs(refund)), refund >= 0 ? 'good' : 'bad') +
    kpi(L('可能的范围', 'Likely range'), rangeText(num(p.range_lo), num(p.range_hi))) +
    stateKpis(p) +
    (p.last_refund !== undefined && p.last_refund !== null
      ? kpi(L('去年', 'Last year'), (num(p.last_refund) >= 0 ? L('退', 'refund') : L('补', 'owed')) + ' ' + usd(Math.abs(num(p.last_refund)))) : '') +
    // The earned income credit the refund above counts (1040 line 27); the thresholds table's row says the same.
    (num(p.eitc_possible) ? kpi(L('劳动所得抵免 EITC（已计入退税）', 'EITC (counted in the refund)'), usd(p.eitc_possible), 'eitc') : '') + '</div>';
}

// The refundable credits of Form 1040 lines 27 and 28: the earned income credit with the children it
// counts (or, for a household it could be for, why there is none) and the additional child tax credit.
function refundableLines(p) {
  const n = num(p.eitc_children);
  const kids = n === 1 ? L('1 个符合条件的孩子', '1 qualifying child') : L(n + ' 个符合条件的孩子', n + ' qualifying children');
  const eitc = num(p.eitc_possible)
    ? line('eitc', L('劳动所得抵免（EIC）', 'Earned income credit (EIC)'), '−' + usd(p.eitc_possible),
      L('1040 第 27 行；按 EIC 表，', '1040 line 27; by the EIC Table, ') + (n ? kids : L('没有孩子', 'no child')))
    // A reason that may surprise (investment income, a separate return); "phased out" and the like need no line.
    : p.eitc_reason && ['investment', 'mfs'].includes(p.eitc_why)
      ? line('eitc', L('劳动所得抵免（EIC）', 'Earned income credit (EIC)'), usd(0), pk(p.eitc_reason)) : '';
  return eitc + (num(p.refundable_credits)
    ? line('actc', L('可退的子女抵免（Schedule 8812）', 'Additional child tax credit (Schedule 8812)'), '−' + usd(p.refundable_credits),
      L('1040 第 28 行', '1040 line 28')) : '');
}

// Each state's part of a year with a move, as lines of the table.
function statePartLines(p) {
  const parts = Array.isArray(p.state_parts) ? p.state_parts : [];
  return parts.map((s) => line('state_' + s.state, L(s.state + ' 州税（' + s.from + ' 至 ' + s.to + '，估计） / 已扣',
    s.state + ' tax (' + s.from + ' to ' + s.to + ', est.) / withheld'),
  (s.estimated ? usd(s.tax) : L('估算不了', 'not estimated')) + ' / ' + usd(s.withheld), pk(s.note))).join('');
}

// A figure line of the return with its name for tests and an optional explanation under the label.
function line(key, label, value, note = '') {
  return '<tr data-line="' + esc(key) + '"><td>' + esc(label) + (note ? '<div class="muted small">' + esc(note) + '</div>' : '') +
    '</td><td class="num">' + esc(value) + '</td></tr>';
}

// How the Qualified Dividends and Capital Gain Tax Worksheet (or, with an unrecaptured section 1250
// gain, the Schedule D Tax Worksheet) split the taxable income.
function capGainNote(c) {
  const sd = c.worksheet === 'schedule_d';
  const rates = '0% ' + usd(c.at0) + ' · 15% ' + usd(c.at15) + '（' + usd(c.tax15) + '）· 20% ' + usd(c.at20) + '（' + usd(c.tax20) + '）' +
    (sd ? ' · 25% ' + usd(c.at25) + '（' + usd(c.tax25) + '）' : '');
  const ratesEn = '0% ' + usd(c.at0) + ' · 15% ' + usd(c.at15) + ' (' + usd(c.tax15) + ') · 20% ' + usd(c.at20) + ' (' + usd(c.tax20) + ')' +
    (sd ? ' · 25% ' + usd(c.at25) + ' (' + usd(c.tax25) + ')' : '');
  return L('普通收入 ' + usd(c.ordinary) + ' 按税率表 ' + usd(c.ordinary_tax) + '；合格股息和长期资本利得：' + rates +
    (sd ? '（出租屋卖出收益里的折旧部分 ' + usd(c.unrecaptured_1250) + '，即 Schedule D 第 19 行，最高按 25%）' : '') +
    '；不用工作表要 ' + usd(c.regular_tax),
  'Ordinary income ' + usd(c.ordinary) + ' at the regular rates: ' + usd(c.ordinary_tax) +
    '; qualified dividends and long-term gains: ' + ratesEn +
    (sd ? ' (the depreciation part of a rental\'s gain, ' + usd(c.unrecaptured_1250) + ' on Schedule D line 19, at up to 25%)' : '') +
    '; without the worksheet ' + usd(c.regular_tax));
}

// The foreign tax, care and education credits (Schedule 3 lines 1 to 3, Form 1040 line 29) as the
// estimate applied them.
function creditLines(p) {
  const f = p.credit_figures && typeof p.credit_figures === 'object' ? p.credit_figures : {};
  const care = f.dependent_care || {};
  const edu = f.education || {};
  const fx = f.foreign || {};
  const pct = Math.round(num(care.rate) * 100) + '%';
  return (num(p.foreign_credit) ? line('foreign_credit', L('外国税抵免', 'Foreign tax credit'), '−' + usd(p.foreign_credit),
    fx.form1116 ? L('要填 Form 1116；只按 {0} 算', 'Form 1116 is needed; counted at {0}', usd(fx.limit))
      : L('Schedule 3 第 1 行，不用 Form 1116', 'Schedule 3 line 1, no Form 1116')) : '') +
    (num(p.care_credit) ? line('care_credit', L('托儿 / 受抚养人照顾抵免（Form 2441）', 'Child and dependent care credit (Form 2441)'),
    '−' + usd(p.care_credit), pct + ' × ' + usd(care.base) + L('，Schedule 3 第 2 行', ', Schedule 3 line 2')) : '') +
    (num(p.education_credit) ? line('education_credit', L('教育抵免（Form 8863，不可退部分）', 'Education credits (Form 8863, nonrefundable)'),
      '−' + usd(p.education_credit), L('Schedule 3 第 3 行', 'Schedule 3 line 3')) : '') +
    (num(p.education_refundable) ? line('education_refundable', L('美国机会抵免可退部分', 'American Opportunity credit, refundable part'),
      '−' + usd(p.education_refundable), L('1040 第 29 行；AOTC 合计 ', '1040 line 29; AOTC in all ') + usd(edu.aotc)) : '');
}

// Which estimated payments count: the ones typed on this page, those booked in the books, or the
// confirmed documents.
function estimatedNote(p) {
  if (p.estimated_source === 'books') {
    return L('预缴 ' + usd(p.estimated_paid) + ' 来自账本里的预缴记录（见下面的清单）', 'estimated payments of ' + usd(p.estimated_paid) +
      ' booked in the books (listed below)');
  }
  if (p.estimated_source === 'documents') {
    return L('预缴 ' + usd(p.estimated_paid) + ' 来自已确认的「预缴税凭证」', 'estimated payments of ' + usd(p.estimated_paid) +
      ' from the confirmed "Estimated tax payment" documents');
  }
  if (p.estimated_source === 'typed' && num(p.estimated_documents)) {
    return L('预缴用本页填的 ' + usd(p.estimated_paid) + '，代替凭证合计 ' + usd(p.estimated_documents),
      'estimated payments as typed here, ' + usd(p.estimated_paid) + ', in place of the documents\' ' + usd(p.estimated_documents));
  }
  return '';
}

function incomeTable(p) {
  const lines = Array.isArray(p.income) ? p.income : [];
  const s1a = p.schedule_1a && typeof p.schedule_1a === 'object' ? p.schedule_1a : {};
  const senior = num(s1a.senior);
  const other1a = num(p.schedule_1a_total) - senior;
  const cg = p.cap_gain && typeof p.cap_gain === 'object' ? p.cap_gain : null;
  const withheldNote = num(p.addl_medicare_withheld)
    ? L('含雇主代扣的额外 Medicare 税 ' + usd(p.addl_medicare_withheld),
      'includes ' + usd(p.addl_medicare_withheld) + ' of additional Medicare tax withheld by employers') : '';
  return '<table class="list figures"><tbody>' +
    lines.map((l) => row(lineLabel(pk(l.label), l.value), usd(l.value))).join('') +
    row(L('调整后总收入 AGI（估计）', 'AGI (estimate)'), usd(p.agi), true) +
    row(p.itemized ? L('逐项扣除', 'Itemized deductions') : L('标准扣除', 'Standard deduction'), '−' + usd(p.deduction)) +
    (senior ? line('senior', L('65 岁以上额外扣除（Schedule 1-A）', 'Senior deduction, 65 or older (Schedule 1-A)'), '−' + usd(senior)) : '') +
    (other1a ? line('schedule_1a', L('小费、加班费、车贷利息（Schedule 1-A）', 'Tips, overtime, car-loan interest (Schedule 1-A)'),
      '−' + usd(other1a)) : '') +
    (num(p.qbi_deduction) ? line('qbi', L('合格业务收入扣除（QBI）', 'Qualified business income deduction (QBI)'), '−' + usd(p.qbi_deduction)) : '') +
    row(L('应税收入', 'Taxable income'), usd(p.taxable)) +
    (cg ? line('cap_gain', cg.worksheet === 'schedule_d' ? L('所得税（按 Schedule D 税额工作表）', 'Income tax (Schedule D Tax Worksheet)')
      : L('所得税（按资本利得工作表）', 'Income tax (capital gain worksheet)'), usd(p.income_tax), capGainNote(cg))
      : num(p.form8814_tax) ? line('income_tax', L('所得税', 'Income tax'), usd(p.income_tax),
        L('含孩子利息和股息的税 {0}（Form 8814）', 'includes {0} of tax on a child\'s interest and dividends (Form 8814)', usd(p.form8814_tax)))
        : row(L('所得税', 'Income tax'), usd(p.income_tax))) +
    (num(p.se_tax) ? row(L('自雇税', 'Self-employment tax'), usd(p.se_tax)) : '') +
    (num(p.addl_medicare) ? line('addl_medicare', L('额外 Medicare 税 0.9%（Form 8959）', 'Additional Medicare tax 0.9% (Form 8959)'),
      usd(p.addl_medicare)) : '') +
    (num(p.niit) ? line('niit', L('投资收入附加税 3.8%（Form 8960）', 'Net investment income tax 3.8% (Form 8960)'), usd(p.niit)) : '') +
    (num(p.credits) ? row(L('子女 / 家属抵免', 'Child / dependent credits'), '−' + usd(p.credits)) : '') +
    creditLines(p) + refundableLines(p) +
    line('withheld', L('已预扣 + 已预缴', 'Withheld + estimated payments'), usd(num(p.withheld) + num(p.estimated_paid)),
      [withheldNote, estimatedNote(p)].filter(Boolean).join(L('；', '; '))) +
    (p.state ? row(L('州税（估计） / 已扣', 'State tax (est.) / withheld'), usd(p.state_tax) + ' / ' + usd(p.state_withheld)) : '') +
    statePartLines(p) +
    '</tbody></table>';
}

// Every estimated payment of the year, federal and state: its date, the book it was paid from (or the
// document), the year it counts for; whether a typed figure stands in place of them.
function estimatedCard(p) {
  const list = Array.isArray(p.estimated_payments) ? p.estimated_payments : [];
  if (!list.length) return '';
  const kind = (e) => (e.kind === 'state' ? L('州', 'State') : L('联邦', 'Federal'));
  const from = (e) => (e.source === 'document'
    ? L('预缴税凭证', 'Estimated tax payment document') + (e.issuer ? ' · ' + e.issuer : '')
    : String(e.book_name ?? '') + (e.documented ? L('（另有同额凭证，只算一次）', ' (a document of it too: counted once)') : ''));
  const replaced = [];
  if (p.estimated_source === 'typed') replaced.push(L('联邦的已由本页填的数字代替', 'the federal ones are replaced by the figure typed on this page'));
  if (p.state_estimated_source === 'typed') replaced.push(L('州的已由本页填的数字代替', 'the state ones are replaced by the figure typed on this page'));
  return '<div class="card estpaid"><h3>' + esc(L('已交的预估税', 'Estimated tax payments')) + '</h3>' +
    (replaced.length ? '<p class="muted small">' + esc(replaced.join(L('；', '; '))) + '</p>' : '') +
    '<div class="tablewrap"><table class="list"><thead><tr><th>' + esc(L('日期', 'Date')) + '</th><th>' + esc(L('付款来源', 'Paid from')) +
    '</th><th>' + esc(L('税种', 'Tax')) + '</th><th class="num">' + esc(L('金额', 'Amount')) + '</th><th>' + esc(L('算在', 'Counts for')) +
    '</th></tr></thead><tbody>' + list.map((e) => '<tr data-source="' + esc(e.source) + '"><td class="nowrap">' + esc(e.date || '—') +
      '</td><td>' + esc(from(e)) + '</td><td>' + esc(kind(e)) + '</td><td class="num">' + esc(usd(e.amount)) + '</td><td>' +
      esc(String(e.year ?? '')) + '</td></tr>').join('') + '</tbody></table></div>' +
    '<p class="muted small">' + esc(L('记在预缴科目（营业账本 3210 / 3220，家庭账本 5610 / 5630）上的付款自动算进来；1 月 15 日之前付的算上一年，备注里写了年份就按写的算。',
      'Payments booked on the estimated tax accounts (3210 / 3220 in a business book, 5610 / 5630 in the household\'s) count by themselves; one paid in January up to the 15th counts for the year before, unless its memo names the year.')) + '</p></div>';
}

function safeHarborBox(s, tag = '') {
  if (!s) return '';
  const due = Array.isArray(s.due) ? s.due : [];
  const late = num(s.overdue);
  // Where last year's tax is the program's own estimate of that year, the box says so.
  const from = s.note ? '<br><span class="small harbornote">' + esc(pk(s.note)) + '</span>' : '';
  if (num(s.short) <= 0 && late <= 0) {
    // Covered already: a balance due with the return, but no underpayment penalty.
    return '<div class="tip harbor covered">' + esc(L('不会被罚：已预扣 / 预缴约 {0}，够了 {1}（{2}）；剩下的税随报税一起交。',
      "No underpayment penalty: about {0} withheld and paid already covers {1} ({2}); the rest is paid with the return.",
      usd(s.paid), pk(s.basis), usd(s.required)) + tag) + from + '</div>';
  }
  const missed = due.filter((d) => d?.overdue);
  const next = due.find((d) => !d?.overdue);
  // Once a date has passed unpaid, paying the rest on time no longer avoids the penalty on it.
  const head = late > 0 ? L('预缴不够：罚款已经在算', 'Underpayment penalty already running') : L('可能被罚：预缴不够', 'Underpayment penalty risk');
  const text = late > 0
    ? (missed.length
      ? L('{0} 到期的预缴共少交 {1}，从各自的到期日起已经在算罚款，请尽快补交；', missed.length > 1
        ? 'The instalments of {0} are {1} short and the penalty runs from each date: pay it now; '
        : 'The instalment of {0} is {1} short and its penalty runs from that date: pay it now; ',
      missed.map((d) => String(d.date ?? '')).join(L('、', ', ')), usd(late)) +
        (next ? L('到 {0} 合计约 {1}。', 'about {1} in total by {0}.', String(next.date ?? ''), usd(late + num(next.amount))) : '')
      : L('今年的预缴日期都过了，还差 {0}，罚款从每一期的到期日算起；余款随报税一起交。',
        'Every estimated-payment date has passed with {0} unpaid; the penalty runs from each missed date. Pay the rest with the return.', usd(late))) +
      ' ' + L('全年要交够 ' + pk(s.basis) + '（' + usd(s.required) + '），现在约 ' + usd(s.paid) + '，还差 ' + usd(s.short) + '。',
        'The year needs ' + pk(s.basis) + ' (' + usd(s.required) + '); you\'re at about ' + usd(s.paid) + ', short ' + usd(s.short) + '.')
    : L('只要按期交够 ' + pk(s.basis) + '（' + usd(s.required) + '）就不会被罚，现在约 ' + usd(s.paid) + '，还差 ' + usd(s.short) + '。',
      'Paying ' + pk(s.basis) + ' (' + usd(s.required) + ') by the due dates avoids the penalty; you\'re at about ' + usd(s.paid) + ', short ' + usd(s.short) + '.');
  return '<div class="warnbox harbor' + (late > 0 ? ' late' : '') + '"><b>' + esc(head + tag) + '</b><br>' + esc(text) + from +
    (due.length ? '<br>' + esc(L('季度预缴（1040-ES，IRS Direct Pay）：', 'Estimated payments (1040-ES, IRS Direct Pay):') + ' ' +
      due.map((d) => String(d?.date ?? '') + ' ' + usd(d?.amount) + (d?.overdue ? L('（已过期）', ' (overdue)') : '')).join(' · ')) : '') + '</div>';
}

function phaseoutCard(rows) {
  if (!rows.length) return '';
  const dist = (r) => {
    if (r.status === 'below') return '<span class="good-text">' + esc(L('还差 ' + usd(r.gap), usd(r.gap) + ' below')) + '</span>';
    if (r.status === 'partial') return '<span class="warn-text">' + esc(L('在递减区间内', 'in the phase-out range')) + '</span>';
    return '<span class="bad-text">' + esc(L('超过 ' + usd(-num(r.gap)), usd(-num(r.gap)) + ' over')) + '</span>';
  };
  return '<div class="card phaseouts"><h3>' + esc(L('收入门槛：离哪个优惠失效还差多少', 'Income thresholds: how close you are to losing a benefit')) + '</h3>' +
    '<div class="tablewrap"><table class="list"><thead><tr><th>' + esc(L('优惠', 'Benefit')) + '</th><th>' + esc(L('门槛', 'Threshold')) + '</th><th>' +
    esc(L('距离', 'Distance')) + '</th><th>' + esc(L('怎么办', 'What you can do')) + '</th></tr></thead><tbody>' +
    rows.map((r) => '<tr data-key="' + esc(r.key) + '"><td><b>' + esc(pk(r.label)) + '</b><div class="muted small">' + esc(r.source) + '</div></td>' +
      '<td class="num threshold">' + esc(usd(r.start) + (num(r.end) > num(r.start) ? '–' + usd(r.end) : '')) + '</td><td>' + dist(r) +
      '</td><td class="small">' + esc(pk(r.tip)) + '</td></tr>').join('') + '</tbody></table></div></div>';
}

// The year whose tables a projection borrows, or 0 when it has its own.
function carriedFrom(p) {
  const from = num(p.tables_year);
  return p.guessed || (from && from !== num(p.year)) ? from : 0;
}

// Said beside the figures and every piece of advice built on them when the tables hold no figures
// of the year.
function carriedNote(p) {
  const from = carriedFrom(p);
  if (!from) return '';
  return '<div class="warnbox lvl-info carried">' + esc(L('还没有内置 {0} 年的税表：下面的数字、W-4 建议和季度预缴都按 {1} 年的税率、扣除和限额估算，{0} 年的数字公布后请核对。',
    'No {0} tax tables are built in yet: the figures, the W-4 hint and the estimated payments below use {1}\'s brackets, deductions and limits. Check them against {0}\'s figures once published.',
    p.year, from)) + '</div>';
}
const carriedTag = (p) => (carriedFrom(p) ? L('（按 {0} 年税表）', ' ({0} tables)', carriedFrom(p)) : '');

function resultCard(p) {
  const why = Array.isArray(p.why) ? p.why : [];
  const notes = Array.isArray(p.notes) ? p.notes : [];
  const phase = Array.isArray(p.phaseouts) ? p.phaseouts : [];
  const basis = BASIS[p.basis] || ['', ''];
  return carriedNote(p) + '<div class="card result">' + figures(p) +
    '<p class="muted small basis">' + esc(L(basis[0], basis[1]) + ' · ' +
      L('估算方法：全年收入 → 减扣除 → 联邦税率表 → 减子女抵免 → 和已扣 / 已缴的比较。',
        'Method: annual income → deductions → federal brackets → child credits → compare with withholding / payments.')) + '</p>' +
    incomeTable(p) +
    (p.state_note?.zh ? '<p class="small statenote">' + esc(pk(p.state_note)) + '</p>' : '') + '</div>' +
    (why.length ? '<div class="card why"><h3>' + esc(L('为什么和去年不一样', 'Why it differs from last year')) + '</h3><ul>' +
      why.map((w) => '<li>' + esc(pk(w)) + '</li>').join('') + '</ul></div>' : '') +
    estimatedCard(p) +
    safeHarborBox(p.safe_harbor, carriedTag(p)) +
    (p.w4 ? '<div class="tip w4">💡 ' + esc(pk(p.w4) + carriedTag(p)) + ' <a href="' + IRS_W4 + '" target="_blank" rel="noopener noreferrer">' +
      'IRS Tax Withholding Estimator ↗</a></div>' : '') +
    phaseoutCard(phase) +
    notes.map((n) => '<p class="small note">· ' + esc(pk(n)) + '</p>').join('');
}

// ---- the page ----

// A year of the menu, marked when the tables hold no figures of its own.
function yearLabel(v, p) {
  const latest = num(p.tables_latest);
  return latest && v > latest ? L('{0}（沿用 {1} 年税表）', '{0} ({1} tables)', v, latest) : String(v);
}

async function outlookPage(arg, redraw) {
  // Taken before the first request, so a drawing overtaken by a newer one never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const [r, listed] = await Promise.all([
    rec.calc('outlook', { year: y }),
    rec.list('member').catch(() => []),
  ]);
  const members = Array.isArray(listed) ? listed : [];
  const plan = r?.plan || {};
  const p = r?.projection || {};
  const jobs = (Array.isArray(plan.jobs) && plan.jobs.length ? plan.jobs : [freshJob()]).map((j) => ({ ...j }));
  const cur = new Date().getFullYear();
  const years = [...new Set([cur + 1, cur, cur - 1, y])].sort((a, b) => b - a);

  view.innerHTML = '<div class="toolbar"><h2>💵 ' + esc(L('收入和退税预估', 'Income & refund estimate')) + '</h2><span class="spacer"></span>' +
    '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="year" data-nosearch>' +
    years.map((v) => '<option value="' + v + '"' + (v === y ? ' selected' : '') + '>' + esc(yearLabel(v, p)) + '</option>').join('') +
    '</select></label></div>' +
    '<p class="muted small intro">' + esc(L('每份工作只要填三个数：总收入、联邦税、州税（按月或按年，估计就行）。想更准可以用 paystub 的年累计数（选截止日），最准是 W-2。上传照片只是可选，识别在你自己的电脑上做，社安号等不会保存。',
      'Each job needs just three numbers: gross pay, federal tax, state tax (monthly or yearly — an estimate is fine). For more accuracy use a paystub\'s year-to-date figures (pick its date); a W-2 is most accurate. Uploading a photo is optional; it\'s read on your own computer and SSNs are not stored.')) + '</p>' +
    (members.length ? '' : '<div class="warnbox lvl-info nomembers">' + esc(L('先在「家庭成员」里填上本人、配偶、孩子和所在州，报税身份、子女抵免和州税才能算。',
      'Add yourself, spouse, children and your state under Household first so filing status, child credits and state tax can be estimated.')) +
      ' <a href="' + esc(hashFor('household', { year: y })) + '">' + esc(L('去填', 'Add')) + '</a></div>') +
    formHtml(y, plan, jobs, members) + resultCard(p) + complianceHtml();

  view.querySelector('select[name=year]').addEventListener('change', (e) => goTo(hashFor('outlook', { year: e.target.value }), redraw));
  const form = view.querySelector('.planform');
  const box = form.querySelector('.jobs');
  const last = { ...(plan.last || {}) };

  // The values typed so far, read back into the jobs before every redrawing of the cards.
  const collect = () => {
    for (const card of box.querySelectorAll('.card.job')) {
      const j = jobs[Number(card.dataset.i)];
      for (const k of ['who', 'label', 'mode', 'as_of', ...AMOUNTS]) {
        const el = card.querySelector('[name="' + k + '"]');
        if (el) j[k] = el.value;
      }
    }
  };
  const drawJobs = () => {
    box.innerHTML = jobs.map((j, i) => jobCard(j, i, members)).join('');
    bindJobs();
  };

  // Uploads a picture and reads it; fill(fields) puts what was recognised into the form.
  const readPicture = async (file, form1, holder, fill, done) => {
    const up = await uploadBlob(file);
    holder.blob = up.blob;
    holder.filename = String(file.name || '').slice(0, 120);
    holder.mime = up.mime || file.type || '';
    toast(L('正在识别……', 'Reading…'));
    const res = await rec.act('outlook_read', { blob: holder.blob, mime: holder.mime, form: form1 });
    fill(res?.fields || {});
    toast(done);
  };

  function bindJobs() {
    for (const card of box.querySelectorAll('.card.job')) {
      const i = Number(card.dataset.i);
      card.querySelector('select[name=mode]').addEventListener('change', () => { collect(); drawJobs(); });
      card.querySelector('.rmjob').addEventListener('click', () => {
        collect();
        jobs.splice(i, 1);
        if (!jobs.length) jobs.push(freshJob());
        drawJobs();
      });
      const btn = card.querySelector('.readjob');
      const input = card.querySelector('.readjobfile');
      if (!btn || !input) continue;
      btn.addEventListener('click', () => input.click());
      input.addEventListener('change', async () => {
        const file = input.files?.[0];
        if (!file) return;
        collect();
        const job = jobs[i];
        try {
          await withBusy(card, () => readPicture(file, job.mode, job, (f) => {
            // A figure not found (0) leaves what the user typed.
            for (const k of AMOUNTS) if (num(f[k])) job[k] = num(f[k]).toFixed(2);
          }, L('已填入识别的数字，请核对', 'Filled in — please check the numbers')));
        } catch (err) {
          toast(err?.message || String(err), true);
        }
        drawJobs();
      });
    }
  }
  bindJobs();

  form.querySelector('.addjob').addEventListener('click', () => {
    collect();
    // Another job is the spouse's only in a household with a spouse.
    jobs.push(freshJob(members.some((m) => m?.rel === 'spouse') ? 'spouse' : 'self'));
    drawJobs();
  });

  const lastCard = form.querySelector('details.last');
  const btn1040 = lastCard.querySelector('.read1040');
  const input1040 = lastCard.querySelector('.read1040file');
  btn1040.addEventListener('click', () => input1040.click());
  input1040.addEventListener('change', async () => {
    const file = input1040.files?.[0];
    if (!file) return;
    try {
      await withBusy(lastCard, () => readPicture(file, '1040', last, (f) => {
        const map = { agi: 'agi', total_tax: 'tax', payments: 'payments', refund: 'refund', owed: 'owed' };
        for (const [k, from] of Object.entries(map)) {
          if (num(f[from])) lastCard.querySelector('[name="last_' + k + '"]').value = num(f[from]).toFixed(2);
        }
      }, L('已填入识别的数字，请核对后保存', 'Filled in — check, then save')));
      let tag = lastCard.querySelector('.attached');
      if (!tag) {
        tag = document.createElement('span');
        tag.className = 'muted small attached';
        btn1040.parentNode.append(tag);
      }
      tag.textContent = '📎 ' + last.filename;
    } catch (err) {
      toast(err?.message || String(err), true);
    }
    input1040.value = '';
  });

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    // An amount the server cannot read is named at its box before anything is sent.
    const bad = Array.from(form.querySelectorAll('input[inputmode=decimal]'))
      .find((i) => i.value.trim() !== '' && parseAmount(i.value) === null);
    if (bad) {
      fieldError(bad, (bad.closest('label')?.querySelector('span')?.textContent || '') + L('：', ': ') + T('err.bad_amount'));
      return;
    }
    collect();
    const body = planBody(jobs, form, { last });
    try {
      await withBusy(form, () => rec.put('incomeplan', String(y), body));
      toast(L('已保存', 'Saved'));
      await redraw();
    } catch (err) {
      toast(err?.message || String(err), true);
    }
  });
}

export const pages = [
  { key: 'outlook', label: ['收入和退税预估', 'Refund estimate'], types: ['personal'], countries: ['US'], render: outlookPage, after: 'deductions' },
];
