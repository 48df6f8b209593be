// The report views of the reports page: each turns one report reply into its table and its CSV rows
// (English headings, amounts as decimals).
import { T, L, esc, money, plain, acctName, memoText } from '../core/util.js';
import { entryHref } from './book.js';
import { drawOnScroll } from '../core/lazylist.js';

// A business's choice of the basis its income statement and overview count on: income when
// received, or when invoiced.
export function basisSelect(basis) {
  return '<label class="fld basispick"><span>' + esc(L('计算基础', 'Basis')) + '</span><select name="basis" data-nosearch>' +
    [['cash', L('现金收付制', 'Cash basis')], ['accrual', L('权责发生制', 'Accrual basis')]].map(([v, t]) => '<option value="' + v + '"' +
      (v === basis ? ' selected' : '') + '>' + esc(t) + '</option>').join('') + '</select></label>';
}

// ctx.link(accountId) gives the address of that account's ledger for the report's period.
function acctRow(r, ctx, amount = r.amount) {
  const href = r.account_id ? ctx.link(r.account_id) : '';
  return '<tr' + (href ? ' class="click" tabindex="0" data-href="' + esc(href) + '"' : '') + '><td>' + esc(r.code || '') + '</td><td>' +
    esc(acctName(r)) + '</td><td class="num">' + esc(money(amount)) + '</td></tr>';
}

function grp(label) {
  return '<tr class="grp"><td colspan="3">' + esc(label) + '</td></tr>';
}

function total(label, cents, cls = '') {
  return '<tr class="total"><td colspan="2">' + esc(label) + '</td><td class="num' + (cls ? ' ' + cls : '') + '">' + esc(money(cents)) + '</td></tr>';
}

const table = (inner, head = '') => '<table class="list rpt">' + head + '<tbody>' + inner + '</tbody></table>';
const csvAcct = (section, r, amount = r.amount) => [section, r.code || '', acctName(r), plain(amount)];
const signCls = (c) => (Number(c) < 0 ? 'bad-text' : 'good-text');

function income(r, ctx) {
  const inc = r.income || [];
  const exp = r.expenses || [];
  const html = table(grp(T('type_income')) + inc.map((x) => acctRow(x, ctx)).join('') + total(T('total_income'), r.total_income) +
    grp(T('type_expense')) + exp.map((x) => acctRow(x, ctx)).join('') + total(T('total_expenses'), r.total_expenses) +
    total(T('net_income'), r.net_income, signCls(r.net_income)));
  const rows = [['Section', 'Code', 'Account', 'Amount'],
    ...inc.map((x) => csvAcct('Income', x)), ['Total income', '', '', plain(r.total_income)],
    ...exp.map((x) => csvAcct('Expenses', x)), ['Total expenses', '', '', plain(r.total_expenses)],
    ['Net income', '', '', plain(r.net_income)]];
  return { html, rows };
}

function balance(r, ctx) {
  const a = r.assets || [];
  const li = r.liabilities || [];
  // A nonprofit's net assets (r.net_assets, cents) take in its accounts 3000 and 3100 and the
  // income not yet closed, split by donor restriction.
  const na = r.net_assets;
  const eq = (r.equity || []).filter((x) => !na || (x.code !== '3000' && x.code !== '3100'));
  const naRow = (label, cents) => '<tr class="netassets"><td></td><td>' + esc(label) + '</td><td class="num">' + esc(money(cents)) + '</td></tr>';
  const totalLE = (Number(r.total_liabilities) || 0) + (Number(r.total_equity) || 0);
  // Where the year-end close moved the closed years' income to the accounts above (a partnership's
  // members' capital), retained earnings hold only what nobody took, and no row when that is nothing.
  const showRetained = !r.closed_into_accounts || Number(r.retained_earnings) !== 0;
  const html = table(grp(T('type_asset')) + a.map((x) => acctRow(x, ctx)).join('') + total(T('total_assets'), r.total_assets) +
    grp(T('type_liability')) + li.map((x) => acctRow(x, ctx)).join('') + total(T('total_liabilities'), r.total_liabilities) +
    grp(na ? L('净资产', 'Net assets') : T('type_equity')) + eq.map((x) => acctRow(x, ctx)).join('') +
    (na
      ? naRow(L('净资产 — 无捐款人限制', 'Net assets without donor restrictions'), na.without) +
        naRow(L('净资产 — 有捐款人限制', 'Net assets with donor restrictions'), na.with) +
        total(L('净资产合计', 'Total net assets'), r.total_equity) + total(L('负债和净资产合计', 'Total liabilities and net assets'), totalLE)
      : (showRetained ? '<tr><td></td><td>' + esc(T('retained')) + '</td><td class="num">' + esc(money(r.retained_earnings)) + '</td></tr>' : '') +
        total(T('total_equity'), r.total_equity) + total(L('负债和权益合计', 'Total liabilities and equity'), totalLE))) +
    '<p class="' + (r.balanced ? 'good-text' : 'bad-text') + '">' + esc(T(r.balanced ? 'check_ok' : 'check_bad')) + '</p>';
  const rows = [['Section', 'Code', 'Account', 'Amount'],
    ...a.map((x) => csvAcct('Assets', x)), ['Total assets', '', '', plain(r.total_assets)],
    ...li.map((x) => csvAcct('Liabilities', x)), ['Total liabilities', '', '', plain(r.total_liabilities)],
    ...eq.map((x) => csvAcct(na ? 'Net assets' : 'Equity', x)),
    ...(na
      ? [['Net assets without donor restrictions', '', '', plain(na.without)], ['Net assets with donor restrictions', '', '', plain(na.with)],
        ['Total net assets', '', '', plain(r.total_equity)], ['Total liabilities and net assets', '', '', plain(totalLE)]]
      : [...(showRetained ? [['Retained earnings', '', '', plain(r.retained_earnings)]] : []),
        ['Total equity', '', '', plain(r.total_equity)], ['Total liabilities and equity', '', '', plain(totalLE)]]),
    ['Balanced', '', '', r.balanced ? 'yes' : 'no']];
  return { html, rows };
}

function cashflow(r, ctx) {
  const sec = [['operating', L('经营活动', 'Operating activities'), 'Operating', 'net_operating', L('经营活动净额', 'Net cash from operating')],
    ['investing', L('投资活动', 'Investing activities'), 'Investing', 'net_investing', L('投资活动净额', 'Net cash from investing')],
    ['financing', L('筹资活动', 'Financing activities'), 'Financing', 'net_financing', L('筹资活动净额', 'Net cash from financing')]];
  let html = '<tr><td></td><td>' + esc(T('net_income')) + '</td><td class="num">' + esc(money(r.net_income)) + '</td></tr>';
  const rows = [['Section', 'Code', 'Account', 'Amount'], ['Net income', '', '', plain(r.net_income)]];
  sec.forEach(([k, label, en, net, netLabel], i) => {
    // Net income is the first item of the operating section.
    html = (i === 0 ? grp(label) + html : html + grp(label)) + (r[k] || []).map((x) => acctRow(x, ctx)).join('') + total(netLabel, r[net]);
    rows.push(...(r[k] || []).map((x) => csvAcct(en, x)), ['Net ' + en.toLowerCase(), '', '', plain(r[net])]);
  });
  // Investing and financing that no cash paid (bought on a loan, dividends reinvested) is a note,
  // not a flow.
  const nonCash = r.non_cash || [];
  const note = nonCash.length ? grp(L('不涉及现金的投资和筹资活动', 'Non-cash investing and financing activities')) +
    nonCash.map((x) => acctRow(x, ctx)).join('') : '';
  html += total(L('现金净变动', 'Net change in cash'), r.net_change) +
    '<tr><td></td><td>' + esc(L('期初现金', 'Beginning cash')) + '</td><td class="num">' + esc(money(r.beginning_cash)) + '</td></tr>' +
    '<tr><td></td><td>' + esc(L('期末现金', 'Ending cash')) + '</td><td class="num">' + esc(money(r.ending_cash)) + '</td></tr>' + note;
  rows.push(['Net change in cash', '', '', plain(r.net_change)], ['Beginning cash', '', '', plain(r.beginning_cash)],
    ['Ending cash', '', '', plain(r.ending_cash)], ['Reconciled', '', '', r.reconciled ? 'yes' : 'no'],
    ...nonCash.map((x) => csvAcct('Non-cash investing and financing', x)));
  return {
    html: table(html) + '<p class="' + (r.reconciled ? 'good-text' : 'bad-text') + '">' + esc(r.reconciled
      ? L('✔ 和现金、银行账户的余额一致', '✔ Agrees with the cash and bank balances')
      : L('✘ 和现金、银行账户的余额对不上', '✘ Does not agree with the cash and bank balances')) + '</p>',
    rows,
  };
}

function equity(r, ctx) {
  const head = '<thead><tr><th>' + esc(T('code')) + '</th><th>' + esc(T('account')) + '</th><th class="num">' +
    esc(L('期初', 'Beginning')) + '</th><th class="num">' + esc(L('增加', 'Increase')) + '</th><th class="num">' +
    esc(L('减少', 'Decrease')) + '</th><th class="num">' + esc(L('期末', 'Ending')) + '</th></tr></thead>';
  const line = (x) => {
    const href = x.account_id ? ctx.link(x.account_id) : '';
    return '<tr' + (href ? ' class="click" tabindex="0" data-href="' + esc(href) + '"' : '') + '><td>' + esc(x.code || '') + '</td><td>' + esc(acctName(x)) +
      '</td>' + [x.beginning, x.increase, x.decrease, x.ending].map((v) => '<td class="num">' + esc(money(v)) + '</td>').join('') + '</tr>';
  };
  const list = [...(r.rows || []), ...(r.retained ? [r.retained] : [])];
  const html = '<table class="list rpt">' + head + '<tbody>' + list.map(line).join('') +
    '<tr class="total"><td colspan="2">' + esc(T('total')) + '</td><td class="num">' + esc(money(r.total_beginning)) +
    '</td><td></td><td></td><td class="num">' + esc(money(r.total_ending)) + '</td></tr></tbody></table>' +
    '<p class="' + (r.ties_to_balance_sheet ? 'good-text' : 'bad-text') + '">' + esc(r.ties_to_balance_sheet
      ? L('✔ 期末合计和资产负债表的权益一致', '✔ The ending total agrees with the balance sheet')
      : L('✘ 期末合计和资产负债表的权益不一致', '✘ The ending total does not agree with the balance sheet')) + '</p>';
  const rows = [['Code', 'Account', 'Beginning', 'Increase', 'Decrease', 'Ending'],
    ...list.map((x) => [x.code || '', acctName(x), plain(x.beginning), plain(x.increase), plain(x.decrease), plain(x.ending)]),
    ['Total', '', plain(r.total_beginning), '', '', plain(r.total_ending)],
    ['Ties to balance sheet', r.ties_to_balance_sheet ? 'yes' : 'no']];
  return { html, rows };
}

function trial(r, ctx) {
  const head = '<thead><tr><th>' + esc(T('code')) + '</th><th>' + esc(T('account')) + '</th><th class="num">' + esc(T('debit')) +
    '</th><th class="num">' + esc(T('credit')) + '</th></tr></thead>';
  const list = r.rows || [];
  // The closed years' income carried into retained earnings is a row without an account.
  const html = '<table class="list rpt trial">' + head + '<tbody>' + list.map((x) => '<tr' + (x.account_id
    ? ' class="click" tabindex="0" data-href="' + esc(ctx.link(x.account_id)) + '"' : '') + '><td>' + esc(x.code || '') + '</td><td>' + esc(acctName(x)) + '</td><td class="num">' +
    (x.debit ? esc(money(x.debit)) : '') + '</td><td class="num">' + (x.credit ? esc(money(x.credit)) : '') + '</td></tr>').join('') +
    '<tr class="total"><td colspan="2">' + esc(T('total')) + '</td><td class="num">' + esc(money(r.total_debit)) +
    '</td><td class="num">' + esc(money(r.total_credit)) + '</td></tr></tbody></table>';
  const rows = [['Code', 'Account', 'Debit', 'Credit'],
    ...list.map((x) => [x.code || '', acctName(x), x.debit ? plain(x.debit) : '', x.credit ? plain(x.credit) : '']),
    ['Total', '', plain(r.total_debit), plain(r.total_credit)]];
  return { html, rows };
}

// An account's ledger can hold a line for most entries of a busy year: the server sends it a page
// at a time (ctx.page(offset, limit) reads one; each line carries its running balance over the
// whole range), a window's worth of lines is drawn with the report, the rest as the end of the
// table comes into view (reading the next page when those at hand are drawn), and every line read
// before the page is printed. loadAll(progress) reads the rest, for the export and the Print button.
export const LEDGER_PAGE = 1000;
const LEDGER_FIRST = 60;
const LEDGER_STEP = 200;
const LEDGER_ALL_PAGE = 5000;

function ledgerLine(l) {
  return '<tr' + (l.entry_id ? ' class="click" tabindex="0" data-href="' + esc(entryHref(l.entry_id, l.date)) + '"' : '') + '><td class="date">' +
    esc(l.date) + '</td><td class="txt"><b>' + esc(l.payee || '') + '</b> ' + esc(memoText(l.memo)) + '</td><td class="num">' +
    (l.debit ? esc(money(l.debit)) : '') + '</td><td class="num">' + (l.credit ? esc(money(l.credit)) : '') + '</td><td class="num">' +
    esc(money(l.balance)) + '</td></tr>';
}

function ledger(r, ctx) {
  const a = r.account || {};
  const head = '<thead><tr><th>' + esc(T('date')) + '</th><th>' + esc(T('payee')) + ' / ' + esc(T('memo')) + '</th><th class="num">' +
    esc(T('debit')) + '</th><th class="num">' + esc(T('credit')) + '</th><th class="num">' + esc(T('balance')) + '</th></tr></thead>';
  // The lines read so far (the first `drawn` of them are in the table), of `count` in all.
  const lines = Array.isArray(r.lines) ? r.lines.slice() : [];
  const count = Number.isInteger(r.count) ? r.count : lines.length;
  let drawn = Math.min(LEDGER_FIRST, lines.length);
  const html = '<h4>' + esc((a.code || '') + ' ' + acctName(a)) + '</h4><table class="list rpt ledger">' + head + '<tbody>' +
    '<tr class="grp"><td colspan="4">' + esc(T('opening')) + '</td><td class="num">' + esc(money(r.opening)) + '</td></tr>' +
    lines.slice(0, drawn).map(ledgerLine).join('') +
    '<tr class="total"><td colspan="4">' + esc(T('closing')) + '</td><td class="num">' + esc(money(r.closing)) + '</td></tr></tbody></table>';
  // One page read at a time, from the end of what is read: scrolling and loadAll share it.
  let reading = null;
  const readMore = (limit) => {
    if (!reading) {
      reading = ctx.page(lines.length, limit).then((next) => {
        const got = Array.isArray(next?.lines) ? next.lines : [];
        lines.push(...got);
        return got.length;
      }).finally(() => { reading = null; });
    }
    return reading;
  };
  const loadAll = async (progress) => {
    while (lines.length < count) {
      progress?.(lines.length, count);
      if (!(await readMore(LEDGER_ALL_PAGE))) break;
    }
  };
  // The CSV rows of the lines read (loadAll first reads the rest).
  const csv = () => [['Account', (a.code || '') + ' ' + acctName(a)], ['Date', 'Payee', 'Memo', 'Debit', 'Credit', 'Balance'],
    ['Opening', '', '', '', '', plain(r.opening)],
    ...lines.map((l) => [l.date, l.payee || '', l.memo || '', l.debit ? plain(l.debit) : '', l.credit ? plain(l.credit) : '', plain(l.balance)]),
    ['Closing', '', '', '', '', plain(r.closing)]];
  // Given the element the report was drawn into.
  const after = (out) => {
    if (drawn >= count) return;
    const table = out.querySelector('table.ledger');
    const closing = table.querySelector('tr.total');
    const draw = (to) => {
      closing.insertAdjacentHTML('beforebegin', lines.slice(drawn, to).map(ledgerLine).join(''));
      drawn = to;
    };
    // Printing cannot wait for the server: every line read is drawn.
    const all = () => {
      if (!table.isConnected) return window.removeEventListener('beforeprint', all);
      draw(lines.length);
      if (drawn < count) return;
      window.removeEventListener('beforeprint', all);
      stop();
    };
    window.addEventListener('beforeprint', all);
    const stop = drawOnScroll(table, async () => {
      if (drawn >= lines.length && !(await readMore(LEDGER_PAGE))) return false;
      draw(Math.min(drawn + LEDGER_STEP, lines.length));
      if (drawn < count) return true;
      window.removeEventListener('beforeprint', all);
      return false;
    });
  };
  return { html, get rows() { return csv(); }, after, loadAll };
}

export const VIEWS = { income, balance, cashflow, equity, trial, ledger };
