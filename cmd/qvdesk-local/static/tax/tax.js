// The tax pages of personal books: the household members with their yearly contributions, the
// federal deduction worksheet with the yearly tax profile and the tax-saving tips, and the year-end
// tax documents with their upload, reading and checking. Everything that comes from the book or
// from a pasted reply (names, issuers, notes, recognised text, tip texts) reaches the page only
// through esc or textContent.
import {
  S, L, pk, esc, api, toast, usd, showErr, openModal, closeModal, withBusy, commasGroupThousands, T, lineLabel,
} from '../core/util.js';
import { rec, formModal, uploadBlob, blobUrl, STATES } from '../core/crud.js';
import { preparePhoto } from '../capture/photo.js';
import { entryModal } from '../books/book.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';

const GEMINI = 'https://gemini.google.com/app';

// ---- shared --------------------------------------------------------------------------------------

// The year of the address; without one the year being filed: the current one from October on,
// else the one before.
export function pageYear() {
  const raw = hashQuery().get('year');
  const y = Number(raw);
  if (raw !== null && raw.trim() !== '' && Number.isInteger(y) && y >= 1901 && y <= 2199) return y;
  const now = new Date();
  return now.getMonth() >= 9 ? now.getFullYear() : now.getFullYear() - 1;
}

// The current year and the three before it (and the page's year when it is none of them).
export function yearSelect(y) {
  const cur = new Date().getFullYear();
  const years = [...new Set([cur, cur - 1, cur - 2, cur - 3, y])].sort((a, b) => b - a);
  return '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="year" data-nosearch>' +
    years.map((v) => '<option value="' + v + '"' + (v === y ? ' selected' : '') + '>' + v + '</option>').join('') +
    '</select></label>';
}

function bindYear(view, key, redraw) {
  view.querySelector('select[name=year]').addEventListener('change', (ev) =>
    goTo(hashFor(key, { year: ev.target.value }), redraw));
}

const warnings = (list) => (Array.isArray(list) ? list : []).map((w) => '<div class="warnbox">' + esc(pk(w)) + '</div>').join('');

// A typed amount as the server reads it: "$" dropped, commas dropped where they group thousands
// (elsewhere they stay, so that the server refuses "12,34" instead of storing 1,234); a loss written
// in parentheses or with the typographic minus ("(2,000.00)", "−2,000") goes with a plain "-".
function cleanAmount(text) {
  let t = String(text ?? '').trim().replace(/\u2212/g, '-').replace(/^\$\s*/, '');
  const paren = /^\(\s*(.*?)\s*\)$/.exec(t);
  if (paren) t = '-' + paren[1];
  t = t.replace(/^-\s*\$\s*/, '-');
  return commasGroupThousands(t) ? t.replace(/[$,]/g, '') : t.replace(/\$/g, '');
}

const errText = (err) => (err && err.message ? err.message : String(err));

// ---- household -----------------------------------------------------------------------------------

const RELS = [
  ['self', '本人', 'Me'],
  ['spouse', '配偶', 'Spouse'],
  ['child', '子女', 'Child'],
  ['dependent', '其他受抚养人', 'Other dependent'],
  ['parent', '父母（受抚养）', 'Parent (dependent)'],
];

const SPECIAL = [
  ['', '无', 'None'],
  ['reservist', '国民警卫队 / 后备军人', 'Armed Forces reservist'],
  ['artist', '合格表演艺术者', 'Qualified performing artist'],
  ['fee_basis', '按件收费的政府官员', 'Fee-basis official'],
  ['impairment', '残障人士工作费用', 'Impairment-related'],
];

const HDHP = [['', '无', 'None'], ['self', '个人 HDHP', 'Self-only HDHP'], ['family', '家庭 HDHP', 'Family HDHP']];

function relLabel(rel) {
  const r = RELS.find((x) => x[0] === rel);
  return r ? L(r[1], r[2]) : String(rel ?? '');
}

const MEMBER_FIELDS = [
  { k: 'name', label: ['姓名', 'Name'], req: true, max: 60 },
  { k: 'rel', type: 'select', label: ['关系', 'Relationship'], options: RELS },
  { k: 'dob', type: 'date', label: ['出生日期', 'Date of birth'] },
  { k: 'occupation', label: ['职业', 'Occupation'], max: 60 },
  { k: 'state', type: 'state', label: ['居住州', 'Resident state'] },
  { k: 'work_state', type: 'state', label: ['工作州（不同时填）', 'Work state (if different)'] },
  { k: 'flags.workplace_plan', type: 'check', label: ['有单位退休计划（W-2 第 13 栏）', 'Workplace retirement plan (W-2 box 13)'], wide: true },
  { k: 'flags.hdhp', type: 'select', label: ['高免赔额医保（HDHP）', 'High-deductible health plan'], options: HDHP },
  { k: 'flags.special', type: 'select', label: ['特殊雇员类别', 'Special employee group'], options: SPECIAL },
  { k: 'flags.educator', type: 'check', label: ['K-12 教师', 'K-12 educator'], wide: true },
  { k: 'flags.student', type: 'check', label: ['全日制学生', 'Full-time student'], wide: true },
  { k: 'flags.blind', type: 'check', label: ['失明', 'Blind'], wide: true },
  { k: 'flags.disabled', type: 'check', label: ['永久残障', 'Permanently disabled'], wide: true },
  { k: 'flags.aotc', type: 'check', label: ['大学前四年、至少半日制（可用美国机会抵免）', 'First four years of college, at least half-time (American Opportunity credit)'], wide: true },
  { k: 'note', type: 'textarea', label: ['备注', 'Note'], wide: true },
];

// What a household of another country's book is asked: the fields above that feed no US return
// (states, retirement and health plans, US credits) are left out, as they feed nothing there.
const NON_US_FIELDS = ['name', 'rel', 'dob', 'occupation', 'note'];
const memberFields = () => (isUS() ? MEMBER_FIELDS : MEMBER_FIELDS.filter((f) => NON_US_FIELDS.includes(f.k)));
const isUS = () => (S.book?.info?.country || 'US') === 'US';

const EMPTY_FLAGS = { workplace_plan: false, hdhp: '', educator: false, special: '', student: false, blind: false, disabled: false, aotc: false };

// A new member is proposed as the household's next missing person: self, then spouse, then a child.
function newMember(members) {
  const has = (rel) => members.some((m) => m.rel === rel);
  const rel = !has('self') ? 'self' : !has('spouse') ? 'spouse' : 'child';
  return { name: '', rel, dob: '', state: members[0]?.state || '', work_state: '', occupation: '', flags: { ...EMPTY_FLAGS }, years: {}, note: '' };
}

// A member's resident state at the end of a year: the latest year up to it that names one, else
// the state of the years before any move (the server's Member.StateIn).
function stateIn(m, y) {
  const years = m?.years && typeof m.years === 'object' ? m.years : {};
  const keys = Object.keys(years).filter((k) => /^\d{4}$/.test(k) && Number(k) <= y && years[k]?.state).sort();
  return keys.length ? String(years[keys[keys.length - 1]].state) : String(m?.state ?? '');
}

// The form's resident state is the page year's: a change moves the member from that year on (the
// years before keep theirs), on the day given, or for the whole year without one; choosing the state
// of the year before again takes the move back.
function withState(m, obj, y) {
  const key = String(y);
  const next = structuredClone(obj);
  const moved = String(next.moved ?? '').trim();
  delete next.moved;
  const years = { ...(m.years || {}) };
  const before = stateIn(m, y - 1);
  const hasMoves = Object.values(years).some((v) => v && v.state);
  const entry = { ...(years[key] || {}) };
  delete entry.state;
  delete entry.moved;
  if (!before && !hasMoves) {
    // A state given for the first time is the member's for every year.
    if (Object.keys(entry).length || years[key]) years[key] = entry;
  } else {
    next.state = m.state || '';
    if (obj.state && obj.state !== before) {
      entry.state = obj.state;
      if (moved) entry.moved = moved;
    }
    if (Object.keys(entry).length) years[key] = entry;
    else delete years[key];
  }
  next.years = years;
  return next;
}

function openMember(m, members, redraw, y) {
  const opts = m ? { onDelete: async () => { await rec.del('member', m.id); await redraw(); } } : {};
  const key = String(y);
  const value = m ? { ...structuredClone(m), state: stateIn(m, y), moved: m.years?.[key]?.moved || '' } : newMember(members);
  // The day of a move: asked once the state differs from the year before's.
  const before = m ? stateIn(m, y - 1) : '';
  const fields = memberFields().flatMap((f) => (f.k !== 'state' ? [f] : [
    ...(m ? [{ ...f, label: L('{0} 年的居住州', 'Resident state in {0}', y) }] : [f]),
    { k: 'moved', type: 'date', wide: true, show: (o) => Boolean(m && before && o.state && o.state !== before),
      label: L('{0} 年从 {1} 搬来的日期（选填）', 'Moved here from {1} on (in {0}, optional)', y, before),
      help: L('新的州从 {0} 年算起，以前的年份不变；填了日期，这一年两个州都要报部分年度税表。',
        'The new state counts from {0} on; the years before keep theirs. With the day, the year is one of part-year returns in both states.', y) },
  ]));
  formModal(m ? L('编辑家庭成员', 'Edit member') : L('添加家庭成员', 'Add member'), fields, value,
    async (obj) => {
      const body = m ? withState(m, obj, y) : (() => { const n = { ...obj }; delete n.moved; return n; })();
      await rec.put('member', m ? m.id : null, body);
      await redraw();
    }, opts);
}

const CONTRIB_FIELDS = [
  { k: 'k401', type: 'money', label: ['401(k) / 403(b) 供款', '401(k) / 403(b) deferrals'] },
  { k: 'ira_trad', type: 'money', label: ['传统 IRA', 'Traditional IRA'] },
  { k: 'ira_roth', type: 'money', label: ['Roth IRA', 'Roth IRA'] },
  { k: 'hsa', type: 'money', label: ['HSA 合计（含经工资扣的）', 'HSA in all (payroll included)'] },
  // Blank differs from 0 here: blank lets the W-2 (or whether the person has pay) tell the part.
  { k: 'hsa_payroll', type: 'text', wide: true,
    label: ['其中经工资扣或雇主存的（W-2 第 12 栏 W）：不再扣除', 'Of which through payroll or the employer (W-2 box 12 W): not deducted again'],
    help: ['其余是自己另存的，在 Schedule 1 第 13 行扣除。留空：按 W-2 第 12 栏 W；没有 W-2 时按全部自己存的算（有工资时本页会问一次）',
      'The rest was paid in yourself and is deducted on Schedule 1 line 13. Blank: as W-2 box 12 W shows; without a W-2, all of it paid in yourself (this page asks once when the person has pay)'] },
  { k: 'state_rate', type: 'text', label: ['州边际税率 %（不知道就留空，用估计值）', 'State marginal rate % (blank = estimate)'], wide: true },
];

// The member's contributions of one year; a blank or zero state rate leaves the year without one,
// so the estimate of the state's table applies.
function openContrib(m, y, redraw) {
  const cur = m.years?.[String(y)] || {};
  const value = { k401: cur.k401 ?? '', ira_trad: cur.ira_trad ?? '', ira_roth: cur.ira_roth ?? '', hsa: cur.hsa ?? '',
    hsa_payroll: cur.hsa_payroll === undefined || cur.hsa_payroll === null ? '' : String(Number(cur.hsa_payroll)),
    state_rate: cur.state_rate ?? '' };
  // Names go in as arguments: a name is never read as a template.
  formModal(L('{0} · {1} 年供款', '{0} · {1} contributions', memberName(m), y), CONTRIB_FIELDS, value, async (o) => {
    const entry = { k401: o.k401, ira_trad: o.ira_trad, ira_roth: o.ira_roth, hsa: o.hsa };
    // Blank leaves the part untold; anything else goes as typed, for the server to read or refuse.
    const payroll = String(o.hsa_payroll ?? '').trim();
    if (payroll !== '') entry.hsa_payroll = commasGroupThousands(payroll) ? payroll.replace(/[$,\s]/g, '') : payroll;
    const t = String(o.state_rate ?? '').replace(/[%\s]/g, '');
    if (t !== '') {
      const n = Number(t);
      if (!Number.isFinite(n)) throw new Error(T('err.bad_amount', String(y)));
      if (n !== 0) entry.state_rate = n;
    }
    // The year's state, move and election are not on this form: they stay.
    for (const k of ['state', 'moved', 'form8814']) if (cur[k] !== undefined) entry[k] = cur[k];
    const next = structuredClone(m);
    next.years = { ...(next.years || {}), [String(y)]: entry };
    await rec.put('member', m.id, next);
    await redraw();
  });
}

const dashOr = (v) => (v === undefined || v === null || v === '' || Number(v) === 0 ? '—' : usd(v));

// The HSA's payroll part under its total, when the card tells it.
function hsaPart(d) {
  if (d.hsa_payroll === undefined || d.hsa_payroll === null || !(Number(d.hsa) > 0)) return '';
  return '<small class="hsapay">' + esc(L('经工资扣 {0}', 'payroll {0}', usd(d.hsa_payroll))) + '</small>';
}

function contribTable(m, y) {
  const d = m.years?.[String(y)] || {};
  const rate = d.state_rate === undefined || d.state_rate === null ? '—' : d.state_rate + '%';
  return '<table class="list contrib"><thead><tr><th class="num">401(k)</th><th class="num">' + esc(L('传统 IRA', 'Trad. IRA')) +
    '</th><th class="num">Roth IRA</th><th class="num">HSA</th><th class="num">' + esc(L('州税率', 'State rate')) + '</th></tr></thead>' +
    '<tbody><tr><td class="num">' + esc(dashOr(d.k401)) + '</td><td class="num">' + esc(dashOr(d.ira_trad)) + '</td><td class="num">' +
    esc(dashOr(d.ira_roth)) + '</td><td class="num">' + esc(dashOr(d.hsa)) + hsaPart(d) + '</td><td class="num">' + esc(rate) +
    '</td></tr></tbody></table>';
}

// The names the setup wizard gives (我 / Me, 配偶 / Spouse, 孩子 / Child, in the language of that
// moment) are shown in the app's language; a name the user typed stays as typed.
const WIZARD_NAMES = [['我', 'Me'], ['配偶', 'Spouse'], ['孩子', 'Child']];
export function memberName(m) {
  const name = String(m?.name ?? '');
  const w = WIZARD_NAMES.find(([zh, en]) => name === zh || name === en || name === zh + ' / ' + en);
  return w ? L(w[0], w[1]) : name;
}

// The question of an HSA total without its payroll part, for a person with pay and no W-2 box 12 W:
// asked once, the answer stored as the part ("0": none went through payroll).
function hsaQuestion(m, ask) {
  if (!ask) return '';
  return '<div class="warnbox lvl-info hsaask"><p>' + esc(L('{0} 的 HSA {1}：是经工资扣的（W-2 第 12 栏 W），还是自己另存的？现在按自己存的算，可以扣除。',
    "{0}'s HSA of {1}: did it go in through payroll (W-2 box 12 W), or was it paid in directly? It is counted as paid in directly, and deducted, until you say.",
    memberName(m), usd(ask.amount))) + '</p><button type="button" class="btn sm hsapayroll">' + esc(L('经工资扣', 'Through payroll')) +
    '</button> <button type="button" class="btn sm hsaown">' + esc(L('自己另存的', 'Paid in directly')) + '</button></div>';
}

async function answerHSA(m, y, payroll, redraw) {
  const next = structuredClone(m);
  const cur = { ...(next.years?.[String(y)] || {}) };
  cur.hsa_payroll = payroll ? cur.hsa : '0';
  next.years = { ...(next.years || {}), [String(y)]: cur };
  try {
    await rec.put('member', m.id, next);
  } catch (err) {
    toast(errText(err), true);
    return;
  }
  toast(L('已保存', 'Saved'));
  await redraw();
}

// A dependent's own income of the year (the documents naming them), what it asks of the return, and
// for a child the parents' election to report it (Form 8814) where the rules allow it or it is ticked.
function ownIncome(m, y, own) {
  if (!own) return '';
  const elect = own.can_elect || own.elected || m.years?.[String(y)]?.form8814;
  return '<div class="warnbox lvl-info ownincome"><p>' + esc(pk(own.note)) + '</p>' +
    (elect ? '<label class="check f8814"><input type="checkbox" class="elect"' + (m.years?.[String(y)]?.form8814 ? ' checked' : '') + '> ' +
      esc(L('{0} 年按 Form 8814 报在我们的报税表上', 'Report it on our {0} return (Form 8814)', y)) + '</label>' : '') + '</div>';
}

async function electForm8814(m, y, on, redraw) {
  const next = structuredClone(m);
  const cur = { ...(next.years?.[String(y)] || {}) };
  if (on) cur.form8814 = true;
  else delete cur.form8814;
  next.years = { ...(next.years || {}), [String(y)]: cur };
  try {
    await rec.put('member', m.id, next);
  } catch (err) {
    toast(errText(err), true);
    return;
  }
  toast(L('已保存', 'Saved'));
  await redraw();
}

function memberCard(m, i, y, ask, move, own) {
  const dob = String(m.dob || '');
  const year = Number(dob.slice(0, 4));
  // The wizard asks only the year and stores 1 January of it: such a date is shown as the year.
  const bornText = dob.endsWith('-01-01') ? L('出生于 {0} 年', 'Born in {0}', year) : L('出生 {0}', 'Born {0}', dob);
  const born = dob.length >= 4
    ? '<span class="dob">' + esc(bornText + ' · ' + L('{0} 年底 {1} 岁', 'age {1} at the end of {0}', y, y - year)) + '</span>'
    : '<span class="badge bad nodob">' + esc(L('没填生日', 'No birth date')) + '</span>';
  const state = stateIn(m, y);
  const home = state || '—';
  const where = (m.work_state && m.work_state !== state
    ? L('居住州 ' + home + ' · 工作州 ' + m.work_state, 'Lives in ' + home + ' · works in ' + m.work_state)
    : L('居住州 ' + home, 'Lives in ' + home)) +
    (move ? L('（{0} 从 {1} 搬来）', ' (moved from {1} on {0})', move.date, move.from) : '');
  // US states and retirement contributions are asked of a US book's household only.
  const filer = isUS() && (m.rel === 'self' || m.rel === 'spouse');
  return '<div class="card member" data-i="' + i + '"><div class="toolbar"><h3 class="mname">' + esc(memberName(m)) + '</h3>' +
    '<span class="badge rel">' + esc(relLabel(m.rel)) + '</span><span class="spacer"></span>' +
    '<button type="button" class="btn sm edit">' + esc(L('编辑', 'Edit')) + '</button></div>' +
    '<div class="small">' + born + '</div>' + (isUS() ? '<div class="small states">' + esc(where) + '</div>' : '') +
    (filer ? contribTable(m, y) + hsaQuestion(m, ask) + '<button type="button" class="btn sm contribbtn">' +
      esc(L('填写 ' + y + ' 年供款', 'Enter ' + y + ' contributions')) + '</button>' : '') + (isUS() ? ownIncome(m, y, own) : '') + '</div>';
}

// Where another country's return takes the household's facts.
const OWN_TAX_PAGE = {
  TW: { zh: '报税用的人数（受扶养亲属、年满 70 岁、被保险人等）和各人薪资，请在「综合所得税」页的「申报户资料」里填。',
    en: 'The counts the return uses (dependants, people aged 70+, the insured…) and each earner\'s salary go under Household info on the Income tax (Taiwan) page.' },
  CN: { zh: '子女、老人、住房等专项附加扣除，请在「个税年度汇算」页的「专项附加扣除」里填。',
    en: 'Children, elderly parents, housing and the other special additional deductions go under Special deductions on the IIT reconciliation page.' },
  CA: { zh: '省份和配偶的收入，请在「T1 报税整理」页的「资料」里填。',
    en: 'The province and your spouse\'s income go under Profile on the T1 summary page.' },
};

async function householdPage(arg, redraw) {
  // Taken before the first request, so a drawing overtaken by a newer one never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const r = await rec.calc('household', { year: y });
  const members = Array.isArray(r.members) ? r.members : [];
  const asks = Array.isArray(r.hsa_ask) ? r.hsa_ask : [];
  const askOf = (m) => asks.find((a) => a && a.id === m.id);
  const owns = Array.isArray(r.own_income) ? r.own_income : [];
  const ownOf = (m) => owns.find((o) => o && o.id === m.id);
  // The taxpayer's move within the year, as the household's facts give it.
  const moveOf = (m) => (m.rel === 'self' && r.derived?.move ? r.derived.move : null);
  // The deduction pages exist for US books only.
  const us = S.book?.info?.country === 'US';
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('家庭成员', 'Household') + ' · ' + y) + '</h2><span class="spacer"></span>' +
    yearSelect(y) + '<button type="button" class="btn primary add">＋ ' + esc(L('添加成员', 'Add member')) + '</button>' +
    (us ? '<a class="btn dedlink" href="' + esc(hashFor('deductions', { year: y })) + '">' + esc(L('年度抵扣 →', 'Deductions →')) + '</a>' : '') +
    '</div><p class="muted small help">' + esc(us ? L('填上每个人的生日、居住州和工作州、退休计划和医保类型；每年的供款填在本人和配偶的卡片上。',
      "Enter each person's birth date, resident and work state, retirement and health plans; each year's contributions go on the cards of you and your spouse.")
      : L('填上每个人的关系和生日。', "Enter each person's relationship and birth date.") + ' ' + (OWN_TAX_PAGE[S.book?.info?.country] ? pk(OWN_TAX_PAGE[S.book.info.country]) : '')) +
    '</p>' + (us ? warnings(r.derived?.warnings) : '') +
    (members.length ? members.map((m, i) => memberCard(m, i, y, askOf(m), moveOf(m), ownOf(m))).join('')
      : '<div class="card empty"><p>' + esc(L('还没有家庭成员。先添加「本人」，再加配偶和孩子。',
        'No members yet. Add yourself first, then spouse and children.')) + '</p></div>');
  bindYear(view, 'household', redraw);
  view.querySelector('.btn.add').addEventListener('click', () => openMember(null, members, redraw, y));
  for (const card of view.querySelectorAll('.card.member')) {
    const m = members[Number(card.dataset.i)];
    card.querySelector('.edit').addEventListener('click', () => openMember(m, members, redraw, y));
    const elect = card.querySelector('input.elect');
    elect?.addEventListener('change', () => electForm8814(m, y, elect.checked, redraw));
    card.querySelector('.contribbtn')?.addEventListener('click', () => openContrib(m, y, redraw));
    card.querySelector('.hsapayroll')?.addEventListener('click', () => answerHSA(m, y, true, redraw));
    card.querySelector('.hsaown')?.addEventListener('click', () => answerHSA(m, y, false, redraw));
  }
}

// ---- deductions ----------------------------------------------------------------------------------

const STATUSES = [
  ['single', '单身', 'Single'],
  ['mfj', '夫妻合并申报', 'Married filing jointly'],
  ['mfs', '夫妻分开申报', 'Married filing separately'],
  ['hoh', '户主', 'Head of household'],
  ['qss', '丧偶（有受抚养子女）', 'Qualifying surviving spouse'],
];

const KINDS = {
  A: ['逐项扣除 Sch A', 'Itemized (Sch A)'],
  ADJ: ['调整项（都能扣）', 'Adjustment (always)'],
  '1A': ['Sch 1-A（都能扣）', 'Sch 1-A (always)'],
  CR: ['抵免', 'Credit'],
  EMP: ['雇员工作费用（州税 / 2106）', 'Employee expense (state / 2106)'],
};

const TIP_ICONS = { retirement: '💼', medical: '🩺', education: '🎓', status: '📋', family: '👨👩👧', charity: '💝', work: '🛠' };

const BUSINESS_TYPES = ['sole_prop', 'smllc', 'mmllc'];

const plainNum = (v) => (v === null || v === undefined ? '' : String(Number(v) || 0));

function kindLabel(k) {
  const p = KINDS[k];
  return p ? L(p[0], p[1]) : String(k ?? '');
}

function profileCard(r, bizBooks) {
  const p = r.profile || {};
  const hh = r.household !== null && r.household !== undefined;
  const chosen = new Set((p.links || []).map((l) => l.book));
  const override = p.agi_override;
  return '<div class="card"><h3>' + esc(L('报税资料', 'Tax profile')) + '</h3><form class="grid2 profile">' +
    '<label class="fld"><span>' + esc(L('申报身份', 'Filing status')) + '</span><select name="filing_status">' +
    STATUSES.map((s) => '<option value="' + s[0] + '"' + (s[0] === p.filing_status ? ' selected' : '') + '>' + esc(L(s[1], s[2])) +
      '</option>').join('') + '</select></label>' +
    (hh ? '' : '<label class="fld check"><input type="checkbox" name="taxpayer_65"' + (p.taxpayer_65 ? ' checked' : '') + '> <span>' +
      esc(L('我 65 岁以上', "I'm 65+")) + '</span></label><label class="fld check"><input type="checkbox" name="spouse_65"' +
      (p.spouse_65 ? ' checked' : '') + '> <span>' + esc(L('配偶 65 岁以上', 'Spouse 65+')) + '</span></label>' +
      '<label class="fld"><span>' + esc(L('17 岁以下子女人数', 'Children under 17')) + '</span><input type="number" min="0" max="30" step="1" name="children" value="' +
      esc(String(p.children ?? 0)) + '"></label>') +
    // A saved override shows, also one of 0, so that saving the profile again keeps it.
    '<label class="fld"><span>' + esc(L('AGI（手动填写，留空用估算）', 'AGI override (blank = estimate)')) + '</span>' +
    '<input type="text" inputmode="decimal" name="agi_override" placeholder="' + esc(plainNum(r.agi)) + '" value="' +
    esc(override === undefined || override === null ? '' : String(override)) + '"></label>' +
    '<label class="fld check"><input type="checkbox" name="force_itemize"' + (p.force_itemize ? ' checked' : '') + '> <span>' +
    esc(L('强制逐项扣除', 'Force itemize')) + '</span></label>' +
    '<label class="fld check"><input type="checkbox" name="lived_apart"' + (p.lived_apart ? ' checked' : '') + '> <span>' +
    esc(L('夫妻分开申报且全年分居', 'Married filing separately, lived apart all year')) + '</span></label>' +
    // Losses carried into the year as last year's return has them: typed, they replace what the
    // books' earlier years work out (blank: the books' own).
    '<p class="small muted wide carryhelp">' + esc(L('结转到今年的亏损：按去年报税表填写，填了就代替账本算出的数字（留空用账本的）。只有一套出租屋时，被动亏损算在这套房上；有几套时，最后一套卖出时释放。',
      "Losses carried into this year, as last year's return has them: typed, they replace what the books work out (blank: the books' own). A passive loss belongs to the one rental; with several, it is released when the last is sold.")) + '</p>' +
    carryField('st_loss_carryover', L('短期资本亏损结转（Capital Loss Carryover Worksheet 第 8 行）', 'Short-term capital loss carryover (Capital Loss Carryover Worksheet line 8)'), p) +
    carryField('lt_loss_carryover', L('长期资本亏损结转（Capital Loss Carryover Worksheet 第 13 行）', 'Long-term capital loss carryover (Capital Loss Carryover Worksheet line 13)'), p) +
    carryField('passive_loss_carryover', L('出租被动亏损结转（Form 8582 以前年度未扣的亏损）', "Passive rental loss carryover (Form 8582, prior years' unallowed losses)"), p) +
    (bizBooks.length ? '<fieldset class="box wide links"><legend>' + esc(L('关联的营业账本（结果并入这份报税）', 'Linked business books (their results flow in)')) +
      '</legend>' + bizBooks.map((b) => '<label class="fld check"><input type="checkbox" name="link" value="' + esc(b.id) + '"' +
        (chosen.has(b.id) ? ' checked' : '') + '> <span>' + esc(b.name) + '</span></label>').join('') + '</fieldset>' : '') +
    '<div class="actions wide"><button type="button" class="btn saveprof">' + esc(L('保存资料', 'Save profile')) + '</button></div>' +
    '</form></div>';
}

// A typed carryover shows, also one of 0 (which replaces the books' own too).
function carryField(name, label, p) {
  const typed = p[name] !== undefined && p[name] !== null;
  return '<label class="fld"><span>' + esc(label) + '</span><input type="text" inputmode="decimal" name="' + name +
    '" placeholder="' + esc(L('账本的', "books'")) + '" value="' + esc(typed ? String(p[name]) : '') + '"></label>';
}

function householdLine(r, y) {
  const link = (text) => '<a href="' + esc(hashFor('household', { year: y })) + '">' + esc(text) + '</a>';
  if (r.household) {
    return '<p class="small hhline">' + esc(L('65 岁以上、失明和子女人数按家庭成员计算。', '65+, blindness and children come from your household members.')) +
      ' ' + link(L('编辑家庭成员 →', 'Edit members →')) + '</p>';
  }
  return '<div class="warnbox hhline">' + esc(L('先在「家庭成员」里添加本人、配偶和孩子，年龄、子女人数和退休供款会自动算进来。',
    'Add your household members first: ages, children and retirement contributions then come in by themselves.')) + ' ' +
    link(L('添加家庭成员 →', 'Add members →')) + '</div>';
}

function figures(r) {
  const std = !r.use_itemized;
  const kpi = (cls, label, v, on) => '<div class="kpi ' + cls + (on ? ' inuse' : '') + '"><div class="muted small">' + esc(label) +
    (on ? ' <span class="badge good">' + esc(L('使用中', 'in use')) + '</span>' : '') + '</div><div class="kpi-v">' + esc(usd(v)) + '</div></div>';
  const diff = usd(r.difference);
  const rec1 = r.recommendation === 'itemize'
    ? L('逐项扣除比标准扣除多 ' + diff, 'Itemizing beats the standard deduction by ' + diff)
    : L('标准扣除更高：逐项扣除还差 ' + diff, 'Standard deduction is higher: itemizing is ' + diff + ' short');
  const salt = r.salt || {};
  const [st, sc, sd] = [usd(salt.total), usd(salt.cap), usd(salt.deductible)];
  return '<div class="kpis">' + kpi('agi', 'AGI', r.agi, false) + kpi('itemized', L('逐项扣除合计', 'Itemized total'), r.itemized_total, !std) +
    kpi('standard', L('标准扣除', 'Standard deduction'), r.standard_deduction, std) +
    kpi('s1a', L('Schedule 1-A 合计', 'Schedule 1-A total'), r.schedule_1a_total, false) +
    kpi('taxable', L('估计应税收入', 'Estimated taxable income'), r.taxable_income_estimate, false) + '</div>' +
    '<p class="recommend"><b>' + esc(rec1) + '</b></p>' +
    '<p class="small salt">' + esc(L('州和地方税（SALT）合计 ' + st + '，上限 ' + sc + '，可扣 ' + sd,
      'SALT total ' + st + ' · cap ' + sc + ' · deductible ' + sd)) + '</p>';
}

// A worksheet row's form line; the catalogue writes the state return as 州.
const lineText = (line) => String(line ?? '').replace(/州/g, L('州', 'state'));

function itemRow(it, dimmed, credit) {
  const auto = it.auto === null || it.auto === undefined ? '—' : usd(it.auto);
  const manual = it.manual === null || it.manual === undefined ? '' : String(it.manual);
  const worked = credit !== null && credit !== undefined;
  const ded = worked ? usd(credit) : it.deductible === null || it.deductible === undefined ? L('抵免', 'credit') : usd(it.deductible);
  const note = !it.note ? '' : it.kind === 'CR' && worked ? '<div class="small inote cwork">' + esc(pk(it.note)) + '</div>'
    : '<div class="small bad-text inote">⚠ ' + esc(pk(it.note)) + '</div>';
  return '<tr class="item' + (dimmed ? ' muted' : '') + '" data-key="' + esc(it.key) + '"><td><b>' + esc(pk(it.label)) + '</b>' + note +
    '<div class="small muted">FreeTaxUSA: ' + esc(pk(it.where)) + '</div></td>' +
    '<td class="small">' + esc(kindLabel(it.kind)) + '<div class="muted">' + esc(lineText(it.line)) + '</div></td>' +
    '<td class="num auto" data-h="' + esc(L('自动', 'Automatic')) + '">' + esc(auto) + (it.source === 'documents' ? ' <span class="badge">' + esc(L('税表', 'doc')) + '</span>' : '') + '</td>' +
    '<td data-h="' + esc(L('手动填写', 'Your amount')) + '"><input type="text" inputmode="decimal" name="item" data-key="' + esc(it.key) + '" aria-label="' + esc(pk(it.label)) +
    '" value="' + esc(manual) + '" placeholder="' + esc(plainNum(it.auto ?? 0)) + '"></td>' +
    '<td class="num ded" data-h="' + esc(L('可扣', 'Deductible')) + '">' + esc(ded) + '</td></tr>';
}

function groupCard(g, r) {
  // Credits are not deductions: they have their own card.
  const items = (Array.isArray(g.items) ? g.items : []).filter((it) => it.kind !== 'CR');
  if (!items.length) return '';
  return '<div class="card group" data-key="' + esc(g.key) + '"><div class="toolbar"><h3>' + esc(pk(g.label)) + '</h3>' +
    '<span class="spacer"></span><b class="gtotal">' + esc(usd(g.total)) + '</b></div>' +
    '<table class="list items"><thead><tr><th>' + esc(L('项目', 'Item')) + '</th><th>' + esc(L('类别 · 表格行', 'Kind · line')) + '</th><th class="num">' +
    esc(L('自动', 'Automatic')) + '</th><th>' + esc(L('手动填写', 'Your amount')) + '</th><th class="num">' + esc(L('可扣', 'Deductible')) +
    '</th></tr></thead><tbody>' + items.map((it) => itemRow(it, it.kind === 'A' && !r.use_itemized)).join('') + '</tbody></table></div>';
}

// The credit a "CR" row's amount gives as the worksheet works it out (against the estimate's tax
// when it was limited by it); null for the credits it does not work out.
function creditOf(it, c) {
  if (!c) return null;
  if (it.key === 'dependent_care') {
    const d = c.dependent_care || {};
    return c.limited ? d.allowed : d.credit;
  }
  if (it.key === 'foreign_tax') {
    const f = c.foreign || {};
    return c.limited ? f.allowed : f.credit;
  }
  if (it.key === 'tuition') {
    const e = c.education || {};
    return c.limited ? (Number(e.allowed) || 0) + (Number(e.refundable) || 0) : (Number(e.aotc) || 0) + (Number(e.llc) || 0);
  }
  return null;
}

// The "CR" rows of every group under "Credits", each with its credit worked out.
function creditsCard(r) {
  const rows = [];
  for (const g of Array.isArray(r.groups) ? r.groups : []) {
    for (const it of Array.isArray(g.items) ? g.items : []) if (it.kind === 'CR') rows.push(it);
  }
  if (!rows.length) return '';
  const c = r.credits || null;
  const notes = c && Array.isArray(c.notes) ? c.notes : [];
  return '<div class="card group credits" data-key="credits"><div class="toolbar"><h3>' + esc(L('抵免', 'Credits')) + '</h3></div>' +
    '<p class="small muted">' + esc(L('抵免直接减税，不是扣除：填的是付出的金额，右栏是算出来的抵免。',
      'Credits reduce the tax itself, they are not deductions: enter what was paid; the right column is the credit worked out.')) + '</p>' +
    '<table class="list items"><thead><tr><th>' + esc(L('项目', 'Item')) + '</th><th>' + esc(L('类别 · 表格行', 'Kind · line')) + '</th><th class="num">' +
    esc(L('自动', 'Automatic')) + '</th><th>' + esc(L('手动填写', 'Your amount')) + '</th><th class="num">' + esc(L('抵免', 'Credit')) +
    '</th></tr></thead><tbody>' + rows.map((it) => itemRow(it, false, creditOf(it, c))).join('') + '</tbody></table>' +
    notes.map((n) => '<p class="small cnote">' + esc(pk(n)) + '</p>').join('') + '</div>';
}

function agiCard(r) {
  const parts = Array.isArray(r.agi_parts) ? r.agi_parts : [];
  return '<div class="card agidetail"><h3>' + esc(L('AGI 明细', 'AGI detail')) + '</h3><table class="list"><tbody>' +
    (parts.length ? '' : '<tr><td class="muted" colspan="2">' + esc(L('账本里还没有收入。', 'No income in the books yet.')) + '</td></tr>') +
    parts.map((p) => '<tr><td>' + esc(lineLabel(pk(p.label), p.amount)) + '</td><td class="num">' + esc(usd(p.amount)) + '</td></tr>').join('') +
    '<tr class="total"><td>AGI' + (r.profile?.agi_override !== undefined && r.profile?.agi_override !== null
      ? ' ' + esc(L('（手动填写）', '(override)')) : '') + '</td><td class="num">' + esc(usd(r.agi)) + '</td></tr></tbody></table></div>';
}

function tipsHtml(t, y) {
  const tips = Array.isArray(t.tips) ? t.tips : [];
  const notes = Array.isArray(t.notes) ? t.notes : [];
  const rate = Math.round((Number(t.marginal_rate) || 0) * 100) + '%';
  const taxable = usd(t.taxable_income);
  let html = '<div class="card tipsbox"><h3>💡 ' + esc(L('省税建议', 'Tax-saving tips')) + '</h3>' +
    '<p class="small bracket">' + esc(L('联邦边际税率 ' + rate + '，估计应税收入 ' + taxable,
      'Federal bracket ' + rate + ' · taxable income ' + taxable)) + '</p>';
  if (tips.length) {
    html += '<p class="tipsum"><b>' + esc(L('找到 ' + tips.length + ' 条可以考虑的做法，全部做到估计可少缴约 ' + usd(t.total_possible) + '：',
      tips.length + ' ideas, together worth about ' + usd(t.total_possible) + ':')) + '</b></p>';
    html += tips.map((p, i) => {
      const [fed, state] = [usd(p.fed_saving), usd(p.state_saving)];
      const bits = [p.state_rate_estimated
        ? L('联邦 ' + fed + ' + 州 ' + state + '（州税率为估计值）', 'Federal ' + fed + ' + state ' + state + ' (estimated rate)')
        : L('联邦 ' + fed + ' + 州 ' + state, 'Federal ' + fed + ' + state ' + state)];
      if (p.deadline) bits.push(L('截止 ' + p.deadline, 'by ' + p.deadline));
      if (p.who) bits.push(p.who);
      let act = '';
      if (p.action === 'household') {
        act = ' · <a class="tipact" href="' + esc(hashFor('household', { year: y })) + '">' + esc(L('填写供款 →', 'Enter contributions →')) + '</a>';
      } else if (p.action === 'entry') {
        act = ' · <button type="button" class="linkbtn tipact tipentry">' + esc(L('记一笔 →', 'Add transaction →')) + '</button>';
      }
      return '<div class="tip onetip" data-i="' + i + '"><div><span class="ticon" aria-hidden="true">' + (TIP_ICONS[p.category] || '💡') +
        '</span> <b class="ttitle">' + esc(pk(p.title)) + '</b></div><div class="small tdetail">' + esc(pk(p.detail)) + '</div>' +
        '<div class="small muted tline">' + esc(bits.join(' · ')) + act + '</div></div>';
    }).join('');
  } else {
    html += '<p class="notips">' + esc(L('暂时没有找到明显的省税机会。', 'No obvious savings found yet.')) + '</p>';
  }
  if (notes.length) html += '<ul class="small tnotes">' + notes.map((n) => '<li>' + esc(pk(n)) + '</li>').join('') + '</ul>';
  html += '<p class="muted small disclaimer">' + esc(pk(t.disclaimer)) + '</p></div>';
  return html;
}

async function showTips(view, y, redraw) {
  const box = view.querySelector('.tipsarea');
  try {
    const t = await withBusy(view.querySelector('.toolbar'), () => rec.calc('tax_tips', { year: y }));
    box.innerHTML = tipsHtml(t, y);
    for (const b of box.querySelectorAll('.tipentry')) b.addEventListener('click', () => entryModal(null, () => redraw()));
    box.querySelector('h3').scrollIntoView?.({ block: 'nearest' });
  } catch (err) {
    toast(errText(err), true);
  }
}

// The profile as the form shows it. Inputs the page hides (65+, children, linked books) keep the
// result's values, which come from the household when it has members.
function profileBody(view, r, items, bizBooks) {
  const form = view.querySelector('form.profile');
  const p = r.profile || {};
  const el = form.elements;
  const body = {
    filing_status: el.filing_status.value,
    force_itemize: el.force_itemize.checked,
    items,
    taxpayer_65: el.taxpayer_65 ? el.taxpayer_65.checked : !!p.taxpayer_65,
    spouse_65: el.spouse_65 ? el.spouse_65.checked : !!p.spouse_65,
    children: Number(p.children) || 0,
  };
  if (el.children) {
    const n = Number(el.children.value);
    body.children = Number.isFinite(n) ? n : 0;
  }
  const prev = new Map((p.links || []).map((l) => [l.book, l]));
  if (bizBooks.length) {
    body.links = Array.from(form.querySelectorAll('input[name=link]:checked')).map((c) =>
      ({ book: c.value, pct: prev.has(c.value) ? Number(prev.get(c.value).pct) || 0 : 100 }));
  } else {
    // Without business books every earlier link names a book that is gone, which the server
    // would refuse.
    body.links = [];
  }
  const agi = el.agi_override.value.trim();
  if (agi !== '') body.agi_override = cleanAmount(agi);
  if (el.lived_apart.checked) body.lived_apart = true;
  for (const name of ['st_loss_carryover', 'lt_loss_carryover', 'passive_loss_carryover']) {
    const v = el[name].value.trim();
    if (v !== '') body[name] = cleanAmount(v);
  }
  return body;
}

async function saveProfile(view, y, r, items, bizBooks, redraw) {
  try {
    await withBusy(view, () => rec.put('taxprofile', String(y), profileBody(view, r, items, bizBooks)));
  } catch (err) {
    toast(errText(err), true);
    return;
  }
  toast(L('已保存', 'Saved'));
  await redraw();
}

async function deductionsPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = pageYear();
  const [r, books] = await Promise.all([rec.calc('deductions', { year: y }), api('/api/books').catch(() => S.books || [])]);
  const bizBooks = (Array.isArray(books) ? books : []).filter((b) => BUSINESS_TYPES.includes(b.type));
  const groups = Array.isArray(r.groups) ? r.groups : [];
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('年度抵扣 · 省税建议', 'Deductions & tips') + ' · ' + y) + '</h2>' +
    '<span class="spacer"></span>' + yearSelect(y) +
    '<button type="button" class="btn tipsbtn">💡 ' + esc(L('省税建议', 'Tax-saving tips')) + '</button>' +
    '<button type="button" class="btn print">' + esc(L('打印', 'Print')) + '</button></div>' +
    '<div class="tipsarea"></div>' + householdLine(r, y) +
    (r.projection_note ? '<div class="warnbox lvl-info projected">' + esc(pk(r.projection_note)) + '</div>' : '') +
    warnings(r.warnings) +
    // The dependents' own income: off this return, or on it by Form 8814; the household page holds the choice.
    (Array.isArray(r.children_income) ? r.children_income : []).map((c) => '<div class="warnbox lvl-info ownincome">' + esc(pk(c.note)) +
      '</div>').join('') +
    figures(r) + profileCard(r, bizBooks) +
    groups.map((g) => groupCard(g, r)).join('') + creditsCard(r) +
    '<div class="toolbar noprint"><button type="button" class="btn primary recalc">' + esc(L('保存并重新计算', 'Save & recalculate')) +
    '</button></div>' + agiCard(r);
  bindYear(view, 'deductions', redraw);
  view.querySelector('.btn.print').addEventListener('click', () => window.print());
  view.querySelector('.btn.tipsbtn').addEventListener('click', () => showTips(view, y, redraw));
  view.querySelector('.btn.saveprof').addEventListener('click', () => saveProfile(view, y, r, r.profile?.items || {}, bizBooks, redraw));
  view.querySelector('.btn.recalc').addEventListener('click', () => {
    // Only typed amounts count: a cleared input drops its key, so the automatic amount applies again.
    const items = {};
    for (const inp of view.querySelectorAll('input[name=item]')) {
      if (inp.value.trim() !== '') items[inp.dataset.key] = cleanAmount(inp.value);
    }
    saveProfile(view, y, r, items, bizBooks, redraw);
  });
}

// ---- tax documents -------------------------------------------------------------------------------

const CHECKLIST = ['w2', '1099-int', '1099-div', '1099-b', '1099-r', 'ssa-1099', '1099-g', '1098', '1098-e', '1098-t', '5498',
  '5498-sa', 'property_tax', 'donation', 'childcare'];

function formLabel(forms, key) {
  const f = forms.find((x) => x.key === key);
  return f ? pk(f) : String(key ?? '');
}

// The non-zero amounts of a document, in the order of its form's boxes.
function amountsText(doc, forms) {
  const fields = doc.fields && typeof doc.fields === 'object' ? doc.fields : {};
  const boxes = forms.find((x) => x.key === doc.form)?.fields || [];
  const order = boxes.map((f) => f.key);
  const keys = [...order.filter((k) => k in fields), ...Object.keys(fields).filter((k) => !order.includes(k))];
  // Each box by its label on the form ("1 Wages"), never by its stored key.
  const label = (k) => {
    const b = boxes.find((f) => f.key === k);
    return b ? pk(b) : k;
  };
  return keys.filter((k) => Number(fields[k]) !== 0).map((k) => label(k) + ' ' + usd(fields[k])).join(' · ');
}

const isPreviewable = (mime) => /^image\//.test(mime || '') && !/heic|heif/i.test(mime || '');
const isPdf = (doc) => String(doc?.mime || '').toLowerCase() === 'application/pdf';

// The first field of a redrawn dialog takes the focus, as when the dialog opened.
function focusFirst(root) {
  const el = Array.from(root.querySelectorAll('input, select, textarea')).find((x) => !x.disabled && x.getClientRects().length > 0);
  el?.focus();
}

// The document dialog: the attachment, reading by local recognition or a pasted reply, and the
// form with its boxes. Redrawn in place (a new form, a reading), so the dialog stays one dialog.
function docDialog(doc0, ctx) {
  let doc = structuredClone(doc0);
  // The boxes the last reading was not sure of: marked until the dialog is drawn for another reading.
  let unsure = [];
  const body = openModal('<h3 class="mtitle"></h3><div class="docdlg"></div>');
  // The picture and the boxes sit side by side (the picture scrolling beside them), so each figure
  // can be checked against the form without losing the boxes below it.
  body.closest('.modal')?.classList.add('wide');
  const area = body.querySelector('.docdlg');

  // What the form holds now, laid over the document.
  const current = () => {
    const form = area.querySelector('form.docform');
    const next = structuredClone(doc);
    next.form = form.elements.form.value;
    next.year = Number(form.elements.year.value.trim());
    next.issuer = form.elements.issuer.value;
    next.note = form.elements.note.value;
    const fields = {};
    for (const inp of form.querySelectorAll('input[data-box]')) {
      if (inp.value.trim() !== '') fields[inp.dataset.box] = cleanAmount(inp.value);
    }
    next.fields = fields;
    // A 1099-B's account and its choice over the Stocks page's trades; no other form keeps them.
    const broker = next.form === '1099-b';
    next.account = broker && form.elements.account ? form.elements.account.value : '';
    next.replace_trades = broker && Boolean(form.elements.replace_trades?.checked);
    next.person = form.elements.person ? form.elements.person.value : next.person || '';
    // A W-2's state rows (boxes 15-17); a row left wholly blank is dropped.
    next.states = next.form !== 'w2' ? [] : Array.from(form.querySelectorAll('.strow')).map((r) => ({
      state: r.querySelector('select').value,
      wages: cleanAmount(r.querySelector('input.stwages').value) || '0',
      tax: cleanAmount(r.querySelector('input.sttax').value) || '0',
    })).filter((r) => r.state || Number(r.wages) || Number(r.tax));
    return next;
  };

  // Whose document it is: a member's (a child's or another dependent's own 1099s and W-2s are theirs,
  // not the return's), or nobody named.
  const personField = () => {
    const names = (Array.isArray(ctx.members) ? ctx.members : []).map((m) => String(m.name ?? '')).filter(Boolean);
    const cur = String(doc.person ?? '');
    const opts = ['', ...names, ...(cur && !names.includes(cur) ? [cur] : [])];
    return '<label class="fld"><span>' + esc(L('是谁的', 'Whose')) + '</span><select name="person" data-nosearch>' +
      opts.map((n) => '<option value="' + esc(n) + '"' + (n === cur ? ' selected' : '') + '>' + esc(n || '—') + '</option>').join('') +
      '</select></label>';
  };

  // A W-2's boxes 15-17, one row per state; box 17 is then the rows' total.
  const stateRows = () => {
    if (doc.form !== 'w2') return '';
    const rows = Array.isArray(doc.states) ? doc.states : [];
    const amount = (v) => {
      const t = String(v ?? '').trim();
      return t === '' || Number(t) === 0 ? '' : t;
    };
    return '<fieldset class="box wide w2states"><legend>' + esc(L('州（第 15–17 栏）', 'State (boxes 15–17)')) + '</legend>' +
      rows.map((r, i) => '<div class="strow" data-i="' + i + '"><label class="fld"><span>' + esc(L('15 州', '15 State')) + '</span>' +
        '<select data-nosearch><option value="">—</option>' + STATES.map((st) => '<option value="' + st + '"' + (st === r.state ? ' selected' : '') + '>' +
          st + '</option>').join('') + '</select></label>' +
        '<label class="fld"><span>' + esc(L('16 州工资', '16 State wages')) + '</span><input type="text" inputmode="decimal" placeholder="0.00" class="stwages" value="' +
          esc(amount(r.wages)) + '"></label>' +
        '<label class="fld"><span>' + esc(L('17 州所得税', '17 State income tax')) + '</span><input type="text" inputmode="decimal" placeholder="0.00" class="sttax" value="' +
          esc(amount(r.tax)) + '"></label>' +
        '<button type="button" class="btn sm strm" aria-label="' + esc(L('删除这一行', 'Remove this row')) + '">✕</button></div>').join('') +
      (rows.length < 6 ? '<button type="button" class="btn sm stadd">＋ ' + esc(L('加一个州', 'Add a state')) + '</button>' : '') +
      '<p class="small muted">' + esc(L('有州的行时，第 17 栏按各行合计；搬过州的一年，每个州按自己的工资和预扣估算。',
        'With state rows, box 17 is their total; in a year with a move each state is estimated on its own wages and withholding.')) + '</p></fieldset>';
  };

  // A 1099-B names the brokerage account whose trades the Stocks page records, and says whether its
  // figure replaces them.
  const brokerFields = () => {
    if (doc.form !== '1099-b') return '';
    const accounts = Array.isArray(ctx.accounts) ? ctx.accounts : [];
    return '<label class="fld"><span>' + esc(L('证券账户（股票页）', 'Brokerage account (Stocks page)')) + '</span>' +
      '<select name="account" data-nosearch><option value="">' + esc(L('所有账户', 'Every account')) + '</option>' +
      accounts.map((a) => '<option value="' + esc(a.id) + '"' + (a.id === doc.account ? ' selected' : '') + '>' + esc(a.name || a.id) +
        '</option>').join('') + '</select></label>' +
      '<label class="fld check wide"><input type="checkbox" name="replace_trades"' + (doc.replace_trades ? ' checked' : '') + '> <span>' +
      esc(L('用这张 1099-B 的数字代替股票页上这个账户这一年的买卖', "Use this 1099-B's figure in place of the Stocks page's trades of the account and year")) +
      '</span></label><p class="small muted wide brokerhelp">' +
      esc(L('不勾时，股票页有这个账户这一年的卖出，就用股票页的买卖；两个数字都列在股票页上。没填金额的 1099-B 不代替任何买卖。',
        "Unticked, the Stocks page's trades count where it has sales of the account in the year; the Stocks page shows both figures. A 1099-B without an amount replaces nothing.")) + '</p>';
  };

  const draw = () => {
    const forms = ctx.forms;
    const f = forms.find((x) => x.key === doc.form) || { key: doc.form, fields: [] };
    body.querySelector('.mtitle').textContent = L('报税文件', 'Tax document') + ' · ' + formLabel(forms, doc.form);
    const fields = doc.fields && typeof doc.fields === 'object' ? doc.fields : {};
    let preview = '';
    if (doc.blob) {
      const url = blobUrl(doc.blob, doc.mime);
      preview = isPreviewable(doc.mime)
        ? '<img class="preview docprev" src="' + esc(url) + '" alt="' + esc(doc.filename || '') + '">'
        : '<p><a class="doclink" href="' + esc(url) + '" target="_blank" rel="noopener noreferrer">📎 ' +
          esc(L('打开文件', 'Open file')) + ' ' + esc(doc.filename || '') + '</a></p>';
    }
    area.classList.toggle('withpic', Boolean(doc.blob && isPreviewable(doc.mime)));
    area.innerHTML = (preview ? '<div class="docside">' + preview + '</div>' : '') + '<div class="docmain">' +
      '<fieldset class="box reading"><legend>' + esc(L('读取数字', 'Read the numbers')) + '</legend>' +
      // A PDF is read on this computer by its own text; a photo by text recognition.
      (isPdf(doc) ? (ctx.pdf ? '<button type="button" class="btn ocr">' + esc(L('读取 PDF 里的文字', 'Read the PDF’s text')) + '</button>'
        : '<p class="small muted noocr">' + esc(L('这台电脑没有 PDF 文字读取程序（poppler 的 pdftotext）：请对照原件填写，或用 Gemini 网页版',
          'No PDF text reader on this computer (poppler’s pdftotext): type the boxes from the form, or use the Gemini website')) + '</p>')
        : ctx.ocr ? '<button type="button" class="btn ocr">' + esc(L('本机识别（Tesseract）', 'Local OCR (Tesseract)')) + '</button>'
          : '<p class="small muted noocr">' + esc(L('本机识别需要先安装 Tesseract（Mac：brew install tesseract）',
            'Local OCR needs Tesseract (Mac: brew install tesseract)')) + '</p>') +
      '<button type="button" class="btn gemini" aria-expanded="false">' + esc(L('用 Gemini 网页版', 'Use Gemini (web)')) + '</button>' +
      '<p class="busy small ocrbusy" role="status" hidden></p>' +
      '<div class="aisteps stack" hidden><ol class="small">' +
      '<li>' + esc(L('复制下面的提示。', 'Copy the prompt below.')) + '</li>' +
      '<li>' + esc(L('打开 Gemini 网页版，上传这张图片，再粘贴提示。', 'Open the Gemini web chat, upload the image and paste the prompt.')) +
      ' <a href="' + GEMINI + '" target="_blank" rel="noopener noreferrer">Gemini ↗</a></li>' +
      '<li>' + esc(L('把回复粘贴到下面。', 'Paste the reply below.')) + '</li></ol>' +
      '<textarea class="aiprompt" rows="4" readonly aria-label="' + esc(L('提示', 'Prompt')) + '"></textarea>' +
      '<button type="button" class="btn aicopy">' + esc(L('复制提示', 'Copy prompt')) + '</button>' +
      '<textarea class="aireply" rows="4" aria-label="' + esc(L('Gemini 的回复', 'Gemini reply')) + '" placeholder="' +
      esc(L('粘贴 Gemini 的回复', 'Paste the Gemini reply')) + '"></textarea>' +
      '<button type="button" class="btn primary aiapply">' + esc(L('应用', 'Apply')) + '</button></div></fieldset>' +
      '<form class="grid2 docform">' +
      '<label class="fld"><span>' + esc(L('表格', 'Form')) + '</span><select name="form" data-nosearch>' +
      forms.map((x) => '<option value="' + esc(x.key) + '"' + (x.key === doc.form ? ' selected' : '') + '>' + esc(pk(x)) + '</option>').join('') +
      '</select></label>' +
      '<label class="fld"><span>' + esc(L('年份', 'Year')) + '</span><input type="text" inputmode="numeric" name="year" value="' +
      esc(String(doc.year ?? '')) + '"></label>' +
      '<label class="fld wide"><span>' + esc(L('发放单位（雇主、银行、券商）', 'Issuer (employer, bank, broker)')) + '</span>' +
      '<input type="text" name="issuer" maxlength="120" value="' + esc(doc.issuer || '') + '"></label>' +
      personField() +
      brokerFields() +
      (f.fields || []).map((b) => '<label class="fld"><span>' + esc(pk(b)) +
        (b.signed ? ' <small class="muted">' + esc(L('（亏损填负数或加括号）', '(a loss with a minus sign or in parentheses)')) + '</small>' : '') +
        '</span><input type="text" inputmode="decimal" placeholder="0.00" ' +
        (unsure.includes(b.key) ? 'class="unsure" title="' + esc(L('没认准，请对照原件核对', 'Not read clearly: check it against the form')) + '" ' : '') +
        'data-box="' + esc(b.key) + '" name="box_' + esc(b.key) + '" value="' +
        esc(Number(fields[b.key]) ? String(fields[b.key]) : '') + '"></label>').join('') +
      stateRows() +
      '<label class="fld wide"><span>' + esc(L('备注', 'Note')) + '</span><textarea name="note" rows="2" maxlength="500">' +
      esc(doc.note || '') + '</textarea></label>' +
      '<div class="err wide" hidden></div><div class="actions wide">' +
      (doc.id ? '<button type="button" class="btn danger del">' + esc(L('删除', 'Delete')) + '</button>' : '') +
      '<button type="button" class="btn primary confirm">✓ ' + esc(L('核对无误，确认', 'Confirm')) + '</button>' +
      '<button type="submit" class="btn draft">' + esc(L('先保存', 'Save draft')) + '</button></div></form></div>';
    area.querySelector('.aiprompt').value = ctx.prompt || '';
    bind();
  };

  const save = async (status) => {
    const form = area.querySelector('form.docform');
    const next = current();
    next.status = status;
    next.ocr_text = doc.ocr_text || '';
    try {
      await withBusy(form, () => rec.put('taxdoc', doc.id, next));
    } catch (err) {
      showErr(form, err);
      return;
    }
    closeModal();
    toast(L('已保存', 'Saved'));
    await ctx.changed();
  };

  // Local recognition (empty reply) or a pasted reply; the dialog is redrawn from what was read.
  // Local recognition can take half a minute on a busy computer: a line says it is at work and
  // for how long, as the receipt page does while it reads.
  const extract = async (btn, aiText) => {
    const line = area.querySelector('.ocrbusy');
    const started = Date.now();
    const say = () => {
      const secs = Math.floor((Date.now() - started) / 1000);
      line.textContent = (aiText ? L('正在读取回复……', 'Reading the reply…')
        : isPdf(doc) ? L('正在读取 PDF 里的数字……', 'Reading the numbers in the PDF…') : L('正在识别图片里的数字……', 'Reading the numbers in the picture…')) +
        (secs > 0 ? ' ' + L('{0} 秒', '{0} s', secs) : '');
    };
    say();
    line.hidden = false;
    const tick = setInterval(say, 1000);
    try {
      const res = await withBusy(area, () => rec.act('taxdoc_extract', { id: doc.id, ai_text: aiText }));
      doc = res.doc;
      unsure = Array.isArray(res.unsure) ? res.unsure.map(String) : [];
    } catch (err) {
      toast(errText(err), true);
      btn.focus();
      return;
    } finally {
      clearInterval(tick);
      if (line.isConnected) line.hidden = true;
    }
    const read = Object.values(doc.fields || {}).some((v) => Number(v) !== 0);
    if (!read) {
      toast(L('没有读出任何一栏，请对照原件填写', 'No box could be read: type them from the form'), true);
    } else if (unsure.length) {
      toast(L('已识别；标出的几栏没认准，请对照原件核对', 'Read — the marked boxes were not clear: check them against the form'), true);
    } else {
      toast(L('已识别，请核对每一栏', 'Read — please check every box'));
    }
    draw();
    focusFirst(area.querySelector('form.docform'));
    await ctx.changed();
  };

  const bind = () => {
    const form = area.querySelector('form.docform');
    form.elements.form.addEventListener('change', () => {
      const keep = current();
      const boxes = (ctx.forms.find((x) => x.key === keep.form)?.fields || []).map((b) => b.key);
      keep.fields = Object.fromEntries(Object.entries(keep.fields).filter(([k]) => boxes.includes(k)));
      doc = keep;
      draw();
      area.querySelector('select[name=form]').focus();
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      save('draft');
    });
    // A state row added or removed: the dialog drawn again with what is typed.
    form.querySelector('.stadd')?.addEventListener('click', () => {
      doc = current();
      doc.states = [...doc.states, { state: '', wages: '', tax: '' }];
      draw();
      area.querySelector('.strow:last-of-type select')?.focus();
    });
    for (const btn of form.querySelectorAll('.strm')) {
      btn.addEventListener('click', () => {
        const i = Number(btn.closest('.strow').dataset.i);
        const rows = Array.from(form.querySelectorAll('.strow'));
        doc = current();
        // current() drops blank rows: take the typed rows again in order, without this one.
        doc.states = rows.filter((_, k) => k !== i).map((r) => ({
          state: r.querySelector('select').value, wages: r.querySelector('input.stwages').value, tax: r.querySelector('input.sttax').value,
        }));
        draw();
        (area.querySelector('.stadd') || area.querySelector('select[name=person]'))?.focus();
      });
    }
    form.querySelector('.confirm').addEventListener('click', () => save('confirmed'));
    form.querySelector('.del')?.addEventListener('click', async () => {
      if (!window.confirm(L('确定删除？', 'Delete?'))) return;
      try {
        await rec.del('taxdoc', doc.id);
      } catch (err) {
        showErr(form, err);
        return;
      }
      closeModal();
      toast(L('已删除', 'Deleted'));
      await ctx.changed();
    });
    const ocr = area.querySelector('.btn.ocr');
    ocr?.addEventListener('click', () => extract(ocr, ''));
    const gem = area.querySelector('.btn.gemini');
    gem.addEventListener('click', () => {
      const steps = area.querySelector('.aisteps');
      steps.hidden = !steps.hidden;
      gem.setAttribute('aria-expanded', steps.hidden ? 'false' : 'true');
    });
    area.querySelector('.aicopy').addEventListener('click', async () => {
      const box = area.querySelector('.aiprompt');
      try {
        await navigator.clipboard.writeText(box.value);
        toast(L('已复制', 'Copied'));
      } catch {
        // Where the browser refuses the clipboard, the text is selected for the user to copy.
        box.focus();
        box.select();
      }
    });
    const apply = area.querySelector('.aiapply');
    apply.addEventListener('click', () => {
      const reply = area.querySelector('.aireply').value;
      if (!reply.trim()) {
        toast(L('请先粘贴 Gemini 的回复', 'Paste the Gemini reply first'), true);
        area.querySelector('.aireply').focus();
        return;
      }
      extract(apply, reply);
    });
  };

  draw();
  return body;
}

// Resolves once no dialog is open any more (closed by its button, Escape, the backdrop or a save).
function dialogGone() {
  return new Promise((resolve) => {
    if (!document.querySelector('.modal-back')) {
      resolve();
      return;
    }
    const watcher = new MutationObserver(() => {
      if (!document.querySelector('.modal-back')) {
        watcher.disconnect();
        resolve();
      }
    });
    watcher.observe(document.body, { childList: true });
  });
}

// Each file becomes a draft document of form "other" of the page's year, opened for reading and
// checking; the next file follows once its dialog is closed. A failed file is reported and skipped.
async function uploadFiles(files, y, ctx, redraw, btn) {
  btn.disabled = true;
  try {
    for (const file of files) {
      let stored;
      try {
        toast(L('正在上传 {0}…', 'Uploading {0}…', file.name));
        // Prepared as the receipt page prepares a photo: HEIC to JPEG, turned upright, large ones shrunk.
        const ready = await preparePhoto(file);
        const b = await uploadBlob(ready);
        stored = await rec.put('taxdoc', null, {
          year: y, form: 'other', status: 'draft', blob: b.blob, mime: b.mime, filename: ready.name, fields: {},
        });
      } catch (err) {
        toast(errText(err), true);
        continue;
      }
      toast(L('已上传', 'Uploaded'));
      docDialog(stored, ctx);
      await dialogGone();
    }
  } finally {
    btn.disabled = false;
  }
  await redraw();
}

async function taxdocsPage(arg, redraw) {
  const view = document.getElementById('view');
  const y = pageYear();
  const [meta, listed, accts, people] = await Promise.all([rec.calc('taxdoc_forms'), rec.list('taxdoc'), rec.list('invacct').catch(() => []),
    rec.list('member').catch(() => [])]);
  const forms = Array.isArray(meta.forms) ? meta.forms : [];
  const docs = (Array.isArray(listed) ? listed : []).filter((d) => Number(d.year) === y);
  const have = new Set(docs.map((d) => d.form));
  const accounts = Array.isArray(accts) ? accts : [];
  const members = Array.isArray(people) ? people : [];
  const ctx = { forms, accounts, members, ocr: !!meta.ocr, pdf: !!meta.pdf, prompt: meta.prompt || '', changed: () => redraw() };
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('报税文件', 'Tax documents') + ' · ' + y) + '</h2><span class="spacer"></span>' +
    yearSelect(y) + '<button type="button" class="btn primary upload">⬆ ' + esc(L('上传税表（图片或 PDF）', 'Upload (images or PDF)')) + '</button>' +
    '<input type="file" class="files" multiple accept="image/*,.heic,.heif,application/pdf" hidden></div>' +
    '<div class="card checklist"><h3>' + esc(L('清单', 'Checklist')) + '</h3><p class="muted small">' +
    esc(L('这些表一般在 1 月、2 月寄到；不适用的可以不管。', 'These forms arrive in January and February; ignore the ones that do not apply.')) + '</p>' +
    '<ul class="checks plain">' + CHECKLIST.map((k) => '<li data-form="' + esc(k) + '" class="' + (have.has(k) ? 'good-text done' : 'todo') + '">' +
      (have.has(k) ? '✓ ' : '○ ') + esc(formLabel(forms, k)) + '</li>').join('') + '</ul></div>' +
    '<div class="card"><table class="list docs taxdocs"><thead><tr><th>' + esc(L('表格', 'Form')) + '</th><th>' + esc(L('发放单位', 'Issuer')) +
    '</th><th>' + esc(L('金额', 'Amounts')) + '</th><th>' + esc(L('状态', 'Status')) + '</th></tr></thead><tbody>' +
    (docs.length ? docs.map((d, i) => '<tr class="click" tabindex="0" data-i="' + i + '"><td>' + esc(formLabel(forms, d.form)) + '</td><td class="txt issuer">' +
      esc(d.issuer || '') + (d.person ? '<div class="small muted whose">' + esc(d.person) + '</div>' : '') +
      '</td><td class="small amounts">' + esc(amountsText(d, forms)) + '</td><td class="status">' +
      (d.status === 'confirmed' ? '<span class="badge good">✓ ' + esc(L('已核对', 'Confirmed')) + '</span>'
        : '<span class="badge">' + esc(L('待核对', 'To review')) + '</span>') + '</td></tr>').join('')
      : '<tr class="empty"><td colspan="4" class="muted">' + esc(L('这一年还没有报税文件。', 'No tax documents for this year yet.')) + '</td></tr>') +
    '</tbody></table><p class="muted small">' + esc(L('已核对的数字会优先用于年度抵扣和 AGI（覆盖账本里的同类金额）。',
      'Confirmed numbers take priority in deductions and AGI (they replace the same amounts from the books).')) + '</p></div>';
  bindYear(view, 'taxdocs', redraw);
  const input = view.querySelector('input.files');
  const btn = view.querySelector('.btn.upload');
  btn.addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const files = Array.from(input.files || []);
    input.value = '';
    if (files.length) uploadFiles(files, y, ctx, redraw, btn);
  });
  for (const tr of view.querySelectorAll('table.docs tr.click')) {
    tr.addEventListener('click', () => docDialog(docs[Number(tr.dataset.i)], ctx));
  }
}

export const pages = [
  { key: 'household', label: ['家庭成员', 'Household'], types: ['personal'], render: householdPage },
  { key: 'deductions', label: ['年度抵扣 · 省税建议', 'Deductions & tips'], types: ['personal'], countries: ['US'], render: deductionsPage },
  { key: 'taxdocs', label: ['报税文件', 'Tax documents'], types: ['personal'], countries: ['US'], render: taxdocsPage },
];
