// Shared client state and helpers: texts, amounts, dates, requests, dialogs and notices.
import { render } from './nav.js';
import { STR } from './i18n.js';
import { s2t } from './s2t.js';

// The fixed request header the server's write gate asks of every state-changing request.
export const GUARD_HEADER = 'X-Qv';
export const GUARD_VALUE = '1';

// The session's secret, given by the set-up and unlock replies. Browsers send the session cookie
// to every port of this computer's address, so the program asks for this as well: it is kept in
// this origin's storage (its own scheme, host and port, which no page of another port reads),
// shared by every window of the program's page and read again for each request, and sent in a
// header, never in a cookie or an address.
const SECRET_HEADER = 'X-Qv-Secret';
const SECRET_KEY = 'qv_secret';

export const S = {
  lang: 'zh-Hans',
  status: null,
  books: [],
  book: null,
  accounts: [],
  closed: [],
};

// Picks the text of a [Chinese, English] pair for the current language.
function pick(zh, en) {
  switch (S.lang) {
    case 'en': return en;
    case 'zh-Hant': return s2t(zh);
    case 'bi': return zh === en ? zh : zh + ' / ' + en;
    default: return zh;
  }
}

function fill(text, args) {
  return String(text).replace(/\{(\d)\}/g, (_, d) => {
    const v = args ? args[Number(d)] : undefined;
    return v === undefined || v === null ? '' : String(v);
  });
}

// Arguments may be given as one list or one by one: T(k, [a, b]) or T(k, a, b).
function argList(rest) {
  return rest.length === 1 && Array.isArray(rest[0]) ? rest[0] : rest;
}

export function T(key, ...rest) {
  const pair = STR[key] || [key, key];
  const args = argList(rest);
  return pick(fill(pair[0], args), fill(pair[1], args));
}

// A book type's name: a mainland book's in the mainland's own words (个体工商户, 一人有限责任公司).
export function typeLabel(type, country) {
  const k = 'cntype_' + type;
  return country === 'CN' && STR[k] ? T(k) : T('type_' + type);
}

export function L(zh, en, ...rest) {
  const args = argList(rest);
  const z = fill(zh ?? '', args);
  return pick(z, en === undefined || en === null ? z : fill(en, args));
}

export function pk(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'object' && ('zh' in v || 'en' in v)) {
    const zh = v.zh || v.en || '';
    return L(zh, v.en || zh);
  }
  return String(v);
}

// A note the server words in both languages in one stored text, the Chinese and the English on
// lines of their own (a receipt's reading): the half of the app's language. Any other text as it is.
export function twoLines(text) {
  const s = String(text ?? '');
  const i = s.indexOf('\n');
  return i < 0 ? s : L(s.slice(0, i), s.slice(i + 1));
}

// A Taiwan e-invoice names its seller by business number ("统编 12345678") until the user types the
// name: worded in the app's language. Any other vendor as typed.
export function vendorText(v) {
  const m = /^(?:统编|統編) (\d{8})$/.exec(String(v ?? ''));
  return m ? L('统编 {0}', 'Tax ID {0}', m[1]) : String(v ?? '');
}

// Entry memos the server writes carry both languages in one stored text ("Home payment / 还款").
// Each is shown in the app's language; stored records stay as they are, and any other memo (the
// user's own words) is shown as written. Each row: the stored form, its Chinese, its English.
const SERVER_MEMOS = [
  [/^(.+) payment \/ 还款$/, '$1 还款', '$1 payment'],
  [/^(\d{4}) standard mileage \/ 标准里程$/, '$1 年标准里程', '$1 standard mileage'],
  [/^(\d{4}) depreciation \/ 折旧$/, '$1 年折旧', '$1 depreciation'],
  [/^(\d{4}) closed to retained earnings \/ 结转留存收益$/, '$1 年结转留存收益', '$1 closed to retained earnings'],
  [/^期初余额 Opening balance (.+)$/, '期初余额 $1', 'Opening balance $1'],
  [/^Released: spent for purpose \/ 已按用途使用$/, '限定用途已满足，解除限制', 'Released: spent for purpose'],
  [/^Gift \/ 捐款$/, '捐款', 'Gift'],
  [/^Gift \/ 捐款 · (.+)$/, '捐款 · $1', 'Gift · $1'],
  [/^Grant \/ 资助：(.+)$/, '资助：$1', 'Grant: $1'],
  [/^Sale of donated securities \/ 出售捐赠的证券$/, '出售捐赠的证券', 'Sale of donated securities'],
  [/^Payroll (\d{4}-\d{2}-\d{2}) – (\d{4}-\d{2}-\d{2})$/, '工资 $1 – $2', 'Payroll $1 – $2'],
  [/^Invoice #(\S+)$/, '发票 #$1', 'Invoice #$1'],
  [/^Payment · Invoice #(\S+)$/, '收款 · 发票 #$1', 'Payment · Invoice #$1'],
];

export function memoText(memo) {
  const m = String(memo ?? '');
  for (const [re, zh, en] of SERVER_MEMOS) {
    if (re.test(m)) return pick(m.replace(re, zh), m.replace(re, en));
  }
  return m;
}

// The help notes of the built-in charts (and of the accounts the modules add) are stored in
// Chinese only: in English they are shown from this table; a note the user wrote is shown as
// written (in Traditional Chinese converted like every other text).
const ACCOUNT_NOTES = {
  '只有 50% 可以扣除': 'Only 50% is deductible',
  '只有 50% 可以扣除；纯娱乐不能扣': 'Only 50% is deductible; pure entertainment is not deductible',
  '每位客户每年最多扣 $25': 'At most $25 per client per year is deductible',
  '按发生额 60% 扣除，最高不超过当年营业收入的 5‰': '60% of the amount is deductible, at most 0.5% of the year’s sales',
  '税收滞纳金、罚款、罚金不能在税前扣除': 'Tax late fees, fines and penalties are not deductible',
  '土地不能折旧': 'Land is not depreciated',
  '导入期初余额时的临时科目': 'Temporary account for imported opening balances',
  '个体户填 Schedule B；合伙企业列在 K-1 Box 5': 'Sole proprietors: Schedule B; partnerships: K-1 box 5',
  '出售设备等，填 Form 4797': 'Sales of equipment and the like go on Form 4797',
  '付给个人承包商要开 1099-NEC': 'Payments to individual contractors need a 1099-NEC',
  '需附 Form 4562；合伙企业列在 K-1 Box 12': 'Attach Form 4562; partnerships: K-1 box 12',
  '付给律师的费用即使对方是公司也要开 1099': 'Fees paid to lawyers need a 1099 even when the firm is a corporation',
  '单件 $2,500 以下可以直接记费用（de minimis）': 'Items under $2,500 each can be expensed (de minimis)',
  '面向全体员工的节日聚会等，可以全额扣除': 'Holiday parties and other events for all employees are fully deductible',
  '只限不适合日常穿的工作服、制服': 'Only uniforms and work clothes not suited to everyday wear',
  '政府罚款不能抵扣': 'Government fines are not deductible',
  '个体户在个人 Schedule A 扣除；合伙企业列在 K-1 Box 13': 'Sole proprietors deduct on their own Schedule A; partnerships: K-1 box 13',
  '球赛门票、高尔夫等': 'Game tickets, golf and the like',
  '买房成本记这里；土地部分不折旧': 'Record the purchase cost here; the land part is not depreciated',
  'Schedule E 第3行 / Form 8825 第2行': 'Schedule E line 3 / Form 8825 line 2',
  '「折旧」页自动计算并入账': 'Computed and posted by the Depreciation page',
  '修理恢复原状 = 维修；改良、升级 = 资本化（1580）': 'Restoring to the old state is a repair; improvements and upgrades are capitalized (1580)',
  '去出租屋的里程可在「里程」自动算': 'Driving to the rental can be computed on the Mileage page',
  '对照银行的 Form 1098': 'Check against the bank’s Form 1098',
  '屋顶、厨房翻新等资本性支出（要折旧，不是维修）': 'Capital spending such as a new roof or kitchen (depreciated, not a repair)',
  '押金是负债，不是收入': 'A deposit is a liability, not income',
  '只记营业使用的部分；不能造成或加大亏损，多出的结转下一年': 'Only the business-use part; it cannot create or increase a loss, and the rest carries forward to the next year',
  '业主本人的所得税预缴，不是营业费用；家庭报税按所属年度计入': 'The owner’s own income tax paid ahead, not a business expense; the household’s return counts it for its tax year',
  '不能扣除；退税预估和报税资料按所属年度计入': 'Not deductible; the refund estimate and the tax package count it for its tax year',
  '付款当年计入 Schedule A 州税；退税预估按所属年度计入州预缴': 'On Schedule A as state tax in the year paid; the refund estimate counts it as a state payment of its tax year',
};

export function acctNote(a) {
  const note = String(a?.note ?? '');
  if (!note) return '';
  const en = ACCOUNT_NOTES[note];
  return en ? pick(note, en) : pick(note, note);
}

// The label of a line that is subtracted ("减：调整项", "Less: adjustments") when its amount
// already carries the minus: the sign says it once ("调整项 -$2,500.00").
export function lineLabel(text, amount) {
  const t = String(text ?? '');
  if (!(Number(amount) < 0)) return t;
  return t.replace(/(^| \/ )(减：|減：)/g, '$1').replace(/(^| \/ )Less: (\S)/g, (_, at, c) => at + c.toUpperCase());
}

// Who can pay a business's costs personally (the "payers" calculation): a member by name, or the
// owner of a sole proprietorship, whom the server names in both languages until the settings
// give a name; that default is shown in the page's language.
export function payerName(p) {
  const name = String(p?.name ?? '');
  return p?.id === 'owner' && name === '业主 Owner' ? pick('业主', 'Owner') : name;
}

export function acctName(a) {
  if (!a) return '';
  const zh = a.zh || a.en || '';
  const en = a.en || a.zh || '';
  return pick(zh, en);
}

export function acctLabel(a) {
  return a ? a.code + ' ' + acctName(a) : '';
}

export function acctById(id) {
  return (S.accounts || []).find((a) => a.id === id);
}

// Where money is kept, as the statement import sees it: a bank or cash account (an asset coded
// 1000 to 1099), a PayPal or Square balance, or a credit card.
export function isMoneyAcct(a) {
  if (!a || (a.type !== 'asset' && a.type !== 'liability')) return false;
  const name = String((a.en || '') + (a.zh || '')).toLowerCase();
  if (a.type === 'asset') return (String(a.code) >= '1000' && String(a.code) < '1100') || /paypal|square/.test(name);
  return /card|信用卡/.test(name);
}

// The account that pays by default: 1000 where the chart has it, else the chart's first active
// money account held as an asset (the mainland chart starts at 1001). Empty when there is none.
export function defaultPayAcct() {
  const list = (S.accounts || []).filter((a) => a.active !== false);
  const a = list.find((x) => x.code === '1000' && x.type === 'asset') ||
    list.filter((x) => x.type === 'asset' && isMoneyAcct(x)).sort((x, y) => (String(x.code) < String(y.code) ? -1 : 1))[0];
  return a ? a.id : '';
}

const ACCT_TYPES = ['asset', 'liability', 'equity', 'income', 'expense'];

export function acctOptions(filter, selected) {
  const keep = filter || (() => true);
  let out = '<option value="">— ' + esc(T('choose')) + ' —</option>';
  for (const type of ACCT_TYPES) {
    const list = (S.accounts || []).filter((a) => a.type === type && a.active !== false && keep(a));
    if (!list.length) continue;
    out += '<optgroup label="' + esc(T('type_' + type)) + '">';
    for (const a of list) {
      const s = [a.code, a.zh, a.en, a.note].filter(Boolean).join(' ').toLowerCase();
      out += '<option value="' + esc(a.id) + '" data-s="' + esc(s) + '"' +
        (a.id === selected ? ' selected' : '') + '>' + esc(acctLabel(a)) + '</option>';
    }
    out += '</optgroup>';
  }
  return out;
}

// The one place where text becomes markup.
export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// The locale of the app's language (not the browser's), for amounts, dates and times.
export function locale() {
  if (S.lang === 'en') return 'en-US';
  if (S.lang === 'zh-Hant') return 'zh-TW';
  return 'zh-CN';
}

// A moment in local time, worded in the app's language; text that is no time stays as it is.
export function localTime(at) {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? String(at ?? '') : d.toLocaleString(locale());
}

export function localDate(at) {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? String(at ?? '') : d.toLocaleDateString(locale());
}

// The separator of a list of names. It is not a text pair: in both languages at once each name
// already carries its two halves.
export function listSep() {
  if (S.lang === 'en') return ', ';
  if (S.lang === 'bi') return '; ';
  return '、';
}

// Whether every comma of an amount separates thousands ("1,234.56", "12,345"; not "12,34").
export function commasGroupThousands(text) {
  const s = String(text ?? '').replace(/[$\s]/g, '').replace(/^-/, '');
  const dot = s.indexOf('.');
  const whole = dot < 0 ? s : s.slice(0, dot);
  if (dot >= 0 && s.slice(dot).includes(',')) return false;
  return !whole.includes(',') || /^\d{1,3}(,\d{3})+$/.test(whole);
}

// Reads a typed amount as the server does: "$" and blanks dropped, one leading "-", commas only
// between thousands, 1 to 13 integer digits and at most two decimals; empty is 0. Gives cents, or
// null for an amount the server would refuse.
export function parseAmount(text) {
  if (!commasGroupThousands(text)) return null;
  let s = String(text ?? '').trim().replace(/[$ ,]/g, '');
  if (s === '') return 0;
  const neg = s.startsWith('-');
  if (neg) s = s.slice(1);
  if (s === '') return 0;
  const dot = s.indexOf('.');
  const whole = (dot < 0 ? s : s.slice(0, dot)) || '0';
  const frac = dot < 0 ? '' : s.slice(dot + 1);
  if (!/^\d{1,13}$/.test(whole) || !/^\d{0,2}$/.test(frac)) return null;
  const cents = Number(whole) * 100 + Number((frac + '00').slice(0, 2));
  return neg ? -cents : cents;
}

// A number format costs far more to make than to use (a list of a thousand amounts made one for
// each): one is kept for each language and currency.
const moneyFormats = new Map();

export function money(cents, currency) {
  const cur = currency || S.book?.info?.currency || 'USD';
  const v = (Number(cents) || 0) / 100;
  if (cur === 'TWD') return ntd(Number(cents) || 0);
  const key = locale() + ' ' + cur;
  try {
    let f = moneyFormats.get(key);
    if (!f) {
      f = new Intl.NumberFormat(locale(), { style: 'currency', currency: cur, currencyDisplay: 'narrowSymbol' });
      moneyFormats.set(key, f);
    }
    return f.format(v);
  } catch {
    return v.toFixed(2);
  }
}

// New Taiwan dollars as Taiwan writes them: "NT$" and whole dollars ("NT$1,031,500"); an amount
// with cents keeps them.
function ntd(cents) {
  const whole = Math.round(cents) % 100 === 0;
  const key = locale() + ' TWD ' + whole;
  let f = moneyFormats.get(key);
  if (!f) {
    const digits = whole ? 0 : 2;
    f = new Intl.NumberFormat(locale(), { minimumFractionDigits: digits, maximumFractionDigits: digits });
    moneyFormats.set(key, f);
  }
  return (cents < 0 ? '-' : '') + 'NT$' + f.format(Math.abs(cents) / 100);
}

export function plain(cents) {
  return ((Number(cents) || 0) / 100).toFixed(2);
}

export function dollars(cents) {
  return (Number(cents) || 0) / 100;
}

export function usd(d) {
  const n = Number(d) || 0;
  return money(Math.round(n * 100));
}

// Whole dollars, as a figure on a line of a US return is written ("$52,001").
export function usdWhole(d) {
  const v = Math.round(Number(d) || 0) + 0;
  try {
    return new Intl.NumberFormat(locale(), { style: 'currency', currency: 'USD', currencyDisplay: 'narrowSymbol', maximumFractionDigits: 0 }).format(v);
  } catch {
    return String(v);
  }
}

export function fmtPct(f, decimals = 1) {
  return ((Number(f) || 0) * 100).toFixed(decimals) + '%';
}

export function today() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
}

export const yearStart = (y) => y + '-01-01';
export const yearEnd = (y) => y + '-12-31';

// A refusal's arguments that name a field ("qty") are given as the field's words.
const fieldWords = (args) => (args || []).map((a) => (typeof a === 'string' && STR['field.' + a] ? T('field.' + a) : a));

export class ApiError extends Error {
  constructor(key, args, status) {
    super(T(key, fieldWords(args)));
    this.key = key;
    this.args = args;
    this.status = status;
  }
}

export function sessionSecret() {
  return localStorageGet(SECRET_KEY) || '';
}

// Keeps the secret of a session just started (the reply of set-up, unlock or a password change).
export function keepSecret(reply) {
  if (reply && typeof reply.secret === 'string' && reply.secret) localStorageSet(SECRET_KEY, reply.secret);
}

// The headers of a request to the program with the session's secret added, for the requests that
// are not sent through `send`.
export function withSecret(headers = {}) {
  const secret = sessionSecret();
  return secret ? { ...headers, [SECRET_HEADER]: secret } : { ...headers };
}

// The browser's fetch, with the session's secret on every request to the program. Every request
// but the page's own check of the lock (marked X-Qv-Poll) is the owner's use, as the program counts
// it; one refused with "locked" was none, and raises the document event "qv-locked", whatever
// sent it (a JSON request, an upload, a download).
export async function send(url, opts = {}) {
  const headers = new Headers(opts.headers || {});
  const secret = sessionSecret();
  if (secret) headers.set(SECRET_HEADER, secret);
  const use = headers.has(POLL_HEADER) ? null : noteUse();
  const res = await fetch(url, { ...opts, headers });
  if (res.status === 401) {
    let key = '';
    try { key = (await res.clone().json())?.error || ''; } catch { key = ''; }
    if (key === 'locked') {
      if (use) use.undo();
      document.dispatchEvent(new Event('qv-locked'));
    }
  }
  return res;
}

// ---- the owner's use -----------------------------------------------------------------------

// The program locks itself once it has had no request of the owner's for the idle minutes; the
// page keeps the same count, shared by every window of the program's page through this origin's
// storage, so that one window in use keeps the others open.
export const POLL_HEADER = 'X-Qv-Poll';
const USED_KEY = 'qv_used';
let usedAt = Date.now();

function noteUse() {
  const was = usedAt;
  const now = Date.now();
  usedAt = now;
  localStorageSet(USED_KEY, String(now));
  return {
    // A request refused as "locked" was no use.
    undo() {
      if (usedAt !== now) return;
      usedAt = was;
      if (localStorageGet(USED_KEY) === String(now)) localStorageSet(USED_KEY, String(was));
    },
  };
}

// When the owner last used the program in any window of this browser. A time stored ahead of
// this window's clock (a clock set back) does not count.
export function lastUse() {
  const shared = Number(localStorageGet(USED_KEY));
  const now = Date.now();
  return Number.isFinite(shared) && shared > usedAt && shared <= now + 60000 ? shared : usedAt;
}

// Drops the stored secret: every window of the program's page then needs the password again.
export function forgetSecret() {
  try { localStorage.removeItem(SECRET_KEY); } catch { /* nothing kept */ }
}

export async function api(path, opts = {}) {
  const method = opts.method || 'GET';
  let url = path;
  if (opts.query) {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(opts.query)) {
      if (v !== '' && v !== null && v !== undefined) q.append(k, String(v));
    }
    const qs = q.toString();
    if (qs) url += '?' + qs;
  }
  const init = { method, credentials: 'same-origin' };
  if (method !== 'GET') {
    init.headers = { 'Content-Type': 'application/json', [GUARD_HEADER]: GUARD_VALUE };
    init.body = JSON.stringify(opts.body === undefined ? {} : opts.body);
  }
  let res;
  try {
    res = await send(url, init);
  } catch {
    // No answer at all: the program has stopped (a failed request is answered with a status).
    throw new ApiError('err.not_running', null, 0);
  }
  let data = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  if (!res.ok) {
    const key = (data && typeof data.error === 'string' && data.error) || 'err.internal';
    // A "locked" refusal has raised "qv-locked" in `send`.
    throw new ApiError(key, data && Array.isArray(data.args) ? data.args : null, res.status);
  }
  return data;
}

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

// Says a result aloud to screen readers without moving the focus. The regions stay in the page
// from the start: a region that appears with its text already in it is often not read out.
export function announce(text, urgent = false) {
  const id = urgent ? 'qv-alert' : 'qv-status';
  let box = document.getElementById(id);
  if (!box) {
    box = document.createElement('div');
    box.id = id;
    box.className = 'sr';
    box.setAttribute('aria-live', urgent ? 'assertive' : 'polite');
    box.setAttribute('aria-atomic', 'true');
    document.body.append(box);
  }
  // Emptied first, so that the same words said twice are said again.
  box.textContent = '';
  setTimeout(() => { box.textContent = String(text ?? ''); }, 50);
}

export function toast(text, bad) {
  for (const t of $$('.toast')) t.remove();
  const el = document.createElement('div');
  el.className = 'toast' + (bad ? ' bad' : '');
  el.textContent = text;
  document.body.append(el);
  announce(text, bad);
  setTimeout(() => el.remove(), bad ? 5000 : 2500);
}

let keyListener = null;
// The element that had the focus when the first of a run of dialogs opened; it gets the focus
// back when the last one closes.
let opener = null;
let openerPlace = null;
// Stops following the opener into a new drawing of the page (see focusBack).
let follower = null;
let modalNo = 0;
// Whether the user has typed or chosen anything in the dialog on show since it opened or was
// last saved (modalSaved).
let edited = false;

// How to find a control again once the page is drawn anew: its tag, id, classes and data
// attributes, and its place among the controls that match them.
function placeOf(el) {
  if (!el || !el.tagName || el === document.body) return null;
  let sel = el.tagName.toLowerCase() + (el.id ? '#' + CSS.escape(el.id) : '');
  for (const c of el.classList) sel += '.' + CSS.escape(c);
  for (const a of el.attributes) if (a.name.startsWith('data-')) sel += '[' + a.name + '="' + CSS.escape(a.value) + '"]';
  return { sel, at: $$(sel).indexOf(el) };
}

// Gives the focus back to the control that opened a dialog. A save often draws its page again,
// before the dialog closes or just after: the focus then goes to the same control of the new
// drawing once it is on show, unless the user has acted or gone to another page meanwhile.
function focusBack(el, place) {
  stopFollowing();
  const lost = () => !document.activeElement || document.activeElement === document.body;
  const drawing = () => {
    const list = $$(place.sel).filter((x) => !x.closest('.modal-back'));
    return list[place.at] || (list.length === 1 ? list[0] : null);
  };
  const to = el?.isConnected ? el : place ? drawing() : null;
  if (to && typeof to.focus === 'function') to.focus();
  // Done when a new drawing has it already; left alone when the page has put it elsewhere.
  if (!place || (to && to !== el) || (!to && !lost())) return;
  const watch = new MutationObserver(() => {
    if ($$('.modal-back').length) return stopFollowing();
    if (!lost()) return;
    const d = drawing();
    if (!d) return;
    d.focus();
    if (document.activeElement === d) stopFollowing();
  });
  watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
  const stop = () => stopFollowing();
  const events = ['keydown', 'pointerdown', 'hashchange'];
  for (const ev of events) window.addEventListener(ev, stop, true);
  follower = () => {
    watch.disconnect();
    for (const ev of events) window.removeEventListener(ev, stop, true);
  };
}

function stopFollowing() {
  if (follower) follower();
  follower = null;
}

// A dialog's input has been saved: closing it now loses nothing.
export function modalSaved() {
  edited = false;
}

// What Tab can reach inside a dialog: shown, enabled controls that are not taken out of the order,
// the heading line of a collapsible section among them. A field inside a disabled fieldset is
// disabled without its own flag saying so.
function tabbables(root) {
  return $$('a[href], button, input, select, textarea, summary, [tabindex]', root).filter((el) =>
    !el.matches(':disabled') && el.tabIndex >= 0 && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
}

// The first field of a dialog that can be filled in (its first enabled input, list or text box
// that is not read-only); a dialog with nothing to fill in (a posted receipt, a paid invoice)
// gives the focus to its close button, never leaving it on the page behind.
function firstField(modal) {
  const all = tabbables(modal);
  return all.find((el) => el.matches('input:not([type=hidden]):not([type=file]), select, textarea') && !el.readOnly) ||
    all.find((el) => el.classList.contains('x')) || all[0];
}

// Focus goes to the dialog's first field and Tab stays inside it; the dialog is named by its
// heading, and closing it gives the focus back to what opened it.
export function openModal(html) {
  const open = $$('.modal-back').length > 0;
  const was = open ? opener : document.activeElement;
  const wasPlace = open ? openerPlace : placeOf(document.activeElement);
  closeModal(false);
  stopFollowing();
  opener = was;
  openerPlace = wasPlace;
  edited = false;
  const back = document.createElement('div');
  back.className = 'modal-back';
  back.innerHTML = '<div class="modal" role="dialog" aria-modal="true">' +
    '<button type="button" class="x">×</button><div class="modal-body"></div></div>';
  const modal = back.querySelector('.modal');
  const x = back.querySelector('.x');
  x.setAttribute('aria-label', L('关闭', 'Close'));
  x.title = L('关闭', 'Close');
  const body = back.querySelector('.modal-body');
  body.innerHTML = html;
  const head = body.querySelector('h1, h2, h3, h4');
  if (head) {
    if (!head.id) head.id = 'modal-title-' + (++modalNo);
    modal.setAttribute('aria-labelledby', head.id);
  }
  x.addEventListener('click', () => closeModal());
  // A click beside the dialog is easily made by mistake: with input not yet saved, it asks first.
  body.addEventListener('input', () => { edited = true; });
  back.addEventListener('mousedown', (e) => {
    if (e.target !== back) return;
    if (edited && !window.confirm(L('关闭并放弃没有保存的内容？', 'Close and discard what you have not saved?'))) return;
    closeModal();
  });
  keyListener = (e) => {
    if (e.key === 'Escape') {
      closeModal();
    } else if (e.key === 'Tab') {
      const list = tabbables(modal);
      if (!list.length) return;
      const here = document.activeElement;
      let at = list.indexOf(here);
      // The focus may rest on a part of the dialog that Tab does not stop at (a result that took
      // it to be read out): Tab goes on from there in the dialog's order.
      if (at < 0 && here && modal.contains(here)) {
        const after = list.findIndex((el) => here.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
        const next = e.shiftKey ? (after < 0 ? list.length : after) - 1 : after;
        e.preventDefault();
        list[next >= 0 && next < list.length ? next : e.shiftKey ? list.length - 1 : 0].focus();
        return;
      }
      if (e.shiftKey && at <= 0) {
        e.preventDefault();
        list[list.length - 1].focus();
      } else if (!e.shiftKey && (at < 0 || at === list.length - 1)) {
        e.preventDefault();
        list[0].focus();
      }
    }
  };
  document.addEventListener('keydown', keyListener);
  document.body.append(back);
  // The caller may still fill the dialog or focus a field of its choice; the first field gets the
  // focus once it has done so.
  queueMicrotask(() => {
    if (!modal.isConnected || modal.contains(document.activeElement)) return;
    const f = firstField(modal);
    if (!f) return;
    f.dataset.quietFocus = '1';
    f.focus();
    delete f.dataset.quietFocus;
  });
  return body;
}

export function closeModal(restoreFocus = true) {
  const had = $$('.modal-back');
  for (const b of had) b.remove();
  if (keyListener) document.removeEventListener('keydown', keyListener);
  keyListener = null;
  edited = false;
  if (!restoreFocus || !had.length) return;
  const back = opener;
  const place = openerPlace;
  opener = null;
  openerPlace = null;
  focusBack(back, place);
}

// What the user has typed or chosen in a form since it was drawn, by field name.
function typed(form) {
  const out = [];
  for (const el of form.elements) {
    if (!el.name || el.disabled || el.type === 'file' || el.type === 'password') continue;
    if (el.type === 'checkbox' || el.type === 'radio') {
      if (el.checked !== el.defaultChecked) out.push({ name: el.name, value: el.value, checked: el.checked });
    } else if (el.tagName === 'SELECT') {
      const was = [...el.options].find((o) => o.defaultSelected) || el.options[0];
      if (was && el.value !== was.value) out.push({ name: el.name, value: el.value });
    } else if (el.value !== el.defaultValue) {
      out.push({ name: el.name, value: el.value });
    }
  }
  return out;
}

function putBack(form, kept) {
  for (const k of kept) {
    const els = [...form.elements].filter((el) => el.name === k.name);
    for (const el of els) {
      if ('checked' in k) {
        if (el.value === k.value) el.checked = k.checked;
      } else {
        el.value = k.value;
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
      }
    }
  }
}

// The form on the page drawn again that holds the same fields, when there is one.
function sameForm(names) {
  for (const f of document.querySelectorAll('form')) {
    const have = new Set([...f.elements].map((el) => el.name).filter(Boolean));
    if (names.every((n) => have.has(n))) return f;
  }
  return null;
}

// Under a refusal "changed elsewhere", offers to load the thing again: the page (or the dialog,
// through qvReload of the form or of an element around it) is drawn from what is stored now, and what the user typed is put back
// into it, to be checked and saved again.
function offerReload(form, box) {
  if (!form || !box) return;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'btn sm reload';
  btn.innerHTML = esc(T('conflict_reload'));
  box.append(' ', btn);
  btn.addEventListener('click', async () => {
    const kept = typed(form);
    const names = [...new Set(kept.map((k) => k.name))];
    let again = null;
    let host = form;
    while (host && typeof host.qvReload !== 'function') host = host.parentElement;
    if (host) {
      again = await host.qvReload();
    } else {
      const inDialog = !!form.closest('.modal-back');
      if (inDialog) closeModal();
      await render();
      if (!inDialog) again = sameForm(names);
    }
    if (again) putBack(again, kept);
  });
}

export function showErr(form, err) {
  const msg = err && err.message ? err.message : String(err);
  const box = form && form.querySelector('.err');
  if (box) {
    // Screen readers read the message out as it appears.
    box.setAttribute('role', 'alert');
    box.textContent = msg;
    box.hidden = false;
    if (err && err.key === 'err.conflict') offerReload(form, box);
  } else {
    toast(msg, true);
  }
}

// Shows a message at one field (under it, read out as it appears) and puts the cursor there; the
// message goes once the field is changed.
export function fieldError(input, msg) {
  const host = input.closest('.ss') || input;
  let note = host.nextElementSibling;
  if (!note || !note.classList.contains('ferr')) {
    note = document.createElement('div');
    note.className = 'ferr';
    note.setAttribute('role', 'alert');
    note.id = 'ferr-' + (++modalNo);
    host.after(note);
  }
  note.textContent = msg;
  input.setAttribute('aria-invalid', 'true');
  input.setAttribute('aria-describedby', note.id);
  input.addEventListener('input', () => clearFieldError(input), { once: true });
  input.focus();
}

// Rows that open something on a click open it with Enter or Space as well (they are in the Tab
// order through their tabindex).
document.addEventListener('keydown', (e) => {
  if ((e.key === 'Enter' || e.key === ' ') && e.target.matches?.('tr.click')) {
    e.preventDefault();
    e.target.click();
  }
});

// A row that opens something holds a button named by the row's subject (its first text cell: the
// invoice number, the name), so that a screen reader says what Enter or a press opens. The row
// keeps its place in the Tab order; the button is reached by a screen reader's own keys and by a
// press, which opens the row as a press on the row does.
function rowButtons(root) {
  const rows = root.matches?.('tr.click') ? [root] : root.querySelectorAll ? root.querySelectorAll('tr.click') : [];
  for (const tr of rows) {
    if (tr.querySelector('a, button, input, select, textarea, [role=button]')) continue;
    const cells = [...tr.cells];
    const cell = tr.querySelector('td.txt') || cells.find((c) => /\p{L}/u.test(c.textContent) && !c.classList.contains('num')) ||
      cells.find((c) => c.textContent.trim());
    if (!cell) continue;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'rowname';
    b.tabIndex = -1;
    b.append(...cell.childNodes);
    cell.append(b);
  }
}

// A box that scrolls a wide table sideways takes the keyboard focus while its content is wider
// than it and holds nothing else to focus, so that the arrow keys scroll it; it is named by the
// table's caption or the heading before it.
const SCROLLERS = '.hscroll, .scrollx, .tablewrap';
const watched = new Set();
const sizes = typeof ResizeObserver !== 'undefined' ? new ResizeObserver((seen) => {
  for (const { target: box } of seen) {
    const wide = box.scrollWidth > box.clientWidth + 1 && !box.querySelector('a[href], button, input, select, textarea, [tabindex]');
    if (wide && !box.hasAttribute('tabindex')) {
      box.tabIndex = 0;
      box.setAttribute('role', 'region');
      const prev = box.previousElementSibling;
      const name = box.querySelector('caption')?.textContent || (prev && /^H[1-6]$/.test(prev.tagName) ? prev.textContent : '') ||
        L('表格', 'Table');
      box.setAttribute('aria-label', name.trim());
      box.dataset.scroller = '1';
    } else if (!wide && box.dataset.scroller) {
      box.removeAttribute('tabindex');
      box.removeAttribute('role');
      box.removeAttribute('aria-label');
      delete box.dataset.scroller;
    }
  }
}) : null;

function scrollBoxes(root) {
  if (!sizes) return;
  for (const box of watched) {
    if (!box.isConnected) {
      sizes.unobserve(box);
      watched.delete(box);
    }
  }
  const boxes = root.matches?.(SCROLLERS) ? [root] : root.querySelectorAll ? root.querySelectorAll(SCROLLERS) : [];
  for (const box of boxes) {
    if (watched.has(box)) continue;
    watched.add(box);
    sizes.observe(box);
  }
}

if (typeof MutationObserver !== 'undefined' && document.body) {
  rowButtons(document.body);
  new MutationObserver((muts) => {
    for (const m of muts) {
      for (const n of m.addedNodes) {
        if (n.nodeType !== 1) continue;
        rowButtons(n);
        scrollBoxes(n);
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
}

// The browser's own "fill out this field" is worded in the browser's language; the page's is.
// The wording holds only for the report at hand, so that a value page code fills in later counts.
document.addEventListener('invalid', (e) => {
  const el = e.target;
  if (!el.validity || !el.validity.valueMissing || el.validity.customError) return;
  el.setCustomValidity(el.tagName === 'SELECT' ? L('请选择', 'Please choose') : L('请填写这一项', 'Please fill in this field'));
  setTimeout(() => el.setCustomValidity(''), 0);
}, true);

export function clearFieldError(input) {
  const host = input.closest('.ss') || input;
  const note = host.nextElementSibling;
  if (note && note.classList.contains('ferr')) note.remove();
  input.removeAttribute('aria-invalid');
  input.removeAttribute('aria-describedby');
}

// Replaces the page's content; a notice on show stays (a "locked" notice outlives the screen
// change it announces).
export function setBody(html, className = '') {
  const keep = $$('.toast, #qv-status, #qv-alert');
  document.body.className = className;
  document.body.innerHTML = html;
  document.body.append(...keep);
}

// Local storage may be refused (private windows, policies): reads give nothing, writes are dropped.
export function localStorageGet(k) {
  try { return window.localStorage.getItem(k); } catch { return null; }
}

export function localStorageSet(k, v) {
  try { window.localStorage.setItem(k, v); } catch { /* dropped */ }
}

// Runs a request for a form: its buttons stay disabled and the form shows progress meanwhile.
// A button pressed keeps the focus: a button turned off drops it to the page, and it comes back
// when the button is on again, unless the focus has gone elsewhere meanwhile.
export async function withBusy(form, fn) {
  const btns = Array.from(form.querySelectorAll('button'));
  const had = btns.includes(document.activeElement) ? document.activeElement : null;
  for (const b of btns) b.disabled = true;
  form.classList.add('busy');
  try {
    return await fn();
  } finally {
    form.classList.remove('busy');
    for (const b of btns) b.disabled = false;
    if (had && had.isConnected && (!document.activeElement || document.activeElement === document.body)) had.focus();
  }
}
