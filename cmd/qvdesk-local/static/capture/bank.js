// The statement page file: money accounts, statement import (with the mapping of the user's own
// sheets and the copy-and-paste path through a language model for PDF statements), the review of
// imported transactions, the handled ones with undo, the statements with their reconciliation and
// the entries posted as uncategorized. The last tab imports journals (jimport.js).
//
// Descriptions, payees, memos, file names, the prompt and every server or model text reach the
// page only through esc or textContent: a statement is outside input.
import {
  S, L, T, esc, $, api, toast, openModal, closeModal, showErr, withBusy, acctById, acctLabel, acctOptions, money, parseAmount, pk, fieldError, memoText,
  announce, locale,
} from '../core/util.js';
import { shareList, openList } from '../core/select.js';
import { rec, uploadBlob, formModal } from '../core/crud.js';
import { entryHref, loadBook } from '../books/book.js';
import { journalTab, ORDERS, ORDER_BY } from './jimport.js';
import { drawInStretches } from '../core/lazylist.js';
import { textUpload } from './filetext.js';
import { loadVendors, vendorBadgeHtml, chooseVendor } from '../core/vendorpick.js';

const TABS = [
  ['new', '待处理', 'To review'],
  ['done', '已处理', 'Done'],
  ['statements', '对账单', 'Statements'],
  ['uncat', '待分类', 'Uncategorized'],
  ['file', '📄 账目文件导入', '📄 Import a transactions file'],
];
const SOURCES = {
  manual: ['手选', 'manual'], rule: ['规则', 'rule'], history: ['历史', 'history'],
  receipt: ['票据', 'receipt'], transfer: ['转账', 'transfer'], ai: ['AI', 'AI'], invoice: ['发票', 'invoice'],
  tax: ['所得税预缴', 'estimated tax'],
};
const BIZ = ['sole_prop', 'smllc', 'mmllc'];
const STATES = { posted: ['已入账', 'Posted'], matched: ['已配对', 'Matched'], excluded: ['已排除', 'Excluded'] };
export const PURPOSES = [
  ['', '—', '—'],
  ['date', '日期', 'Date'],
  ['payee', '商家 / 摘要', 'Payee / description'],
  ['amount', '金额（一列，有正有负）', 'Amount (one column, +/−)'],
  ['out', '支出', 'Money out'],
  ['in', '收入', 'Money in'],
  ['memo', '备注', 'Memo'],
  ['category', '类别', 'Category'],
];
const MAP_KEYS = ['date', 'payee', 'amount', 'out', 'in', 'memo', 'category'];
// How a mapped sheet's numeric dates are read: as the file shows (a day above 12), else as the
// book's country writes them; or as the user says.
const DATE_ORDERS = [
  ['auto', '自动（文件看得出就按文件，否则按账本所在国家的习惯）', 'Auto (as the file shows, else as the book’s country writes dates)'],
  ['mdy', '月/日/年', 'Month/day/year'],
  ['dmy', '日/月/年', 'Day/month/year'],
];
const MIMES = {
  csv: 'text/csv',
  txt: 'text/plain',
  pdf: 'application/pdf',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
};
const UNCAT_CODES = ['4999', '6999'];
const HEADER_ROWS = 15;

// Kept while the client runs.
// A statement whose lines do not lead from its opening balance to its closing one.
const balanceOff = () => L('期初余额加上这些交易，和文件里的期末余额对不上：可能漏了交易。',
  'The opening balance plus these transactions does not give the closing balance in the file: transactions may be missing.');

const state = { tab: 'new', account: '' };

const pair = (p, raw) => (p ? L(p[0], p[1]) : String(raw ?? ''));
// The module's amounts are decimal text; cents come from the text itself, never a float.
export const cents = (v) => parseAmount(String(v ?? '')) ?? 0;
const amountHtml = (v) => {
  const c = cents(v);
  return '<span class="' + (c < 0 ? 'bad-text' : 'good-text') + '">' + esc(money(c)) + '</span>';
};
// A refusal in the page's words; a model's own failure text (its service's answer, the key masked)
// follows its message.
const errText = (err) => {
  const msg = err && err.message ? err.message : String(err);
  const why = err && /^err\.ai_/.test(err.key || '') && Array.isArray(err.args) && err.args[0] ? String(err.args[0]) : '';
  return why ? msg + ' (' + why + ')' : msg;
};
const extOf = (name) => {
  const m = /\.([^./\\]+)$/.exec(String(name || ''));
  return m ? m[1].toLowerCase() : '';
};
export const uploadType = (name) => MIMES[extOf(name)] || 'application/octet-stream';

// The file as it is uploaded: typed by its extension, and a Chinese export (GB18030, GBK, Big5)
// turned into UTF-8 text.
const prepareFile = (file) => textUpload(file, uploadType(file.name), S.book?.info?.country);

// After a change the book and the page are read again; the change itself is done, so a failed
// read only says so.
async function reload(redraw) {
  try {
    if (S.book?.info?.id) await loadBook(S.book.info.id);
    await redraw();
  } catch (err) {
    toast(errText(err), true);
  }
}

function moneyName(a) {
  return a ? a.code + ' ' + pk({ zh: a.zh, en: a.en }) : '';
}

// What the page shows, read together: the money accounts and the list of the chosen tab, with
// the numbers waiting in the list's scope (one account, or all) and on every account.
async function pageData() {
  // The list holds the latest 1,000 lines: the review tab asks for the waiting ones, or
  // older lines still waiting behind 1,000 newer ones done could never be reached.
  const status = state.tab === 'done' ? '' : 'new';
  const [accts, first] = await Promise.all([
    rec.calc('bank_accounts'),
    rec.calc('bank_list', { status, account: state.account }),
    loadVendors(),
  ]);
  const active = accts.accounts || [];
  let list = first;
  // A filter on an account that has no card any more (deactivated, deleted, another book) could
  // not be cleared by pressing its card: it goes.
  if (state.account && !active.some((a) => a.id === state.account)) {
    state.account = '';
    list = await rec.calc('bank_list', { status, account: '' });
  }
  return {
    active,
    inactive: accts.inactive || [],
    prompt: accts.prompt || '',
    txns: list.txns || [],
    pending: Number(list.counts?.new) || 0,
    allPending: active.reduce((n, a) => n + (Number(a.pending) || 0), 0),
    scoped: state.account ? active.find((a) => a.id === state.account) || null : null,
  };
}

// The review tab's label: its number waiting, of all when the list is filtered to one account.
function reviewTabLabel(t, d) {
  const n = d.scoped && d.allPending > d.pending ? L('{0} / 共 {1}', '{0} of {1}', count(d.pending), count(d.allPending)) : count(d.pending);
  return L(t[1], t[2]) + ' (' + n + ')';
}

async function bankPage(_arg, redraw) {
  const view = $('#view');
  const d = await pageData();
  const { active, inactive } = d;
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('金融账目导入', 'Transactions import')) + '</h2><span class="spacer"></span>' +
    '<button type="button" class="btn primary imp">' + esc(L('导入账目', 'Import transactions')) + '</button>' +
    '<button type="button" class="btn addacct">' + esc(L('新账户', 'New account')) + '</button>' +
    '<button type="button" class="btn manage">' + esc(L('管理账户', 'Manage accounts') +
      (inactive.length ? ' (' + inactive.length + ')' : '')) + '</button></div>' +
    '<div class="bookgrid bankcards">' + active.map((a) => cardHtml(a)).join('') + '</div>' +
    '<div class="tabs banktabs" role="tablist">' + TABS.map((t) => {
      const label = t[0] === 'new' ? reviewTabLabel(t, d) : L(t[1], t[2]);
      return '<button type="button" role="tab" data-tab="' + t[0] + '"' +
        (t[0] === state.tab ? ' class="on" aria-selected="true"' : ' aria-selected="false"') + '>' + esc(label) + '</button>';
    }).join('') + '</div><div class="bankbody"></div>';

  // The cards are drawn again in place when the review list changes: pressed through their box.
  view.querySelector('.bankcards').addEventListener('click', (e) => {
    const b = e.target.closest('.acard');
    if (!b) return;
    state.account = state.account === b.dataset.id ? '' : b.dataset.id;
    redraw();
  });
  for (const b of view.querySelectorAll('.banktabs button')) {
    b.addEventListener('click', () => {
      state.tab = b.dataset.tab;
      redraw();
    });
  }
  view.querySelector('.imp').addEventListener('click', () => importDialog(active, d.prompt, redraw));
  view.querySelector('.addacct').addEventListener('click', () => newAccountDialog(redraw));
  view.querySelector('.manage').addEventListener('click', () => manageDialog(active, inactive, redraw));

  const body = view.querySelector('.bankbody');
  switch (state.tab) {
    case 'done': return drawDone(body, d.txns.filter((t) => t.status !== 'new'), redraw);
    case 'statements': return drawStatements(body, active, inactive, redraw);
    case 'uncat': return drawUncat(body, redraw);
    case 'file': return journalTab(body, redraw);
    default: return drawNew(body, d, redraw);
  }
}

function cardHtml(a) {
  let sub;
  if (Number(a.pending)) sub = a.pending + ' ' + L('笔待处理', 'to review');
  else if (a.last_statement) sub = L('对账到', 'through') + ' ' + a.last_statement;
  else sub = L('还没导入', 'no imports yet');
  const on = state.account === a.id;
  return '<button type="button" class="card bookcard acard' + (on ? ' on' : '') + '" aria-pressed="' + on + '" data-id="' +
    esc(a.id) + '"><b>' + esc(moneyName(a)) + '</b><span class="num">' + amountHtml(a.balance) + '</span>' +
    '<span class="small muted">' + esc(sub) + '</span></button>';
}

// ---- review --------------------------------------------------------------------------------

// The account of the other half of a transfer between two own accounts, as the row names it.
function pairAcct(id) {
  const a = acctById(id);
  return a ? acctLabel(a) : id;
}

function suggestionHtml(t) {
  const p = t.pair || null;
  if (t.match) {
    return '<span class="badge good">✔ ' + esc(L('已在账上', 'Already in books')) + '</span> <span class="small">' +
      esc(t.match.date || '') + ' ' + esc(t.match.payee || memoText(t.match.memo)) + '</span>' +
      (p && p.repoint ? '<div class="small pairnote">' + esc(L('配对时把这笔转账的另一边从 {0} 改为本账户', 'Matching moves the other side of this transfer from {0} to this account', pairAcct(p.booked))) + '</div>' : '');
  }
  // The other half of this transfer is in the books on another account: said here, never posted twice.
  if (p && p.booked) {
    return '<div class="small warn-text pairnote">' + esc(L('这笔转账的另一半已在账上，记到了 {0}；请先核对那笔分录', 'The other half of this transfer is already in the books, booked to {0}: check that entry first', pairAcct(p.booked))) + '</div>';
  }
  if (Array.isArray(t.lines) && t.lines.length) {
    return '<span class="small">' + esc(t.lines.length + ' ' + L('行（Square 汇总）', 'prepared lines (Square)')) + '</span>';
  }
  let out = categoryHtml(t);
  if (t.sug_source) out += ' <span class="badge src">' + esc(pair(SOURCES[t.sug_source], t.sug_source)) + '</span>';
  if (p) out += '<div class="small muted pairnote">' + esc(L('与 {0} 的一笔转账配对', 'Pairs with a transfer line of {0}', pairAcct(p.account))) + '</div>';
  if (t.receipt) {
    out += '<div class="small rcptnote">' + esc(L('有票据：', 'Receipt: ') + (t.receipt.vendor || t.receipt.filename || '') +
      ' ' + money(cents(t.receipt.total))) + '</div>';
  }
  // A customer's money for an open invoice: posting it pays the invoice, not a second sale.
  if (t.invoice) {
    out += '<div class="small invnote">' + esc(L('付发票 #{0}（{1}，未付 {2}）', 'Pays invoice #{0} ({1}, {2} owed)',
      t.invoice.number, t.invoice.customer, money(cents(t.invoice.balance)))) + '</div>';
  }
  return out;
}

// Money in on a business book may pay one of its open invoices.
const mayPayInvoice = (t) => BIZ.includes(S.book?.info?.type) && !t.match && !(Array.isArray(t.lines) && t.lines.length) &&
  cents(t.amount) > 0;

function buttonsHtml(t) {
  let main;
  if (t.match) main = '<button type="button" class="btn sm primary match">' + esc(L('配对', 'Match')) + '</button>';
  else if (!(Array.isArray(t.lines) && t.lines.length) && t.receipt) main = '<button type="button" class="btn sm primary post">' + esc(L('入账 + 票据', 'Post + receipt')) + '</button>';
  else main = '<button type="button" class="btn sm primary post">' + esc(t.invoice ? L('收款', 'Pay invoice') : L('入账', 'Post')) + '</button>';
  return main + (mayPayInvoice(t) ? ' <button type="button" class="btn sm payinv">' + esc(L('付哪张发票…', 'Apply to invoice…')) + '</button>' : '') +
    ' <button type="button" class="btn sm excl">' + esc(L('排除', 'Exclude')) + '</button>';
}

function describeHtml(t) {
  const acct = acctById(t.account);
  let out = '<b>' + esc(t.payee || '') + '</b>';
  if (t.description && t.description !== t.payee) out += ' <span class="desc">' + esc(t.description) + '</span>';
  out += vendorBadgeHtml(t);
  out += '<div class="small muted">' + esc(acct ? acctLabel(acct) : '');
  if (cents(t.fee)) out += ' · ' + esc(L('手续费', 'fee') + ' ' + money(cents(t.fee)));
  out += '</div>';
  // The same day and amount already came in from another statement: posted only when the user says so.
  if (t.possible_duplicate) {
    out += '<div class="small warn-text possdup"><span class="badge">' + esc(L('可能重复', 'Possible duplicate')) + '</span> ' +
      esc(L('另一份对账单里同一天、同样金额的交易已经入账；“全部按建议处理”会跳过它，确认不是重复再单独入账。',
        'A transaction of the same day and amount from another statement is already in the books; “Accept all suggestions” skips it: post it on its own once you are sure it is not the same one.')) + '</div>';
  }
  return out;
}

async function act(btn, name, body, redraw) {
  btn.disabled = true;
  let res;
  try {
    res = await rec.act(name, body);
  } catch (err) {
    toast(errText(err), true);
    btn.disabled = false;
    return null;
  }
  await reload(redraw);
  return res;
}

const DONE_WORDS = { bank_post: STATES.posted, bank_exclude: STATES.excluded, bank_match: STATES.matched };

function nextRow(i, words) {
  const rows = [...document.querySelectorAll('#view table.review tbody tr[data-i]')];
  const tr = rows.find((r) => Number(r.dataset.i) === i) || rows[rows.length - 1];
  const to = tr?.querySelector('input:not([type=hidden]), select:not([hidden]), button:not(:disabled)');
  if (to) {
    to.dataset.quietFocus = '1';
    to.focus();
    delete to.dataset.quietFocus;
  }
  if (words) announce(L(words[0], words[1]));
}

// The category lists of the review rows: one shared list per money account (a row never offers
// its own account). A row shows its chosen category on a button; pressed, the button gives way to
// a list of that category, made into the search box over the shared list. A real list on each of
// a thousand rows (even a hidden one) is slow to draw and to lay out.
const catList = (account) => 'bankcat:' + account;

function shareCategories(txns) {
  for (const account of new Set(txns.map((t) => t.account))) {
    shareList(catList(account), () => acctOptions((a) => a.id !== account, ''));
  }
}

function categoryHtml(t) {
  const chosen = acctById(t.sug_category);
  const offered = chosen && chosen.active !== false && chosen.id !== t.account;
  const shown = offered ? acctLabel(chosen) : '— ' + T('choose') + ' —';
  return '<button type="button" class="catpick" data-value="' + esc(offered ? chosen.id : '') + '" aria-haspopup="listbox" aria-label="' +
    esc(L('类别', 'Category') + ': ' + shown) + '">' + esc(shown) + '</button>';
}

// The category a row is to be posted to: its list's choice once opened, else the one its button
// shows. Null for a row without a category to choose (a match, prepared lines).
function rowCategory(tr) {
  const sel = tr.querySelector('select.cat');
  if (sel) return sel.value;
  const pick = tr.querySelector('.catpick');
  return pick ? pick.dataset.value || '' : null;
}

// Opens a row's category: its button gives way to its list, made the search box over the shared
// list, which takes the focus (its rows shown unless `quiet`). Returns the list.
function openCategory(tr, t, quiet) {
  const pick = tr.querySelector('.catpick');
  if (!pick) return tr.querySelector('select.cat');
  const sel = document.createElement('select');
  sel.className = 'cat';
  sel.dataset.list = catList(t.account);
  sel.setAttribute('aria-label', L('类别', 'Category'));
  sel.add(new Option('— ' + T('choose') + ' —', ''));
  if (pick.dataset.value) sel.add(new Option(pick.textContent, pick.dataset.value, true, true));
  pick.replaceWith(sel);
  openList(sel, quiet);
  return sel;
}

// A row of the review list: its cells, each made by its own helper, and the row's number in the
// list (data-i) beside its transaction (data-id). The row's controls are answered at the table.
function reviewRowHtml(t, i) {
  return '<tr data-i="' + i + '" data-id="' + esc(t.id) + '"><td class="date">' + esc(t.date) + '</td><td class="txt">' + describeHtml(t) +
    '</td><td class="num">' + amountHtml(t.amount) + '</td><td class="sug">' + suggestionHtml(t) + '</td><td class="nowrap">' +
    buttonsHtml(t) + '</td></tr>';
}

const count = (n) => Number(n || 0).toLocaleString(locale());

// The line over the review list: which account it is filtered to and what waits there and on
// every account, and whether the list holds only the latest of them (it holds at most 1,000).
function scopeHtml(d) {
  const shown = d.txns.length;
  const capped = shown < d.pending;
  let text;
  if (d.scoped) {
    text = capped
      ? L('只显示 {0} 的交易：共 {2} 笔待处理，这里列出最近的 {1} 笔；所有账户共 {3} 笔待处理。',
        'Showing {0} only: the latest {1} of its {2} waiting; {3} waiting on all accounts.',
        moneyName(d.scoped), count(shown), count(d.pending), count(d.allPending))
      : L('只显示 {0} 的交易：{1} 笔，所有账户共 {2} 笔待处理。', 'Showing {0} only: {1} of the {2} waiting on all accounts.',
        moneyName(d.scoped), count(d.pending), count(d.allPending));
  } else if (capped) {
    text = L('共 {1} 笔待处理，这里列出最近的 {0} 笔。', 'Showing the latest {0} of the {1} waiting.', count(shown), count(d.pending));
  } else {
    return '';
  }
  return '<p class="tip small scopebar" role="status">' + esc(text) + (d.scoped
    ? ' <button type="button" class="linkbtn allaccts">' + esc(L('显示所有账户', 'Show all accounts')) + '</button>' : '') + '</p>';
}

// "Accept all" says what it takes: every waiting row of the list's scope, also those past the
// list's latest rows.
function bulkLabel(d) {
  if (d.scoped) return L('全部按建议处理（{1} 的 {0} 笔）', 'Accept all {0} of {1}', count(d.pending), moneyName(d.scoped));
  if (d.txns.length < d.pending) return L('全部按建议处理（共 {0} 笔）', 'Accept all suggestions ({0})', count(d.pending));
  return L('全部按建议处理', 'Accept all suggestions');
}

// Why "Accept all" passed rows over, from the reply's counts; empty when it gave none.
function skippedWhy(r) {
  const why = [
    [Number(r.skipped_no_category) || 0, '{0} 笔没有分类（选一个分类，或勾选上面的「没有分类的先记到未分类」）',
      '{0} without a category (choose one, or tick “Post unclassified ones to Uncategorized” above)'],
    [Number(r.possible_duplicates) || 0, '{0} 笔可能重复，请逐笔确认', '{0} possible duplicates: check each one'],
    [Number(r.skipped_transfers) || 0, '{0} 笔可能是两个账户之间的转账，请逐笔确认另一边', '{0} possible transfers between two accounts: check the other side of each'],
  ].filter(([n]) => n > 0);
  if (!why.length) return '';
  const fill = (t, n) => t.replace('{0}', String(n));
  return L('：' + why.map(([n, zh]) => fill(zh, n)).join('；'), ': ' + why.map(([n, , en]) => fill(en, n)).join('; '));
}

// The review tab. After a row's action or "Accept all" the page is brought up to date in place:
// the cards, the counts and the rows that went or changed; the rows that stay are left as drawn.
function drawNew(body, d, redraw) {
  shareCategories(d.txns);
  if (!d.txns.length) {
    body.innerHTML = scopeHtml(d) + '<p class="muted empty">' + esc(L('没有待处理的交易。用「导入账目」把对账单导进来。',
      'Nothing to review. Use “Import transactions” to bring in a statement.')) + '</p>';
    bindScope(body, redraw);
    return;
  }
  body.innerHTML = '<div class="scopeline">' + scopeHtml(d) + '</div><div class="row bulkbar"><button type="button" class="btn bulk">' + esc(bulkLabel(d)) +
    '</button><label class="check"><input type="checkbox" class="bulkuncat"> ' +
    esc(L('没有分类的先记到「未分类」，以后再分', 'Post unclassified ones to “Uncategorized” and sort later')) + '</label>' +
    '<label class="check"><input type="checkbox" class="remember" checked> ' + esc(L('记住我选的分类', 'Remember the categories I pick')) +
    '</label><span class="busy small" role="status" hidden></span></div><div class="hscroll"><table class="list review"><thead><tr><th>' +
    esc(L('日期', 'Date')) + '</th><th>' + esc(L('摘要', 'Description')) + '</th><th class="num">' + esc(L('金额', 'Amount')) + '</th><th>' +
    esc(L('建议', 'Suggestion')) + '</th><th></th></tr></thead></table></div>';
  bindScope(body, redraw);
  const remember = body.querySelector('.remember');
  const bulk = body.querySelector('.bulk');
  const busy = body.querySelector('.bulkbar .busy');
  const table = body.querySelector('table.review');
  const anchor = table.closest('.hscroll');
  // The list as shown: rows[i] is the transaction of the row numbered i.
  let rows = d.txns;
  let now = d;
  // The rows are drawn a stretch at a time as the end of the list comes into view, each stretch a
  // body of its own, which the style sheet lays out and paints apart from the others: a new
  // stretch costs the same at the end of a long list as at its start. A stretch holds as many rows
  // as the computer draws in about 25 ms, so scrolling never waits on a long drawing.
  const append = (from, to) => table.insertAdjacentHTML('beforeend',
    '<tbody>' + rows.slice(from, to).map((t, k) => reviewRowHtml(t, from + k)).join('') + '</tbody>');
  const PACE = { first: 40, step: 40, budget: 25 };
  let stop = drawInStretches(anchor, rows.length, append, PACE);

  // Reads the page's data again and shows what changed: the cards and counts, the rows gone, the
  // rows changed; the list goes on after the rows still drawn. A list that no longer starts with
  // the rows drawn (changed elsewhere) is drawn afresh.
  async function refresh() {
    let next;
    try {
      [next] = await Promise.all([pageData(), S.book?.info?.id ? loadBook(S.book.info.id) : null]);
    } catch (err) {
      toast(errText(err), true);
      return;
    }
    const view = body.closest('#view');
    if (!view || !body.isConnected) return;
    for (const n of view.querySelectorAll('.bulkres')) n.remove();
    view.querySelector('.bankcards').innerHTML = next.active.map((a) => cardHtml(a)).join('');
    const tab = view.querySelector('.banktabs [data-tab=new]');
    if (tab) tab.textContent = reviewTabLabel(TABS[0], next);
    if (!next.txns.length) {
      stop();
      drawNew(body, next, redraw);
      return;
    }
    shareCategories(next.txns);
    body.querySelector('.scopeline').innerHTML = scopeHtml(next);
    bindScope(body, redraw);
    bulk.textContent = bulkLabel(next);
    const at = new Map(next.txns.map((t, i) => [t.id, i]));
    const old = rows;
    let kept = 0;
    let inOrder = true;
    for (const tr of table.querySelectorAll('tbody > tr')) {
      const i = at.get(tr.dataset.id);
      if (i === undefined) {
        tr.remove();
        continue;
      }
      inOrder = inOrder && i === kept;
      kept++;
      const t = next.txns[i];
      if (JSON.stringify(t) !== JSON.stringify(old[Number(tr.dataset.i)])) {
        tr.insertAdjacentHTML('afterend', reviewRowHtml(t, i));
        tr.remove();
      } else {
        tr.dataset.i = String(i);
      }
    }
    stop();
    rows = next.txns;
    now = next;
    for (const b of [...table.tBodies]) if (!inOrder || !b.rows.length) b.remove();
    if (!inOrder) kept = 0;
    stop = drawInStretches(anchor, rows.length, append, { ...PACE, drawn: kept });
  }

  // A row's action; done, the row goes and the focus goes on to the row that takes its place.
  async function rowAct(btn, name, req) {
    const i = Number(btn.closest('tr').dataset.i);
    btn.disabled = true;
    try {
      await rec.act(name, req);
    } catch (err) {
      toast(errText(err), true);
      btn.disabled = false;
      return;
    }
    await refresh();
    nextRow(i, DONE_WORDS[name]);
  }

  table.addEventListener('change', async (e) => {
    const sel = e.target.closest('select.cat');
    if (!sel) return;
    const tr = sel.closest('tr');
    const t = rows[Number(tr.dataset.i)];
    try {
      await rec.act('bank_update', { id: t.id, category: sel.value, payee: '', class: '' });
      // The row as the list now reads it, so that it is not drawn again for this change.
      rows[Number(tr.dataset.i)] = { ...t, sug_category: sel.value, sug_source: sel.value ? 'manual' : '' };
      const badge = tr.querySelector('.badge.src');
      if (badge && sel.value) badge.textContent = pair(SOURCES.manual);
    } catch (err) {
      toast(errText(err), true);
    }
  });
  table.addEventListener('click', (e) => {
    const btn = e.target.closest('button');
    const tr = btn?.closest('tr[data-i]');
    if (!tr || btn.disabled) return;
    const t = rows[Number(tr.dataset.i)];
    const category = rowCategory(tr);
    if (btn.classList.contains('catpick')) {
      openCategory(tr, t, false);
    } else if (btn.classList.contains('vendorbtn')) {
      chooseVendor(t, rows, refresh);
    } else if (btn.classList.contains('match')) {
      rowAct(btn, 'bank_match', { id: t.id, entry: '' });
    } else if (btn.classList.contains('post')) {
      // Posting needs a category: said at the list, opened, before anything is sent.
      if (category === '') {
        fieldError(openCategory(tr, t, true), L('请先选择类别再入账（或勾选上面的「未分类」用全部按建议处理）', 'Choose a category before posting (or post it as uncategorized with “Accept all suggestions”)'));
        return;
      }
      rowAct(btn, 'bank_post', {
        id: t.id, category: category ?? '', class: '', remember: remember.checked,
        link_receipt: category !== null && Boolean(t.receipt), uncategorized: false,
      });
    } else if (btn.classList.contains('excl')) {
      rowAct(btn, 'bank_exclude', { id: t.id });
    } else if (btn.classList.contains('payinv')) {
      applyToInvoice(t, refresh);
    }
  });

  // A key on a row's category button opens the list: the arrows with its rows shown, a letter or
  // digit as the start of a search (the key goes on into the search box).
  table.addEventListener('keydown', (e) => {
    if (!e.target.classList?.contains('catpick') || e.ctrlKey || e.metaKey || e.altKey) return;
    const arrow = e.key === 'ArrowDown' || e.key === 'ArrowUp';
    if (!arrow && !/^[\p{L}\p{N}]$/u.test(e.key)) return;
    if (arrow) e.preventDefault();
    const tr = e.target.closest('tr');
    openCategory(tr, rows[Number(tr.dataset.i)], !arrow);
  });

  // Every waiting row of the scope, drawn or not: the rows' own ids when the list holds them all,
  // else every waiting row of the account (or of all accounts) on the server.
  bulk.addEventListener('click', async () => {
    const all = rows.length < now.pending;
    const uncategorized = body.querySelector('.bulkuncat').checked;
    const req = all ? { ids: [], uncategorized, all: true, account: state.account } : { ids: rows.map((t) => t.id), uncategorized };
    busy.textContent = L('正在处理 {0} 笔……', 'Handling {0} transactions…', count(all ? now.pending : rows.length));
    busy.hidden = false;
    bulk.disabled = true;
    let r;
    try {
      r = await rec.act('bank_bulk', req);
      await refresh();
    } catch (err) {
      toast(errText(err), true);
      return;
    } finally {
      busy.hidden = true;
      bulk.disabled = false;
    }
    const note = document.createElement('p');
    note.className = 'tip bulkres';
    note.setAttribute('role', 'status');
    note.textContent = L('配对 {0}，入账 {1}，未分类 {2}，跳过 {3}', 'Matched {0}, posted {1}, uncategorized {2}, skipped {3}',
      r.matched ?? 0, r.posted ?? 0, r.uncategorized ?? 0, r.skipped ?? 0) + (Number(r.skipped) ? skippedWhy(r) : '');
    $('#view')?.querySelector('.banktabs')?.before(note);
    if (Array.isArray(r.errors) && r.errors.length) toast(r.errors.join('；'), true);
  });
}

// The review list's choice of the open invoice a deposit pays: the one suggested, else the one of
// the deposit's whole amount (its fee included), else the oldest.
async function applyToInvoice(t, refresh) {
  let aging;
  try {
    aging = await rec.calc('invoice_aging');
  } catch (err) {
    toast(errText(err), true);
    return;
  }
  const open = (aging?.invoices || []).filter((i) => i.status === 'sent' && Number(i.balance) > 0)
    .sort((a, b) => String(a.date).localeCompare(String(b.date)));
  if (!open.length) {
    toast(L('没有未付清的发票', 'No open invoices'), true);
    return;
  }
  const whole = cents(t.amount) - cents(t.fee);
  const pick = t.invoice?.id || (open.find((i) => Math.round(Number(i.balance) * 100) === whole) || open[0]).id;
  const options = open.map((i) => {
    const text = '#' + i.number + ' · ' + i.customer_name + ' · ' + i.date + ' · ' + money(Math.round(Number(i.balance) * 100));
    return [i.id, text, text];
  });
  formModal(L('这笔钱付哪张发票？', 'Which invoice does this money pay?'),
    [{ k: 'invoice', type: 'select', label: ['发票', 'Invoice'], options, wide: true }], { invoice: pick }, async (o) => {
      await rec.act('bank_invoice', { id: t.id, invoice: o.invoice });
      await refresh();
    });
}

function bindScope(body, redraw) {
  body.querySelector('.allaccts')?.addEventListener('click', () => {
    state.account = '';
    redraw();
  });
}

// ---- done ----------------------------------------------------------------------------------

function drawDone(body, txns, redraw) {
  if (!txns.length) {
    body.innerHTML = '<p class="muted empty">' + esc(L('还没有处理过的交易。', 'No handled transactions yet.')) + '</p>';
    return;
  }
  body.innerHTML = '<div class="hscroll"><table class="list done"><thead><tr><th>' + esc(L('日期', 'Date')) + '</th><th>' + esc(L('摘要', 'Description')) +
    '</th><th class="num">' + esc(L('金额', 'Amount')) + '</th><th>' + esc(L('状态', 'State')) + '</th><th></th></tr></thead><tbody>' +
    txns.map((t, i) => '<tr data-i="' + i + '"><td class="date">' + esc(t.date) + '</td><td class="txt">' +
      esc([t.payee, t.description].filter(Boolean).filter((v, k, all) => all.indexOf(v) === k).join(' · ')) + '</td><td class="num">' +
      amountHtml(t.amount) + '</td><td><span class="badge">' + esc(pair(STATES[t.status], t.status)) + '</span>' +
      (t.entry ? ' <a href="' + esc(entryHref(t.entry, t.date)) + '">' + esc(L('查看分录', 'Open entry')) + '</a>' : '') +
      '</td><td><button type="button" class="btn sm undo">' + esc(L('撤销', 'Undo')) + '</button></td></tr>').join('') + '</tbody></table></div>';
  for (const tr of body.querySelectorAll('table.done tbody tr')) {
    const t = txns[Number(tr.dataset.i)];
    tr.querySelector('.undo').addEventListener('click', (e) => {
      if (!window.confirm(L('撤销？已入账的会删除生成的分录。', 'Undo? Posted ones have their entry deleted.'))) return;
      act(e.currentTarget, 'bank_undo', { id: t.id }, redraw);
    });
  }
}

// ---- statements ----------------------------------------------------------------------------

function stateText(st, r) {
  if (r.reconciled) return '✔';
  if (st.closing === null || st.closing === undefined || st.closing === '') return L('文件里没有余额', 'no balance in file');
  if (Number(r.pending)) return r.pending + ' ' + L('笔待处理', 'to review');
  // Removing the second booking takes it out of the books and of the outstanding items alike, so
  // the difference left is the one shown now.
  if (Array.isArray(r.outstanding) && r.outstanding.some((x) => x.doubles)) {
    return L('可能重复', 'Possible duplicate') + (cents(r.difference)
      ? ' · ' + L('删掉重复的以后还差 {0}', 'off by {0} once it is removed', money(cents(r.difference))) : '');
  }
  return L('差', 'off by') + ' ' + money(cents(r.difference));
}

// The entries in the books by the statement's end that no statement line has cleared yet (a check
// not yet cashed, a deposit in transit): the statement balance with them is the book balance.
function outstandingHtml(st, r) {
  const items = Array.isArray(r.outstanding) ? r.outstanding : [];
  if (!items.length) return '';
  const sum = L('对账单 {0} + 未达账项 {1} = {2}（账上 {3}）', 'Statement {0} + outstanding {1} = {2} (books {3})',
    money(cents(st.closing)), money(cents(r.outstanding_total)), money(cents(st.closing) + cents(r.outstanding_total)), money(cents(r.book_balance)));
  return '<tr class="outst"><td colspan="7"><p class="small">' + esc(L('账上已记、银行还没入账的（未达账项）：', 'In the books but not yet on a statement (outstanding):')) +
    '</p><ul class="small outlist">' + items.map((x) => '<li' + (x.doubles ? ' class="doubles"' : '') + '><span class="date">' + esc(x.date) + '</span> ' + esc([x.payee, x.memo].filter(Boolean).join(' · ')) +
      ' <span class="num">' + amountHtml(x.amount) + '</span>' +
      (x.doubles ? ' <span class="badge">' + esc(L('可能重复', 'Possible duplicate')) + '</span>' : '') + '</li>').join('') + '</ul><p class="small outsum">' + esc(sum) + '</p></td></tr>';
}

async function drawStatements(body, active, inactive, redraw) {
  const accounts = [...active, ...inactive];
  const list = await rec.calc('bank_statements');
  const rows = Array.isArray(list) ? list : [];
  const name = (id) => moneyName(accounts.find((a) => a.id === id)) || acctLabel(acctById(id));
  // The opening balance is set under "Manage accounts": the tip leads there.
  const note = '<p class="tip small stmtnote">' + esc(L('对不上时常见的原因：没有记期初余额、还有交易待处理、有的交易记了两次。删除对账单只会删除其中还没处理的交易。',
    'Usual causes of a difference: a missing opening balance, transactions still to review, or something recorded twice. Deleting a statement removes only its unhandled transactions.')) +
    ' <button type="button" class="linkbtn setopen">' + esc(L('在「管理账户」里设期初余额', 'Set an opening balance under “Manage accounts”')) + '</button></p>';
  const bindNote = () => body.querySelector('.setopen').addEventListener('click', () => manageDialog(active, inactive, redraw));
  if (!rows.length) {
    body.innerHTML = '<p class="muted empty">' + esc(L('还没有导入对账单。', 'No statements imported yet.')) + '</p>' + note;
    bindNote();
    return;
  }
  body.innerHTML = '<div class="hscroll"><table class="list stmts"><thead><tr><th>' + esc(L('账户', 'Account')) + '</th><th>' + esc(L('期间', 'Period')) +
    '</th><th>' + esc(L('文件', 'File')) + '</th><th class="num">' + esc(L('对账单余额', 'Statement balance')) + '</th><th class="num">' +
    esc(L('账上余额', 'Book balance')) + '</th><th>' + esc(L('状态', 'State')) + '</th><th></th></tr></thead><tbody>' +
    rows.map((x, i) => {
      const st = x.statement || {};
      const r = x.reconcile || {};
      const closing = st.closing === null || st.closing === undefined || st.closing === '' ? '—' : money(cents(st.closing));
      return '<tr data-i="' + i + '"><td>' + esc(name(st.account)) + '</td><td class="date">' + esc((st.start || '') + ' – ' + (st.end || '')) +
        '</td><td class="txt">' + esc(st.filename || '') + ' <span class="small muted">' +
        esc(L('新 {0}，以前导入过 {1}', 'new {0}, imported before {1}', st.count ?? 0, st.duplicates ?? 0)) + '</span></td><td class="num">' +
        esc(closing) + '</td><td class="num">' + esc(money(cents(r.book_balance))) + '</td><td class="' + (r.reconciled ? 'good-text' : '') +
        '">' + esc(stateText(st, r)) + (!r.reconciled && cents(r.difference) && inChart(st.account)
          ? '<div><button type="button" class="linkbtn small opening">' + esc(L('期初余额…', 'Opening balance…')) + '</button></div>' : '') +
        '</td><td><button type="button" class="btn sm danger del">' + esc(L('删除', 'Delete')) +
        '</button></td></tr>' + outstandingHtml(st, r);
    }).join('') + '</tbody></table></div>' + note;
  bindNote();
  for (const tr of body.querySelectorAll('table.stmts tbody tr[data-i]')) {
    const st = rows[Number(tr.dataset.i)].statement || {};
    tr.querySelector('.opening')?.addEventListener('click', () => openingDialog(acctById(st.account), redraw));
    tr.querySelector('.del').addEventListener('click', async (e) => {
      if (!window.confirm(L('删除这份对账单？', 'Delete this statement?'))) return;
      const r = await act(e.currentTarget, 'statement_delete', { id: st.id }, redraw);
      if (r) toast(L('已删除，去掉了 {0} 笔未处理的交易', 'Deleted; {0} unhandled transactions removed', r.removed ?? 0));
    });
  }
}

// ---- uncategorized -------------------------------------------------------------------------

async function drawUncat(body, redraw) {
  const list = await rec.calc('bank_uncategorized');
  const rows = Array.isArray(list) ? list : [];
  if (!rows.length) {
    body.innerHTML = '<p class="muted empty">' + esc(L('没有未分类的账目。', 'Nothing is uncategorized.')) + '</p>';
    return;
  }
  const options = (income, chosen) => acctOptions((a) => a.type === (income ? 'income' : 'expense') && !UNCAT_CODES.includes(a.code), chosen);
  body.innerHTML = '<div class="row"><label class="check"><input type="checkbox" class="uremember" checked> ' +
    esc(L('记住：以后同一收款人自动用这个分类', 'Remember for this payee')) + '</label></div>' +
    '<div class="hscroll"><table class="list uncat"><thead><tr><th>' + esc(L('日期', 'Date')) + '</th><th>' + esc(L('摘要', 'Description')) + '</th><th class="num">' +
    esc(L('金额', 'Amount')) + '</th><th>' + esc(L('类别', 'Category')) + '</th><th></th></tr></thead><tbody>' +
    rows.map((x, i) => {
      const c = cents(x.amount);
      const signed = x.income ? Math.abs(c) : -Math.abs(c);
      return '<tr data-i="' + i + '"><td class="date">' + esc(x.date) + '</td><td class="txt"><b>' + esc(x.payee || '') + '</b> ' +
        esc(x.memo || '') + '</td><td class="num"><span class="' + (signed < 0 ? 'bad-text' : 'good-text') + '">' + esc(money(signed)) +
        '</span></td><td><label class="fld"><span class="sr">' + esc(L('类别', 'Category')) + '</span><select class="ucat">' +
        options(x.income, x.suggest || '') + '</select></label></td><td><button type="button" class="btn sm primary recat">' +
        esc(L('分类', 'Categorize')) + '</button></td></tr>';
    }).join('') + '</tbody></table></div>';
  for (const tr of body.querySelectorAll('table.uncat tbody tr')) {
    const x = rows[Number(tr.dataset.i)];
    tr.querySelector('.recat').addEventListener('click', (e) => {
      const account = tr.querySelector('select.ucat').value;
      if (!account) {
        toast(L('请先选分类', 'Pick a category first'), true);
        return;
      }
      act(e.currentTarget, 'bank_reclassify', { entry: x.entry, account, remember: body.querySelector('.uremember').checked }, redraw);
    });
  }
}

// ---- money accounts ------------------------------------------------------------------------

// The account a Chinese wallet uses, as the server picks it: 1020 Alipay or 1030 WeChat Pay in the
// household chart; in the business chart 1012 for Alipay, and for WeChat Pay the account of its
// own added before under its own name (none before the first): 微信支付 / WeChat Pay, or both at once
// as earlier releases named it.
const isWeChat = (a) => (a.zh === '微信支付' && a.en === 'WeChat Pay') || (a.zh === '微信支付 WeChat Pay' && a.en === a.zh);
function walletAccount(kind) {
  const codes = kind === 'alipay' ? ['1020', '1012'] : ['1030'];
  for (const c of codes) {
    const a = (S.accounts || []).find((x) => x.code === c && x.type === 'asset');
    if (a) return a;
  }
  if (kind !== 'wechat') return null;
  return (S.accounts || []).find((x) => x.type === 'asset' && isWeChat(x)) || null;
}

function newAccountDialog(redraw) {
  const cn = S.book?.info?.country === 'CN';
  const body = openModal('<h3>' + esc(L('新账户', 'New account')) + '</h3><form class="stack newacct">' +
    '<label class="fld"><span>' + esc(L('类型', 'Type')) + '</span><select name="kind" data-nosearch>' +
    (cn ? '<option value="alipay">' + esc(L('支付宝', 'Alipay')) + '</option><option value="wechat">' + esc(L('微信支付', 'WeChat Pay')) + '</option>' : '') +
    '<option value="bank">' + esc(L('银行账户', 'Bank account')) + '</option>' +
    '<option value="card">' + esc(L('信用卡', 'Credit card')) + '</option>' +
    '<option value="paypal">PayPal / Square / Stripe</option>' +
    (cn ? '' : '<option value="alipay">' + esc(L('支付宝', 'Alipay')) + '</option><option value="wechat">' + esc(L('微信支付', 'WeChat Pay')) + '</option>') +
    '</select></label><p class="tip small walletnote" hidden></p>' +
    '<label class="fld"><span>' + esc(L('名称', 'Name')) + '</span><input type="text" name="name" required maxlength="60"></label>' +
    '<label class="fld"><span>' + esc(L('卡号或账号后四位', 'Last four digits')) + '</span><input type="text" name="last4" maxlength="4" inputmode="numeric"></label>' +
    '<label class="fld"><span>' + esc(L('期初余额（信用卡填欠款；透支或信用卡有溢缴款时填负数）', 'Opening balance (for a card, the amount owed; below zero for an overdraft or a card in credit)')) + '</span>' +
    '<input type="text" name="opening" inputmode="decimal" placeholder="0.00"></label>' +
    '<label class="fld"><span>' + esc(L('期初日期', 'Opening date')) + '</span><input type="date" name="date" value="' + new Date().getFullYear() + '-01-01"></label>' +
    '<p class="err" hidden></p><div class="actions"><button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  const form = body.querySelector('form');
  // A wallet needs no name of its own: the chart's wallet account is used where the chart has one.
  const kindChanged = () => {
    const f = form.elements;
    const wallet = f.kind.value === 'alipay' || f.kind.value === 'wechat';
    const have = wallet ? walletAccount(f.kind.value) : null;
    const note = form.querySelector('.walletnote');
    note.hidden = !have;
    note.textContent = have ? L('会使用科目表里的 {0}，不再另建账户。', 'The chart’s {0} is used; no second account is made.', acctLabel(have)) : '';
    f.name.required = !wallet;
    f.name.closest('label').hidden = Boolean(have);
    f.last4.closest('label').hidden = wallet;
  };
  form.elements.kind.addEventListener('change', kindChanged);
  kindChanged();
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const f = form.elements;
    const opening = f.opening.value.replace(/[$,]/g, '').trim() || '0';
    let res;
    try {
      res = await withBusy(form, () => rec.act('money_account_add', {
        kind: f.kind.value, name: f.name.value.trim(), last4: f.last4.value.trim(), opening, date: f.date.value,
      }));
    } catch (err) {
      showErr(form, new Error(errText(err)));
      return;
    }
    closeModal();
    if (res?.id) state.account = res.id;
    toast(L('已添加', 'Added'));
    await reload(redraw);
  });
}

function manageDialog(active, inactive, redraw) {
  const row = (a, on) => '<tr data-id="' + esc(a.id) + '"><td>' + esc(a.code) + '</td><td><label class="fld"><span class="sr">' +
    esc(L('名称', 'Name')) + '</span><input type="text" class="nm" maxlength="60" value="' + esc(S.lang === 'en' ? a.en || a.zh : a.zh || a.en) +
    '"></label></td><td class="nowrap"><button type="button" class="btn sm ren">' + esc(L('改名', 'Rename')) + '</button> ' +
    '<button type="button" class="btn sm opening">' + esc(L('期初余额', 'Opening balance')) + '</button> ' +
    (on ? '<button type="button" class="btn sm off">' + esc(L('停用', 'Deactivate')) + '</button>'
      : '<button type="button" class="btn sm on">' + esc(L('恢复', 'Reactivate')) + '</button>') +
    ' <button type="button" class="btn sm danger del">' + esc(L('删除', 'Delete')) + '</button></td></tr>';
  const body = openModal('<h3>' + esc(L('管理账户', 'Manage accounts')) + '</h3>' +
    '<p class="tip small">' + esc(L('余额为零的账户才能停用；用过的账户只能停用，不能删除。', 'An account needs a zero balance to be deactivated; accounts that were used can only be deactivated.')) + '</p>' +
    '<table class="list manage"><tbody>' + active.map((a) => row(a, true)).join('') +
    (inactive.length ? '<tr class="grp"><td colspan="3">' + esc(L('已停用', 'Inactive')) + '</td></tr>' + inactive.map((a) => row(a, false)).join('') : '') +
    '</tbody></table>' + (active.length || inactive.length ? '' : '<p class="muted">' + esc(L('还没有账户。', 'No accounts yet.')) + '</p>'));
  const send = async (btn, payload) => {
    btn.disabled = true;
    try {
      await rec.act('money_account_manage', payload);
    } catch (err) {
      toast(errText(err), true);
      btn.disabled = false;
      return;
    }
    toast(L('已保存', 'Saved'));
    closeModal();
    await reload(redraw);
  };
  for (const tr of body.querySelectorAll('table.manage tr[data-id]')) {
    const id = tr.dataset.id;
    tr.querySelector('.ren').addEventListener('click', (e) => send(e.currentTarget, { id, op: 'rename', name: tr.querySelector('.nm').value.trim() }));
    tr.querySelector('.opening').addEventListener('click', () => openingDialog(acctById(id) || [...active, ...inactive].find((a) => a.id === id), redraw));
    tr.querySelector('.off')?.addEventListener('click', (e) => send(e.currentTarget, { id, op: 'deactivate' }));
    tr.querySelector('.on')?.addEventListener('click', (e) => send(e.currentTarget, { id, op: 'activate' }));
    tr.querySelector('.del').addEventListener('click', (e) => {
      if (!window.confirm(L('删除这个账户？只有从来没用过的账户才能删除。', 'Delete this account? Only accounts that were never used can be deleted.'))) return;
      send(e.currentTarget, { id, op: 'delete' });
    });
  }
}

const inChart = (id) => Boolean(acctById(id));
const bookPath = () => '/api/books/' + encodeURIComponent(S.book.info.id);

// The day before a date, for an opening balance dated before the first statement.
function dayBefore(date) {
  const at = Date.parse(String(date) + 'T12:00:00Z');
  return Number.isFinite(at) ? new Date(at - 86400000).toISOString().slice(0, 10) : '';
}

// The opening balance of a money account already in the chart (the set-up's checking account as
// much as one added here): the one set before, else the opening balance of the account's first
// statement dated the day before it begins. Saving replaces the one set before; 0 takes it out.
async function openingDialog(a, redraw) {
  if (!a) return;
  const card = a.type === 'liability';
  let had = null;
  let first = null;
  try {
    const [page, stmts] = await Promise.all([
      api(bookPath() + '/entries', { query: { account: a.id, source: 'opening', totals: '1', limit: '20' } }),
      rec.calc('bank_statements'),
    ]);
    const mine = (Array.isArray(page?.entries) ? page.entries : []).filter((e) => Array.isArray(e.lines) && e.lines.length === 2);
    had = mine.length ? mine[mine.length - 1] : null;
    first = (Array.isArray(stmts) ? stmts : []).map((x) => x.statement || {}).filter((st) => st.account === a.id && st.start)
      .sort((x, y) => (x.start < y.start ? -1 : x.start > y.start ? 1 : 0))[0] || null;
  } catch (err) {
    toast(errText(err), true);
    return;
  }
  let amount = '';
  let date = '';
  if (had) {
    const l = had.lines.find((x) => x.account === a.id) || {};
    // Entry lines carry cents.
    const c = (Number(l.debit) || 0) - (Number(l.credit) || 0);
    amount = plainAmount(card ? -c : c);
    date = had.date || '';
  } else if (first) {
    const opening = first.opening;
    if (opening !== null && opening !== undefined && opening !== '') amount = plainAmount(cents(opening));
    date = dayBefore(first.start);
  }
  if (!date) date = new Date().getFullYear() + '-01-01';
  const hint = !had && first && amount
    ? L('已按对账单 {0} 的期初余额填好，日期是它开始的前一天。', 'Filled in from the opening balance of the statement {0}, dated the day before it begins.', first.filename || first.start)
    : '';
  const body = openModal('<h3 class="mtitle"></h3><form class="stack openform">' +
    (hint ? '<p class="tip small openhint"></p>' : '') +
    '<label class="fld"><span>' + esc(L('期初余额（信用卡填欠款；透支或信用卡有溢缴款时填负数）', 'Opening balance (for a card, the amount owed; below zero for an overdraft or a card in credit)')) + '</span>' +
    '<input type="text" name="opening" inputmode="decimal" placeholder="0.00"></label>' +
    '<label class="fld"><span>' + esc(L('期初日期', 'Opening date')) + '</span><input type="date" name="date" required></label>' +
    '<p class="small muted">' + esc(L('改了会替换以前记的期初余额；填 0 就删掉它。', 'Saving replaces the opening balance set before; 0 removes it.')) + '</p>' +
    '<p class="err" hidden></p><div class="actions"><button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  body.querySelector('.mtitle').textContent = L('期初余额', 'Opening balance') + ' · ' + moneyName(a);
  if (hint) body.querySelector('.openhint').textContent = hint;
  const form = body.querySelector('form');
  form.elements.opening.value = amount;
  form.elements.date.value = date;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const f = form.elements;
    const typed = f.opening.value.trim();
    if (parseAmount(typed) === null) {
      fieldError(f.opening, T('err.bad_amount'));
      return;
    }
    try {
      await withBusy(form, () => rec.act('money_account_manage', {
        id: a.id, op: 'opening', opening: typed.replace(/[$,\s]/g, '') || '0', date: f.date.value,
      }));
    } catch (err) {
      showErr(form, new Error(errText(err)));
      return;
    }
    closeModal();
    toast(L('已保存', 'Saved'));
    await reload(redraw);
  });
}

// Cents as the plain decimal text an amount field takes ("-1234.50").
function plainAmount(c) {
  const neg = c < 0;
  const v = Math.abs(c);
  return (neg ? '-' : '') + Math.floor(v / 100) + '.' + String(v % 100).padStart(2, '0');
}

// ---- import dialog -------------------------------------------------------------------------

function importDialog(accounts, prompt, redraw) {
  const cn = S.book?.info?.country === 'CN';
  // The account comes first; a book with one money account has it chosen already.
  const chosen = accounts.some((a) => a.id === state.account) ? state.account : accounts.length === 1 ? accounts[0].id : '';
  const body = openModal('<h3>' + esc(L('导入账目', 'Import transactions')) + '</h3><form class="stack bankimp">' +
    '<label class="fld"><span>' + esc(L('这份对账单是哪个账户的', 'Which account is this statement for')) + '</span><select name="account" data-nosearch>' +
    '<option value="">— ' + esc(T('choose')) + ' —</option>' + accounts.map((a) => '<option value="' + esc(a.id) + '"' +
      (a.id === chosen ? ' selected' : '') + '>' + esc(moneyName(a)) + '</option>').join('') + '</select></label>' +
    '<label class="fld"><span>' + esc(L('对账单文件', 'Statement file')) + '</span><input type="file" name="file" accept=".csv,.txt,.xlsx,.ofx,.qfx,.qbo,.pdf"></label>' +
    (cn ? '<p class="tip small">' + esc(L('支付宝：我的 → 账单 → … → 开具交易流水证明，选“用于个人对账”，导出 CSV；微信支付：我 → 服务 → 钱包 → 账单 → 常见问题 → 下载账单。收到的文件直接选在这里。',
      'Alipay: Me → Bills → … → Transaction statement, “for personal reconciliation”, CSV; WeChat Pay: Me → Services → Wallet → Bills → FAQ → Download bills. Choose the file you receive here.')) + '</p>' : '') +
    '<label class="check"><input type="checkbox" name="flip"> ' + esc(L('金额正负反了（导入后存入变成支出时勾选）', 'Signs are reversed (tick if deposits show as spending)')) + '</label>' +
    '<label class="check"><input type="checkbox" name="mine"> ' + esc(L('这是我自己的表格，手动对应各列', 'This is my own sheet; I map the columns myself')) + '</label>' +
    '<details class="pdfsec"><summary>' + esc(L('PDF 对账单', 'PDF statements')) + '</summary><div class="stack">' +
    '<label class="check"><input type="checkbox" name="use_ai"> ' + esc(L('把文件发给「识别设置」里的 AI 读取', 'Send the file to the AI model of the scan settings')) + '</label>' +
    '<p class="small">' + esc(L('也可以不设置 AI：打开 Gemini 网站（gemini.google.com），上传 PDF，贴上下面的提示，再把 Gemini 的回复整段粘贴到最下面的框里。',
      'Or without AI set up: open the Gemini website (gemini.google.com), upload the PDF with the prompt below, then paste Gemini’s whole reply into the last box.')) + '</p>' +
    '<label class="fld"><span>' + esc(L('提示', 'Prompt')) + '</span><textarea class="prompt" rows="4" readonly></textarea></label>' +
    '<div><button type="button" class="btn sm copyp">' + esc(L('复制提示', 'Copy prompt')) + '</button></div>' +
    '<label class="fld"><span>' + esc(L('Gemini 的回复', 'Gemini’s reply')) + '</span><textarea name="ai_text" rows="4" placeholder="{&quot;transactions&quot;: …}"></textarea></label>' +
    '</div></details>' +
    '<p class="err" hidden></p><p class="busy small" role="status" hidden></p>' +
    '<div class="actions"><button type="submit" class="btn primary">' + esc(L('预览', 'Preview')) + '</button></div>' +
    '<div class="impres"></div></form>');
  const form = body.querySelector('form');
  const f = form.elements;
  const result = form.querySelector('.impres');
  const busy = form.querySelector('.busy');
  const errBox = form.querySelector('.err');
  body.querySelector('.prompt').value = prompt;
  body.querySelector('.copyp').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(prompt);
      toast(L('已复制', 'Copied'));
    } catch {
      const box = body.querySelector('.prompt');
      box.focus();
      box.select();
    }
  });

  // Runs one request with the dialog's buttons held and a progress line shown; a model may take
  // up to two minutes over a PDF, and no request here is cut short before the server answers.
  const step = async (text, fn) => {
    errBox.hidden = true;
    busy.textContent = text;
    busy.hidden = false;
    try {
      return await withBusy(form, fn);
    } catch (err) {
      // A file no reader knows may be the user's own sheet: the message says so and the box that
      // maps its columns takes the cursor.
      const own = err?.key === 'err.statement_unreadable' && !f.mine.checked;
      showErr(form, new Error(errText(err) + (own ? L('。如果这是你自己整理的表格，请勾选「这是我自己的表格，手动对应各列」后再预览。',
        '. If it is a sheet of your own, tick “This is my own sheet; I map the columns myself” and preview again.') : '')));
      if (own) f.mine.focus();
      return null;
    } finally {
      busy.hidden = true;
    }
  };

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const file = f.file.files[0] || null;
    const reply = f.ai_text.value.trim();
    if (!f.account.value) {
      fieldError(f.account, L('先选择这份对账单属于哪个账户（没有的话用「新账户」添加）', 'Choose the account this statement belongs to first (add one with “New account”)'));
      return;
    }
    if (!file && !reply) {
      showErr(form, new Error(L('请选择文件，或粘贴 Gemini 的回复', 'Choose a file or paste the Gemini reply')));
      return;
    }
    result.replaceChildren();
    const req = {
      account: f.account.value, blob: '', filename: file ? file.name : 'gemini.json', mime: '', ai_text: reply,
      use_ai: f.use_ai.checked, flip: f.flip.checked, dry_run: true,
    };
    const reading = f.use_ai.checked && extOf(req.filename) === 'pdf'
      ? L('正在请 AI 读取对账单，可能要一两分钟……', 'The AI is reading the statement; this can take a minute or two…')
      : L('正在读取……', 'Reading…');
    const done = await step(reading, async () => {
      if (file && !reply) {
        const ready = await prepareFile(file);
        const up = await uploadBlob(ready);
        req.blob = up.blob;
        req.mime = ready.type;
        if (f.mine.checked) {
          const sheet = await rec.calc('sheet_preview', { blob: req.blob, filename: req.filename });
          return { sheet };
        }
      }
      return { preview: await rec.act('bank_import', req) };
    });
    if (!done) return;
    if (!done.sheet) {
      showPreview(result, req, done.preview);
      return;
    }
    result.innerHTML = '<div class="mapbox"></div><div class="pvbox"></div>';
    const pvBox = result.querySelector('.pvbox');
    mappingGrid(result.querySelector('.mapbox'), done.sheet, async (mapping) => {
      pvBox.replaceChildren();
      const withMap = { ...req, mapping };
      const pv = await step(L('正在读取……', 'Reading…'), () => rec.act('bank_import', withMap));
      if (pv) showPreview(pvBox, withMap, pv);
    });
  });

  function showPreview(area, req, pv) {
    // A PDF's reading by the model is kept on the server for this preview: a new look at it and the
    // import take that reading, never a second one.
    if (pv.reading) req.reading = pv.reading;
    const lines = [];
    lines.push(L('格式', 'Format') + ': ' + (pv.format || '') + ' · ' + L('期间', 'Period') + ': ' + (pv.start || '') + ' – ' + (pv.end || ''));
    lines.push(L('找到 {0} 笔，新 {1} 笔，以前导入过 {2} 笔', '{0} found, {1} new, {2} imported before', pv.found ?? 0, pv.new ?? 0, pv.duplicates ?? 0));
    const skipped = Number(pv.skipped) || 0;
    const skippedRows = Array.isArray(pv.skipped_rows) ? pv.skipped_rows : [];
    // A model's lines have no row numbers: they are named by what it wrote.
    const skippedLines = Array.isArray(pv.skipped_lines) ? pv.skipped_lines.map(String) : [];
    const skippedNote = !skipped ? '' : skippedLines.length
      ? L('AI 读出的 {0} 行读不出日期或金额，不会导入。请对照 PDF 检查这些行，需要的话手动记账：',
        'Lines the AI read whose date or amount could not be read: {0}. They are not imported; check them against the PDF and record them by hand where needed:',
        skipped)
      : L('有 {0} 行读不出日期或金额，不会导入（第 {1} 行{2}）。请检查文件里的这些行。',
        'Rows skipped because their date or amount could not be read: {0} (row {1}{2}). Check them in the file.',
        skipped, skippedRows.join(L('、', ', ')), skippedRows.length < skipped ? L(' 等', ' and more') : '');
    const possibles = Number(pv.possible_duplicates) || 0;
    const possibleNote = possibles ? L('有 {0} 笔和另一份对账单里已经入账的交易同一天、同样金额，可能是重复：导入后会标出来，不会被“全部按建议处理”入账。',
      '{0} transactions have the same day and amount as ones already posted from another statement and may be duplicates: they are marked after the import and “Accept all suggestions” does not post them.',
      possibles) : '';
    let totals = L('存入', 'Money in') + ' ' + money(cents(pv.total_in)) + ' · ' + L('支出', 'Money out') + ' ' + money(cents(pv.total_out));
    if (pv.closing !== undefined && pv.closing !== null) totals += ' · ' + L('期末余额', 'Closing balance') + ' ' + money(cents(pv.closing));
    lines.push(totals);
    // Numeric dates: the order they are read in, why, and a switch to read them the other way.
    const order = ORDERS[pv.date_order]
      ? '<div class="row dorder"><label class="fld"><span>' + esc(L('日期的顺序', 'Date order')) + '</span><select class="dorderpick" data-nosearch>' +
        Object.keys(ORDERS).map((k) => '<option value="' + k + '"' + (k === pv.date_order ? ' selected' : '') + '>' +
          esc(L(ORDERS[k][0], ORDERS[k][1])) + '</option>').join('') + '</select></label><span class="small muted dorderby">' +
        esc(ORDER_BY[pv.date_order_by] ? L(ORDER_BY[pv.date_order_by][0], ORDER_BY[pv.date_order_by][1]) : '') + '</span></div>'
      : '';
    area.innerHTML = '<div class="pvsum">' + lines.map((l) => '<p>' + esc(l) + '</p>').join('') + order +
      (skippedNote ? '<div class="warnbox skipped" role="status"><p>' + esc(skippedNote) + '</p>' +
        (skippedLines.length ? '<ul class="skiplines">' + skippedLines.map((l) => '<li>' + esc(l) + '</li>').join('') + '</ul>' : '') +
        '</div>' : '') +
      (possibleNote ? '<p class="warnbox possdups">' + esc(possibleNote) + '</p>' : '') +
      (pv.balance_check === false ? '<p class="warnbox">' + esc(balanceOff()) + '</p>' : '') +
      (pv.currency && pv.currency !== (S.book?.info?.currency || 'USD')
        ? '<p class="warnbox curwarn">' + esc(L('这份对账单的币种是 {0}，账本用 {1}：金额会按原样导入，不做换算。',
          'This statement is in {0} and the book keeps {1}: the amounts are imported as they are, without conversion.',
          pv.currency, S.book?.info?.currency || 'USD')) + '</p>' : '') +
      (pv.flipped ? '<p class="tip small">' + esc(L('信用卡金额已经翻转：消费是负数。', 'Card amounts were turned so that purchases are negative.')) + '</p>' : '') +
      (pv.needs_review ? '<p class="warnbox">' + esc(L('这些交易是 AI 从 PDF 里读出来的，请逐笔核对。', 'These transactions were read from a PDF by an AI model: check each one.')) + '</p>' : '') +
      '</div><div class="hscroll"><table class="list pvrows"><tbody>' + (pv.preview || []).map((p) => '<tr class="' + (p.duplicate ? 'muted dup' : p.possible_duplicate ? 'possdup' : '') +
        '"><td class="date">' + esc(p.date) + '</td><td class="txt">' + esc(p.description) + '</td><td class="num">' + amountHtml(p.amount) + '</td><td>' +
        (p.duplicate ? '<span class="badge">' + esc(L('重复', 'dup')) + '</span>' : '') +
        (p.possible_duplicate ? '<span class="badge">' + esc(L('可能重复', 'Possible duplicate')) + '</span>' : '') + '</td></tr>').join('') + '</tbody></table></div>' +
      '<div class="actions"><button type="button" class="btn primary go"' + (Number(pv.new) > 0 ? '' : ' disabled') + '>' +
      esc(L('导入 {0} 笔新交易', 'Import {0} new transactions', pv.new ?? 0)) + '</button></div>';
    // The figures are read out, and Tab goes on from them to the rows and the import.
    const sum = area.querySelector('.pvsum');
    sum.tabIndex = -1;
    sum.focus();
    announce(lines.join('. '));
    area.querySelector('.dorderpick')?.addEventListener('change', async (e) => {
      const picked = e.currentTarget.value;
      // A mapped sheet keeps the pick in its mapping, and the grid shows it.
      const again = req.mapping ? { ...req, mapping: { ...req.mapping, date_order: picked } } : { ...req, date_order: picked };
      const grid = form.querySelector('.mapbox .dord');
      if (req.mapping && grid) {
        grid.value = picked;
        grid.dispatchEvent(new Event('change'));
      }
      const next = await step(L('正在读取……', 'Reading…'), () => rec.act('bank_import', again));
      if (next) showPreview(area, again, next);
    });
    area.querySelector('.go').addEventListener('click', async () => {
      const ok = await step(L('正在导入……', 'Importing…'), () => rec.act('bank_import', { ...req, dry_run: false }));
      if (!ok) return;
      closeModal();
      state.tab = 'new';
      state.account = req.account;
      await reload(redraw);
      // What the import itself brought in, and whether its balances add up: said after the
      // dialog is gone, as the import answered it.
      const counts = L('已导入 {0} 笔新交易（{1} 笔以前导入过），请逐笔核对', 'Imported {0} new transactions ({1} imported before) — review each transaction',
        ok.new ?? 0, ok.duplicates ?? 0);
      if (ok.balance_check === false) {
        toast(counts + L('。', '. ') + balanceOff(), true);
      } else {
        toast(counts);
      }
    });
  }
}

// ---- mapping grid ----------------------------------------------------------------------------

// Which key points at a column ('' for none).
const purposeOf = (m, col) => MAP_KEYS.find((k) => m[k] === col) || '';

// Points one purpose at a column: whatever pointed there goes first, and a single amount column
// and the two money-out / money-in columns exclude each other.
export function choosePurpose(m, col, purpose) {
  for (const k of MAP_KEYS) if (m[k] === col) m[k] = -1;
  if (!purpose) return m;
  m[purpose] = col;
  if (purpose === 'amount') {
    m.out = -1;
    m.in = -1;
  } else if (purpose === 'out' || purpose === 'in') {
    m.amount = -1;
  }
  return m;
}

function mappingGrid(area, sheet, preview) {
  const src = sheet.mapping || {};
  const m = { header_row: Number.isInteger(src.header_row) ? src.header_row : -1, sign: src.sign || 'in_positive', date_order: src.date_order || 'auto' };
  for (const k of MAP_KEYS) m[k] = Number.isInteger(src[k]) ? src[k] : -1;
  const rows = Array.isArray(sheet.rows) ? sheet.rows : [];
  const cols = Math.max(0, Number(sheet.columns) || 0);

  const draw = (focusCol) => {
    const headerOpts = '<option value="-1">' + esc(L('没有标题行', 'No header row')) + '</option>' +
      rows.slice(0, HEADER_ROWS).map((_, i) => '<option value="' + i + '"' + (m.header_row === i ? ' selected' : '') + '>' +
        esc(L('第 {0} 行', 'Row {0}', i + 1)) + '</option>').join('');
    area.innerHTML = (sheet.saved ? '<p class="tip small">' + esc(L('已套用上次保存的这种表格的对应方式。', 'The mapping saved for this kind of sheet was applied.')) + '</p>' : '') +
      '<div class="row mapopts"><label class="fld"><span>' + esc(L('标题行', 'Header row')) + '</span><select class="hdr" data-nosearch>' + headerOpts + '</select></label>' +
      '<label class="fld"><span>' + esc(L('金额正负', 'Amount sign')) + '</span><select class="sign" data-nosearch>' +
      '<option value="in_positive"' + (m.sign === 'in_positive' ? ' selected' : '') + '>' + esc(L('收入为正，支出为负', 'Money in positive, out negative')) + '</option>' +
      '<option value="out_positive"' + (m.sign === 'out_positive' ? ' selected' : '') + '>' + esc(L('支出为正，收入为负', 'Money out positive, in negative')) + '</option></select></label>' +
      '<label class="fld"><span>' + esc(L('日期顺序', 'Date order')) + '</span><select class="dord" data-nosearch>' +
      DATE_ORDERS.map((o) => '<option value="' + o[0] + '"' + (o[0] === (m.date_order || 'auto') ? ' selected' : '') + '>' + esc(L(o[1], o[2])) + '</option>').join('') +
      '</select></label></div>' +
      '<p class="small">' + esc(L('共 {0} 行，显示前 {1} 行。请至少选出日期和金额（或支出和收入）两列。',
        '{0} rows, the first {1} shown. Choose at least a date and an amount (or money out and in).', sheet.total_rows ?? rows.length, rows.length)) + '</p>' +
      '<div class="hscroll"><table class="list mapgrid"><thead><tr>' + Array.from({ length: cols }, (_, c) => {
        const p = purposeOf(m, c);
        return '<th><label><span class="sr">' + esc(L('第 {0} 列', 'Column {0}', c + 1)) + '</span><select class="purp" data-col="' + c + '" data-nosearch>' +
          PURPOSES.map((o) => '<option value="' + o[0] + '"' + (o[0] === p ? ' selected' : '') + '>' + esc(L(o[1], o[2])) + '</option>').join('') +
          '</select></label></th>';
      }).join('') + '</tr></thead><tbody>' + rows.map((r, i) => '<tr class="' + (i === m.header_row ? 'hdrrow' : i < m.header_row ? 'muted above' : '') + '">' +
        Array.from({ length: cols }, (_, c) => '<td class="txt">' + esc(Array.isArray(r) ? r[c] ?? '' : '') + '</td>').join('') + '</tr>').join('') +
      '</tbody></table></div><div class="actions"><button type="button" class="btn primary mapgo">' + esc(L('预览导入结果', 'Preview the import')) + '</button></div>';
    area.querySelector('.hdr').addEventListener('change', (e) => {
      m.header_row = Number(e.target.value);
      draw();
      area.querySelector('.hdr').focus();
    });
    area.querySelector('.sign').addEventListener('change', (e) => { m.sign = e.target.value; });
    area.querySelector('.dord').addEventListener('change', (e) => { m.date_order = e.target.value; });
    for (const sel of area.querySelectorAll('select.purp')) {
      sel.addEventListener('change', () => {
        const col = Number(sel.dataset.col);
        choosePurpose(m, col, sel.value);
        draw(col);
      });
    }
    if (focusCol !== undefined) area.querySelector('select.purp[data-col="' + focusCol + '"]')?.focus();
    area.querySelector('.mapgo').addEventListener('click', () => {
      const mapping = { header_row: m.header_row, sign: m.sign || 'in_positive', date_order: m.date_order || 'auto' };
      for (const k of MAP_KEYS) mapping[k] = m[k];
      preview(mapping);
    });
  };
  draw();
}

export const pages = [
  { key: 'bank', label: ['金融账目导入', 'Transactions import'], types: [], first: true, render: bankPage },
];
