// Shared client state and helpers: texts, amounts, dates, requests, dialogs and notices.
import { STR } from './i18n.js';
import { s2t } from './s2t.js';

// The fixed request header the server's write gate asks of every state-changing request.
export const GUARD_HEADER = 'X-Qv';
export const GUARD_VALUE = '1';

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

export function money(cents, currency) {
  const cur = currency || S.book?.info?.currency || 'USD';
  const v = (Number(cents) || 0) / 100;
  try {
    return new Intl.NumberFormat(locale(), { style: 'currency', currency: cur, currencyDisplay: 'narrowSymbol' }).format(v);
  } catch {
    return v.toFixed(2);
  }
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

export class ApiError extends Error {
  constructor(key, args, status) {
    super(T(key, args || []));
    this.key = key;
    this.args = args;
    this.status = status;
  }
}

export function send(url, opts) {
  return fetch(url, opts);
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
    throw new ApiError('err.internal', null, 0);
  }
  let data = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  if (!res.ok) {
    const key = (data && typeof data.error === 'string' && data.error) || 'err.internal';
    if (res.status === 401 && key === 'locked') document.dispatchEvent(new Event('qv-locked'));
    throw new ApiError(key, data && Array.isArray(data.args) ? data.args : null, res.status);
  }
  return data;
}

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

export function toast(text, bad) {
  for (const t of $$('.toast')) t.remove();
  const el = document.createElement('div');
  el.className = 'toast' + (bad ? ' bad' : '');
  el.setAttribute('role', 'status');
  el.textContent = text;
  document.body.append(el);
  setTimeout(() => el.remove(), bad ? 5000 : 2500);
}

let keyListener = null;
// The element that had the focus when the first of a run of dialogs opened; it gets the focus
// back when the last one closes.
let opener = null;
let modalNo = 0;

// What Tab can reach inside a dialog: shown, enabled controls that are not taken out of the order.
function tabbables(root) {
  return $$('a[href], button, input, select, textarea, [tabindex]', root).filter((el) =>
    !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
}

// The first field of a dialog (its first input, list or text box), else its first control other
// than the close button.
function firstField(modal) {
  const all = tabbables(modal);
  return all.find((el) => el.matches('input, select, textarea')) || all.find((el) => !el.classList.contains('x')) || all[0];
}

// Focus goes to the dialog's first field and Tab stays inside it; the dialog is named by its
// heading, and closing it gives the focus back to what opened it.
export function openModal(html) {
  const was = $$('.modal-back').length ? opener : document.activeElement;
  closeModal(false);
  opener = was;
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
  back.addEventListener('mousedown', (e) => { if (e.target === back) closeModal(); });
  keyListener = (e) => {
    if (e.key === 'Escape') {
      closeModal();
    } else if (e.key === 'Tab') {
      const list = tabbables(modal);
      if (!list.length) return;
      const at = list.indexOf(document.activeElement);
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
  if (!restoreFocus || !had.length) return;
  const back = opener;
  opener = null;
  if (back && back.isConnected && typeof back.focus === 'function') back.focus();
}

export function showErr(form, err) {
  const msg = err && err.message ? err.message : String(err);
  const box = form && form.querySelector('.err');
  if (box) {
    // Screen readers read the message out as it appears.
    box.setAttribute('role', 'alert');
    box.textContent = msg;
    box.hidden = false;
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
  const keep = $$('.toast');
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
export async function withBusy(form, fn) {
  const btns = Array.from(form.querySelectorAll('button'));
  for (const b of btns) b.disabled = true;
  form.classList.add('busy');
  try {
    return await fn();
  } finally {
    form.classList.remove('busy');
    for (const b of btns) b.disabled = false;
  }
}
