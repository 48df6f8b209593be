// The book dashboard: notices, the year's four figures, the monthly chart, top expenses, recent
// transactions, and the bank, cash and debt balances at year end.
import { S, L, esc, api, money, acctName, memoText } from '../core/util.js';
import { rec } from '../core/crud.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';
import { entryModal } from './book.js';
import { split, debitSum, signed } from './entries.js';
import { barChart, chartTable } from './chart.js';
import { basisSelect } from './rptviews.js';

const quiet = (p) => p.then((r) => (Array.isArray(r) ? r : r || null)).catch(() => null);

function yearOfAddress() {
  const y = Number(hashQuery().get('year'));
  return Number.isInteger(y) && y >= 1900 && y <= 2200 ? y : new Date().getFullYear();
}

// The basis the address asks for ("cash" or "accrual"); empty: the business's own method.
function basisOfAddress() {
  const b = hashQuery().get('basis');
  return b === 'cash' || b === 'accrual' ? b : '';
}

function ledgerHref(id, y) {
  return hashFor('reports/ledger:' + id, { from: y + '-01-01', to: y + '-12-31' });
}

function acctRows(rows, y) {
  return (rows || []).map((r) => '<tr class="click" tabindex="0" data-href="' + esc(ledgerHref(r.account_id, y)) + '"><td>' + esc(r.code) + '</td><td>' +
    esc(acctName(r)) + '</td><td class="num">' + esc(money(r.amount)) + '</td></tr>').join('');
}

function card(title, inner) {
  return '<div class="card"><h3>' + esc(title) + '</h3>' + inner + '</div>';
}

function kpi(label, cents, cls = '') {
  return '<div class="kpi"><div class="muted small">' + esc(label) + '</div><div class="kpi-v' + (cls ? ' ' + cls : '') + '">' +
    esc(money(cents)) + '</div></div>';
}

function notices(uncat, linkable, limits) {
  const out = [];
  if (Array.isArray(uncat) && uncat.length) {
    out.push('<div class="tip"><a href="#/bank">' + esc(L('{0} 笔已入账但还没分类 → 去分类',
      '{0} posted transactions are still uncategorized → categorize', uncat.length)) + '</a></div>');
  }
  if (Array.isArray(linkable) && linkable.length) {
    out.push('<div class="tip"><a href="#/scan">' + esc(L('{0} 张票据和已有账目金额一致 → 是否关联？',
      '{0} receipts match existing transactions → link them?', linkable.length)) + '</a></div>');
  }
  const checks = Array.isArray(limits?.checks) ? limits.checks : [];
  for (const c of checks.filter((x) => x.key !== 'uncategorized').slice(0, 4)) {
    const m = c.message && typeof c.message === 'object' ? L(c.message.zh || c.message.en || '', c.message.en || c.message.zh || '') : String(c.message || '');
    out.push('<div class="warnbox lvl-' + esc(c.level || 'info') + '">' + esc(m) + '</div>');
  }
  if (checks.length > 4) out.push('<p><a href="#/reports/limits">' + esc(L('查看全部额度检查 →', 'All limit checks →')) + '</a></p>');
  return out.join('');
}

function recentHtml(list) {
  if (!list || !list.length) {
    return '<p class="muted">' + esc(L('今年还没有账目。可以点上方「＋ 记一笔」手工记账，也可以扫描票据或导入银行账单。',
      'No transactions this year. Use "＋ New transaction" at the top, scan a receipt or import a bank statement.')) + '</p>';
  }
  return '<table class="list recent"><tbody>' + list.map((e, i) => {
    const s = split(e);
    let amt = '';
    if (s.income === 0 && s.expense === 0) amt = '<span class="muted">⇄ ' + esc(money(debitSum(e))) + '</span>';
    if (s.income !== 0) amt += '<span class="good-text">' + esc(signed(s.income, '+')) + '</span>';
    if (s.expense !== 0) amt += (amt ? ' ' : '') + esc(signed(s.expense, '−'));
    return '<tr class="click rec" tabindex="0" data-i="' + i + '"><td class="date">' + esc(e.date) + '</td><td class="txt"><b>' + esc(e.payee || '') + '</b>' +
      (e.memo ? ' <span class="muted small">' + esc(memoText(e.memo)) + '</span>' : '') + '</td><td class="num">' + amt + '</td></tr>';
  }).join('') + '</tbody></table>';
}

async function overviewPage(arg, redraw) {
  // The view of this drawing, taken before any wait (a newer drawing has a view of its own).
  const view = document.getElementById('view');
  const y = yearOfAddress();
  const info = S.book.info;
  const base = '/api/books/' + encodeURIComponent(info.id);
  const asked = basisOfAddress();
  const [ov, limits, linkable, uncat] = await Promise.all([
    api(base + '/reports/overview', { query: asked ? { year: y, basis: asked } : { year: y } }),
    info.country === 'US' ? quiet(rec.calc('deduction_limits', { year: y })) : Promise.resolve(null),
    quiet(rec.calc('scan_linkable')),
    quiet(rec.calc('bank_uncategorized')),
  ]);
  const cur = new Date().getFullYear();
  const net = Number(ov.net_income) || 0;
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('概况', 'Overview')) + '</h2><span class="spacer"></span>' +
    '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="year" data-nosearch>' +
    [...new Set([cur, cur - 1, cur - 2, cur - 3, y])].sort((a, b) => b - a).map((v) => '<option value="' + v + '"' + (v === y ? ' selected' : '') + '>' + v + '</option>').join('') +
    '</select></label>' + (ov.basis ? basisSelect(ov.basis) : '') + '</div>' + notices(uncat, linkable, limits) +
    '<div class="kpis">' +
    kpi(L('现金和银行（年末）', 'Cash & bank (year end)'), ov.total_cash) +
    kpi(L('收入', 'Income'), ov.income) +
    kpi(L('支出', 'Expenses'), ov.expenses) +
    kpi(info.type === 'personal' ? L('结余', 'Saved') : L('净利润', 'Net income'), net, net < 0 ? 'bad-text' : 'good-text') +
    '</div><div class="card chartcard"><h3>' + esc(L('每月收支', 'Income and expenses by month')) + ' · ' + y + '</h3>' +
    '<div class="chartbox"></div><div class="legend small"><span class="key s1"></span>' + esc(L('收入', 'Income')) +
    ' <span class="key s2"></span>' + esc(L('支出', 'Expenses')) + '</div></div>' +
    '<div class="grid2 dash">' +
    card(L('支出最多的类别', 'Top expenses'), (ov.top_expenses || []).length
      ? '<table class="list"><tbody>' + acctRows(ov.top_expenses, y) + '</tbody></table>' : '<p class="muted">—</p>') +
    '<div class="card"><div class="toolbar"><h3>' + esc(L('最近的账目', 'Recent transactions')) + '</h3><span class="spacer"></span>' +
    '<a href="#/entries">' + esc(L('全部账目 →', 'All transactions →')) + '</a></div>' + recentHtml(ov.recent) + '</div>' +
    card(L('银行和现金', 'Bank and cash'), '<table class="list"><tbody>' + acctRows(ov.cash_accounts, y) + '</tbody></table>') +
    ((ov.liabilities || []).length ? card(L('负债', 'Liabilities'), '<table class="list"><tbody>' + acctRows(ov.liabilities, y) + '</tbody></table>') : '') +
    '</div>';
  const cur3 = info.currency || 'USD';
  view.querySelector('.chartbox').append(barChart(ov.months || [], (m) =>
    L('{0} 月', 'Month {0}', m.month) + '\n' + L('收入', 'Income') + ' ' + money(m.income) + '\n' + L('支出', 'Expenses') + ' ' + money(m.expense), {
    title: L('每月收支', 'Income and expenses by month'),
    value: L('金额（{0}）', 'Amount ({0})', cur3),
    month: L('月份', 'Month'),
  }), chartTable(ov.months || [], {
    caption: L('每月收支', 'Income and expenses by month') + ' · ' + y,
    month: L('月份', 'Month'), income: L('收入', 'Income'), expense: L('支出', 'Expenses'),
  }, (n) => L('{0} 月', 'Month {0}', n), money));
  const keep = (q) => (asked ? { ...q, basis: asked } : q);
  view.querySelector('select[name=year]').addEventListener('change', (ev) => goTo(hashFor('overview', keep({ year: ev.target.value })), redraw));
  view.querySelector('select[name=basis]')?.addEventListener('change', (ev) => goTo(hashFor('overview', { year: y, basis: ev.target.value }), redraw));
  for (const tr of view.querySelectorAll('tr.click[data-href]')) tr.addEventListener('click', () => { location.hash = tr.dataset.href; });
  const recent = ov.recent || [];
  for (const tr of view.querySelectorAll('tr.rec')) {
    tr.addEventListener('click', () => {
      const e = recent[Number(tr.dataset.i)];
      const locked = (S.closed || []).includes(Number(String(e.date).slice(0, 4)));
      entryModal({ ...e, amount: debitSum(e), locked }, redraw);
    });
  }
}

export const pages = [
  { key: 'overview', label: ['概况', 'Overview'], types: [], first: true, render: overviewPage },
];
