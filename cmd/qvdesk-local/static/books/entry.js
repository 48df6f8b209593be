// The transaction dialog: the expense, income and transfer forms of two accounts, the multi-line
// journal form (journal.js), the receipt area of a new entry, the attachments, the duplicate
// warning and delete.
import {
  S, T, L, esc, plain, today, acctById, defaultPayAcct, parseAmount, openModal, closeModal, modalSaved, toast, showErr, fieldError, withBusy, payerName,
  twoLines, vendorText,
} from '../core/util.js';
import { rec, blobUrl } from '../core/crud.js';
import { loadBook } from '../core/openbook.js';
import { extras } from '../core/extras.js';
import { journalHtml, bindJournal, linesOf, readLines } from './journal.js';
import {
  option, acctSelect, classLabel, classSelect, funcSelect, buttonsHtml, dupConfirm, putEntry, bindDelete,
  storedEntry,
} from './entryparts.js';
import { loadVendors, vendorFieldHtml, bindVendorPick } from '../core/vendorpick.js';

export const BIZ = ['sole_prop', 'smllc', 'mmllc'];

let dialogNo = 0;

const TABS = ['expense', 'income', 'transfer', 'journal'];

// The two lists of each simple form: label keys and the account types they offer (null: all).
const LISTS = {
  expense: { from: 'pay_from', to: 'expense_cat', fromTypes: ['asset', 'liability'], toTypes: ['expense', 'asset'] },
  income: { from: 'deposit_to', to: 'income_cat', fromTypes: ['asset'], toTypes: ['income', 'liability', 'equity'] },
  transfer: { from: 'transfer_from', to: 'transfer_to', fromTypes: null, toTypes: null },
};

const ENGINES = {
  qr: ['二维码', 'The QR code'],
  local: ['本机文字识别', 'Local text recognition'],
  ai: ['AI', 'AI'],
  'auto→ai': ['AI', 'AI'],
  both: ['本机识别和 AI', 'Local recognition and AI'],
  gemini_web: ['Gemini 网页版', 'The Gemini website'],
};

export const debitTotal = (e) => (e?.lines || []).reduce((s, l) => s + (Number(l.debit) || 0), 0);

// "expense" when the first debit goes to an expense account, else "income" when the first credit
// comes from an income account, else "transfer".
export function guessKind(e) {
  const lines = e?.lines || [];
  const dr = lines.find((l) => Number(l.debit) > 0);
  if (dr && acctById(dr.account)?.type === 'expense') return 'expense';
  const cr = lines.find((l) => Number(l.credit) > 0);
  if (cr && acctById(cr.account)?.type === 'income') return 'income';
  return 'transfer';
}

// Funds on nonprofit books, rental properties on other US books; none when the kind is not offered.
async function loadClasses() {
  const info = S.book.info;
  const kind = info.type === 'nonprofit' ? 'fund' : info.country === 'US' ? 'property' : '';
  S.classes = [];
  if (!kind) return;
  try {
    const list = await rec.list(kind);
    S.classes = (Array.isArray(list) ? list : []).map((r) => ({ id: r.id, name: r.name }));
  } catch {
    S.classes = [];
  }
}

async function loadPayers() {
  S.payers = [];
  if (!BIZ.includes(S.book.info.type)) return;
  try {
    const list = await rec.calc('payers');
    S.payers = (Array.isArray(list) ? list : []).map((p) => ({ id: p.id, name: payerName(p) }));
  } catch {
    S.payers = [];
  }
}

function payerGroup(selected) {
  if (!S.payers?.length) return '';
  return '<optgroup label="' + esc(L('成员个人代付', 'Paid personally by a member')) + '">' + S.payers.map((p) =>
    option('payer:' + p.id + ':loan', p.name + ' ' + L('代付 · 算借款（公司以后还）', 'paid · as a loan (business repays)'), selected) +
    option('payer:' + p.id + ':capital', p.name + ' ' + L('代付 · 算出资', 'paid · as a capital contribution'), selected)).join('') + '</optgroup>';
}

function scanHtml() {
  return '<div class="scanfirst wide no-print"><div class="row">' +
    // The file fields are out of sight but not out of the Tab order: their buttons show the focus.
    '<label class="btn">📷 ' + esc(L('拍照', 'Photo')) + '<input type="file" class="photo sr" accept="image/*" capture="environment"></label>' +
    '<label class="btn">' + esc(L('选择票据文件', 'Choose receipt file')) +
    '<input type="file" class="pick sr" accept="image/*,application/pdf"></label></div>' +
    '<div class="scanstatus small" hidden></div><div class="scanout"></div></div>';
}

function fld(label, input, cls = '') {
  return '<label class="fld' + (cls ? ' ' + cls : '') + '"><span>' + esc(label) + '</span>' + input + '</label>';
}

// A simple form's two lists as the entry's debit and credit side.
const sides = (tab, from, to) => (tab === 'income' ? { debit: from, credit: to } : { debit: to, credit: from });

// The kind of form two accounts fit, as guessKind reads an entry, and the money account of a kind:
// what is paid from, deposited to or moved from.
function kindOf(debit, credit) {
  if (acctById(debit)?.type === 'expense') return 'expense';
  if (acctById(credit)?.type === 'income') return 'income';
  return 'transfer';
}
const moneyOf = (kind, debit, credit) => (kind === 'income' ? debit : credit);

// What journal lines give the simple forms: the debits' total and the first debit's and first
// credit's accounts, class and function.
function simpleOf(lines) {
  const dr = lines.find((l) => parseAmount(l.debit) > 0);
  const cr = lines.find((l) => parseAmount(l.credit) > 0);
  const total = lines.reduce((t, l) => t + Math.max(parseAmount(l.debit) || 0, 0), 0);
  return {
    amount: total > 0 ? plain(total) : '', debit: dr?.account || '', credit: cr?.account || '',
    cls: lines.find((l) => l.class)?.class || '', func: lines.find((l) => l.func)?.func || '',
  };
}

function simpleHtml(st, tab) {
  const { e, draft } = st;
  const lists = LISTS[tab];
  // Another form's accounts carry over only as the money account: its category is no account of
  // this form, which keeps what was chosen here before.
  let [from, to] = tab === 'income' ? [draft.debit, draft.credit] : [draft.credit, draft.debit];
  if (draft.kind !== tab) [from, to] = [draft.money || st.per[tab]?.from || '', st.per[tab]?.to || ''];
  if (!e && !from) from = defaultPayAcct();
  const np = S.book.info.type === 'nonprofit';
  return '<form class="grid2 simple" data-tab="' + tab + '" data-money="' + esc(from) + '">' +
    (!e && (tab === 'expense' || tab === 'income') && extras.scanOne ? scanHtml() : '') +
    '<fieldset class="wide grid2 plain"' + (e?.locked ? ' disabled' : '') + '>' +
    fld(T('date'), '<input type="date" name="date" required value="' + esc(draft.date) + '">') +
    fld(T('amount'), '<input type="text" name="amount" inputmode="decimal" placeholder="0.00" required value="' + esc(draft.amount) + '">') +
    fld(T(lists.from), acctSelect('from', lists.fromTypes, from, tab === 'expense' ? payerGroup(from) : '')) +
    fld(T(lists.to), acctSelect('to', lists.toTypes, to)) +
    fld(T('payee'), '<input type="text" name="payee" maxlength="120" value="' + esc(draft.payee) + '">') +
    (tab !== 'income' ? vendorFieldHtml('vendor', draft.vendor) : '') +
    fld(T('memo'), '<input type="text" name="memo" maxlength="300" value="' + esc(draft.memo) + '">') +
    (S.classes?.length ? fld(classLabel(), classSelect('cls', draft.cls)) : '') +
    (np && tab === 'expense' ? fld(L('功能类别', 'Functional category'), funcSelect('func', draft.func)) : '') +
    '</fieldset><div class="err wide" hidden></div>' + buttonsHtml(e, true) + '</form>';
}

function setIfOffered(sel, id) {
  if (!sel || !id) return;
  if (Array.from(sel.options).some((o) => o.value === id)) sel.value = id;
}

async function readReceipt(form, st, file) {
  const status = form.querySelector('.scanstatus');
  const out = form.querySelector('.scanout');
  status.hidden = false;
  status.className = 'scanstatus small';
  status.textContent = L('正在识别……', 'Reading…');
  out.replaceChildren();
  st.scan = null;
  try {
    const r = await extras.scanOne(file);
    if (!r) {
      status.textContent = L('没有保存这张票据', 'The receipt was not stored');
      return;
    }
    st.scan = { receipt: r };
    const el = form.elements;
    if (r.date) el.date.value = r.date;
    if (Number(r.total)) el.amount.value = r.total;
    if (r.vendor) el.payee.value = vendorText(r.vendor);
    if (r.memo) el.memo.value = r.memo;
    setIfOffered(el.to, r.account);
    setIfOffered(el.from, r.pay_account);
    const eng = ENGINES[r.engine];
    status.textContent = r.engine
      ? L('{0}已读出这张票据，请核对、改正后再保存。', '{0} read this receipt. Please check and correct it before saving.',
        eng ? L(eng[0], eng[1]) : r.engine)
      : L('没能自动识别，请手动填写；票据会在保存时挂上。', "Couldn't read it automatically; please type it in. The receipt will be attached when you save.");
    let h = '';
    if (r.check) h += '<div class="warnbox scancheck"></div>';
    const mime = String(r.mime || '');
    h += mime.startsWith('image/') && !/heic|heif/i.test(mime)
      ? '<img class="preview" alt="">'
      : '<span class="badge">PDF</span>';
    h += '<label class="check"><input type="checkbox" name="remember" checked> <span>' +
      esc(L('记住：以后这个商家自动用这个类别', 'Remember this category for this vendor')) + '</span></label>';
    out.innerHTML = h;
    const box = out.querySelector('.scancheck');
    if (box) box.textContent = twoLines(r.check);
    const img = out.querySelector('img.preview');
    if (img) img.src = blobUrl(r.blob, mime);
  } catch (err) {
    status.className = 'scanstatus small bad-text';
    status.textContent = err && err.message ? err.message : String(err);
  }
}

// Writes the read receipt back with what was saved, links it to the entry and, when asked, keeps
// a rule for the vendor. A failure here leaves the entry saved; its message is returned for the
// notice ('' when all went well).
async function linkReceipt(st, tab, saved, v) {
  const r = st.scan.receipt;
  st.scan = null;
  try {
    const docType = tab === 'income' ? 'invoice' : r.doc_type === 'invoice' ? 'receipt' : r.doc_type || 'receipt';
    await rec.put('receipt', r.id, {
      ...r, vendor: v.payee, date: v.date, total: v.amount || '0', memo: v.memo,
      account: v.to, pay_account: v.paid, doc_type: docType,
    });
    await rec.act('scan_link', { id: r.id, entry: saved.id });
    if (v.remember && Array.from(v.payee.trim()).length >= 2 && r.source !== 'rule') {
      await rec.put('catrule', null, {
        keyword: v.payee.replace(/[,，]/g, ' '), mode: 'any', account: v.to, pay_account: v.paid, priority: 100, hits: 0,
      });
    }
  } catch (err) {
    return err && err.message ? err.message : String(err);
  }
  return '';
}

// The memo and person of a stored line stay when its account is kept.
function keptLine(e, side, account) {
  const l = (e?.lines || []).find((x) => Number(x[side]) > 0);
  return l && l.account === account ? { memo: l.memo || '', person: l.person || '' } : { memo: '', person: '' };
}

async function saveSimple(st, tab, form, how) {
  const el = form.elements;
  const amount = el.amount.value.trim();
  const date = el.date.value;
  const payee = el.payee.value;
  const memo = el.memo.value;
  // Said at the amount: the server's answer would speak of debit and credit lines this form
  // does not show.
  const cents = parseAmount(amount);
  if (cents === null || cents <= 0) {
    fieldError(el.amount, T(cents === null ? 'err.bad_amount' : 'err.amount_positive'));
    return;
  }
  let from = el.from.value;
  const to = el.to.value;
  // A payer's choice becomes an account only once the entry is saved.
  if (!(await dupConfirm(date, amount, payee, st.e?.id || '', [from.startsWith('payer:') ? '' : from, to]))) return;
  let person = null;
  if (from.startsWith('payer:')) {
    const parts = from.split(':');
    const r = await rec.act('payer_account', { payer: parts.slice(1, -1).join(':'), kind: parts[parts.length - 1] });
    from = r.account;
    person = r.person || '';
    if (!acctById(from)) await loadBook(S.book.info.id);
  }
  const [debitAcct, creditAcct] = tab === 'income' ? [from, to] : [to, from];
  const cls = el.cls ? el.cls.value : '';
  const kd = keptLine(st.e, 'debit', debitAcct);
  const kc = keptLine(st.e, 'credit', creditAcct);
  const l1 = { account: debitAcct, debit: amount, memo: kd.memo, person: kd.person, class: cls };
  const l2 = { account: creditAcct, credit: amount, memo: kc.memo, person: person ?? kc.person, class: cls };
  if (el.func && el.func.value) l1.func = el.func.value;
  const body = { date, payee, memo, lines: [l1, l2] };
  // Only a form that shows the vendor says it: a correction without it keeps the stored one.
  if (el.vendor) body.vendor = el.vendor.value;
  const saved = await putEntry(st.e, body);
  const linkErr = st.scan?.receipt
    ? await linkReceipt(st, tab, saved, { payee, date, amount, memo, to, paid: from, remember: !!el.remember?.checked })
    : '';
  toast(linkErr ? T('saved') + ' · ' + linkErr : T('saved'), !!linkErr);
  if (how === 'attach') {
    st.unshown = false;
    closeModal();
    entryModal({ ...saved, amount: debitTotal(saved) }, st.done, { unshown: true });
  } else if (how === 'next') {
    el.amount.value = '';
    el.payee.value = '';
    el.memo.value = '';
    if (el.vendor) el.vendor.value = '';
    const out = form.querySelector('.scanout');
    if (out) out.replaceChildren();
    const status = form.querySelector('.scanstatus');
    if (status) status.hidden = true;
    for (const f of form.querySelectorAll('input[type=file]')) f.value = '';
    st.draft = { ...st.draft, date, amount: '', payee: '', memo: '', vendor: '', lines: null };
    st.unshown = true;
    modalSaved();
    el.amount.focus();
  } else {
    st.unshown = false;
    closeModal();
    if (st.done) st.done();
  }
}

// Entries saved with "save and next" are not on the page beneath yet: when the dialog goes away
// by any other way, the page is drawn again once.
function watchClose(st) {
  const watcher = new MutationObserver(() => {
    if (st.body.isConnected) return;
    watcher.disconnect();
    if (st.unshown && st.done) {
      st.unshown = false;
      st.done();
    }
  });
  watcher.observe(document.body, { childList: true, subtree: true });
}

function bindSimple(form, st, tab) {
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const how = ev.submitter?.value || 'save';
    try {
      await withBusy(form, () => saveSimple(st, tab, form, how));
    } catch (err) {
      showErr(form, err);
    }
  });
  bindDelete(form, st);
  bindVendorPick(form);
  for (const inp of form.querySelectorAll('.scanfirst input[type=file]')) {
    inp.addEventListener('change', () => {
      if (inp.files && inp.files[0]) readReceipt(form, st, inp.files[0]);
    });
  }
}

// What the form on show holds, kept when the user switches tabs: the fields the forms share, the
// amount and accounts as debit and credit, and the journal's lines as typed. Lines typed in the
// journal come back there unless another tab changed what they gave it.
function keepDraft(st) {
  const form = st.body.querySelector('.eform form');
  if (!form) return;
  const el = form.elements;
  const d = st.draft;
  d.date = el.date?.value ?? d.date;
  d.payee = el.payee?.value ?? d.payee;
  d.memo = el.memo?.value ?? d.memo;
  d.vendor = el.vendor?.value ?? d.vendor;
  if (form.matches('.jform')) {
    d.lines = readLines(form);
    const typed = simpleOf(d.lines);
    // Lines changed here say themselves what kind of entry they are.
    if (parseAmount(typed.amount) !== parseAmount(d.amount) || typed.debit !== d.debit || typed.credit !== d.credit) {
      d.kind = kindOf(typed.debit, typed.credit);
      d.money = moneyOf(d.kind, typed.debit, typed.credit);
    }
    Object.assign(d, typed);
    return;
  }
  const shown = d.lines ? simpleOf(d.lines) : null;
  const tab = form.dataset.tab;
  // A money account this form does not offer shows as none; left so, it stays the one carried in.
  const money = el.from.value === form.dataset.shown ? form.dataset.money || el.from.value : el.from.value;
  st.per[tab] = { from: money, to: el.to.value };
  d.kind = tab;
  d.money = money;
  Object.assign(d, { amount: el.amount.value }, sides(tab, el.from.value, el.to.value));
  // A new form left as it came (the usual paying account alone) gives the other tabs nothing.
  if (!st.e && !d.amount && !el.to.value && el.from.value === defaultPayAcct()) Object.assign(d, { debit: '', credit: '' });
  if (el.cls) d.cls = el.cls.value;
  if (el.func) d.func = el.func.value;
  const same = shown && parseAmount(shown.amount) === parseAmount(d.amount) && shown.debit === d.debit &&
    shown.credit === d.credit && (!el.cls || shown.cls === d.cls) && (!el.func || shown.func === d.func);
  if (!same) d.lines = null;
}

function show(st, tab) {
  keepDraft(st);
  st.scan = null;
  for (const b of st.body.querySelectorAll('.etabs button')) {
    const on = b.dataset.tab === tab;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
    // One tab in the Tab order; the arrow keys move between them.
    b.tabIndex = on ? 0 : -1;
    if (on) st.body.querySelector('.eform').setAttribute('aria-labelledby', b.id);
  }
  const area = st.body.querySelector('.eform');
  if (tab === 'journal') {
    area.innerHTML = journalHtml(st);
    bindJournal(area.querySelector('form'), st);
  } else {
    area.innerHTML = simpleHtml(st, tab);
    const form = area.querySelector('form');
    form.dataset.shown = form.elements.from.value;
    bindSimple(form, st, tab);
  }
}

// opts.unshown: the entry was saved by the dialog before this one and the page beneath does not
// show it yet.
// The entry as stored now, in a new dialog (it was changed in another window meanwhile).
async function reopenEntry(id, done) {
  closeModal();
  if (done) await done();
  const fresh = await storedEntry(id);
  if (!fresh) return null;
  const body = await entryModal(fresh, done);
  return body.querySelector('form');
}

export async function entryModal(entry, done, opts = {}) {
  const e = entry || null;
  await Promise.all([loadClasses(), loadPayers(), loadVendors()]);
  const uid = 'etab-' + (++dialogNo);
  const body = openModal('<h3 class="mtitle"></h3><div class="tabs etabs" role="tablist">' +
    TABS.map((t) => '<button type="button" role="tab" id="' + uid + '-' + t + '" aria-controls="' + uid + '-panel" data-tab="' + t + '">' +
      esc(T('kind_' + t)) + '</button>').join('') +
    '</div><div class="eform" role="tabpanel" id="' + uid + '-panel"></div><div class="attachcard"></div><div class="paycard"></div>');
  body.querySelector('.mtitle').textContent = T(e ? 'edit' : 'new_entry');
  // draft.kind: the form the draft's debit and credit were chosen for; draft.money: the money
  // account; per: each simple form's two accounts as last left.
  const st = {
    e, done, body, scan: null, unshown: !!opts.unshown, per: {},
    draft: {
      date: e?.date || today(), payee: e?.payee || '', vendor: e?.vendor || '', memo: e?.memo || '', amount: '', debit: '', credit: '',
      lines: null, kind: '', money: '',
    },
  };
  if (e) {
    st.draft.lines = linesOf(e);
    Object.assign(st.draft, simpleOf(st.draft.lines), { amount: plain(e.amount ?? debitTotal(e)) });
    st.draft.kind = guessKind(e);
    st.draft.money = moneyOf(st.draft.kind, st.draft.debit, st.draft.credit);
  }
  for (const b of body.querySelectorAll('.etabs button')) b.addEventListener('click', () => show(st, b.dataset.tab));
  body.querySelector('.etabs').addEventListener('keydown', (ev) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[ev.key];
    if (!step) return;
    ev.preventDefault();
    const tabs = [...body.querySelectorAll('.etabs button')];
    const next = tabs[(tabs.indexOf(document.activeElement) + step + tabs.length) % tabs.length];
    show(st, next.dataset.tab);
    next.focus();
  });
  watchClose(st);
  if (e) body.qvReload = () => reopenEntry(e.id, done);
  show(st, e ? (e.lines.length !== 2 ? 'journal' : guessKind(e)) : 'expense');
  if (e && extras.attachBox) extras.attachBox(body.querySelector('.attachcard'), e.id, !!e.locked);
  if (e && guessKind(e) === 'expense' && extras.payReceiptButton) {
    const html = extras.payReceiptButton(e);
    if (html) {
      body.querySelector('.paycard').innerHTML = '<div class="card">' + html + '</div>';
      if (extras.bindPayReceiptButton) extras.bindPayReceiptButton(body, e, done);
    }
  }
  return body;
}
