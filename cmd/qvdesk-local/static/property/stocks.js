// The stocks page: the year's Form 8949 with its box totals and detail, the lots still held with
// their prices, the trades and the brokerage accounts.
import { L, pk, esc, usd, today, toast } from '../core/util.js';
import { rec, formModal, crudSection } from '../core/crud.js';
import { exportRows } from '../core/verify.js';
import {
  pageYear, yearSelect, bindYear, warnBoxes, kpi, recChoices, dec2, usDate, toolbar, tableHtml,
} from './propkit.js';

const neg = (d) => (Number(d) || 0) < 0;
const cell = (text, cls) => '<td' + (cls ? ' class="' + cls + '"' : '') + '>' + esc(text) + '</td>';

function boxCard(r) {
  const summary = Array.isArray(r.summary) ? r.summary : [];
  const body = summary.length
    ? summary.map((s) => '<tr><td><b>' + esc(s.box) + '</b></td>' + cell(pk(s.label), 'txt') + cell(s.count, 'num') +
      cell(usd(s.proceeds), 'num') + cell(usd(s.basis), 'num') + cell(usd(s.adjustment), 'num') +
      cell(usd(s.gain), 'num' + (neg(s.gain) ? ' bad-text' : '')) + '</tr>').join('')
    : '<tr class="empty"><td colspan="7" class="muted">—</td></tr>';
  return '<div class="card boxes"><h3>' + esc(L('按栏汇总', 'Totals by box')) + '</h3>' +
    tableHtml('boxes', ['Box', '', ['#', true], [L('卖出所得', 'Proceeds'), true], [L('成本', 'Basis'), true],
      [L('调整', 'Adj.'), true], [L('盈亏', 'Gain'), true]], body) +
    '<p class="muted small note">' + esc(pk(r.note)) + '</p></div>';
}

// Shares bought before they were covered securities: the broker reports no basis for them.
const NONCOVERED = ['2011 年前买的股票（基金和股息再投资是 2012 年前）：券商不报成本，不管账户怎么勾都填 B / E 栏',
  'Bought before 2011 (funds and dividend reinvestment before 2012): the broker reports no basis, so box B or E whatever the account\'s tick'];

function detailCard(rows, acctName) {
  const body = rows.length
    ? rows.map((x) => '<tr><td><b>' + esc(x.box) + '</b></td><td class="txt">' + esc(x.description) +
      '<div class="muted small">' + esc(acctName(x.account)) + '</div>' +
      (x.noncovered ? '<div class="small noncovered">' + esc(L(NONCOVERED[0], NONCOVERED[1])) + '</div>' : '') + '</td>' +
      cell(x.date_acquired || '—', 'date') + cell(x.date_sold, 'date') + cell(usd(x.proceeds), 'num') +
      cell(usd(x.basis), 'num') + cell(x.code) + cell(Number(x.adjustment) ? usd(x.adjustment) : '', 'num') +
      cell(usd(x.gain), 'num' + (neg(x.gain) ? ' bad-text' : '')) + '</tr>').join('')
    : '<tr class="empty"><td colspan="9" class="muted">—</td></tr>';
  return '<div class="card detail"><h3>' + esc(L('明细', 'Detail')) + '</h3>' +
    tableHtml('f8949', ['Box', L('说明', 'Description'), L('买入', 'Acquired'), L('卖出', 'Sold'), [L('所得', 'Proceeds'), true],
      [L('成本', 'Basis'), true], 'Code', [L('调整', 'Adj.'), true], [L('盈亏', 'Gain'), true]], body) + '</div>';
}

function holdingsCard(list) {
  const body = list.length
    ? list.map((h, i) => {
      const valued = Number(h.value) !== 0;
      return '<tr><td><b>' + esc(h.symbol) + '</b></td>' + cell(h.account_name, 'txt') +
        '<td class="date">' + esc(h.acquired) + (h.long_term ? ' <span class="badge good">' + esc(L('长期', 'LT')) + '</span>' : '') +
        '</td>' + cell(h.qty, 'num') + cell(usd(h.cost), 'num') +
        '<td class="num"><button type="button" class="linkbtn setprice" data-i="' + i + '">' +
        esc(Number(h.price) ? usd(h.price) : L('填现价', 'Set price')) + '</button></td>' +
        cell(valued ? usd(h.value) : '', 'num') +
        cell(valued ? usd(h.unrealized_gain) : '', 'num' + (valued && neg(h.unrealized_gain) ? ' bad-text' : '')) + '</tr>';
    }).join('')
    : '<tr class="empty"><td colspan="8" class="muted">—</td></tr>';
  return '<div class="card holdings"><h3>' + esc(L('持仓（按买入批次）', 'Holdings (by lot)')) + '</h3>' +
    tableHtml('holdings', [L('代码', 'Symbol'), L('账户', 'Account'), L('买入', 'Acquired'), [L('股数', 'Shares'), true],
      [L('成本', 'Cost'), true], [L('现价', 'Price'), true], [L('市值', 'Value'), true], [L('浮盈', 'Gain'), true]], body) + '</div>';
}

// The broker's 1099-Bs of the year beside the trades of their accounts: both figures, and which one the
// estimate uses (the trades unless the 1099-B is chosen over them; a 1099-B without an amount replaces
// nothing), with a button to choose the other.
function brokerCard(list) {
  if (!list.length) return '';
  const body = list.map((b, i) => {
    const has = b.amount !== null && b.amount !== undefined;
    const uses = b.used ? L('用 1099-B', 'the 1099-B') : L('用股票页的买卖', 'the trades');
    let why = '';
    if (!has) why = L('1099-B 没填金额：用股票页的买卖', 'The 1099-B has no amount: the trades count');
    else if (!b.trades) why = L('股票页没有这个账户今年的卖出：用 1099-B', 'No sales of the account on this page this year: the 1099-B counts');
    else why = b.used ? L('按你的选择用 1099-B 代替买卖', 'The 1099-B replaces the trades, as you chose')
      : L('两个都有时默认用买卖', 'With both, the trades count unless you choose the 1099-B');
    const swap = has && b.trades
      ? '<button type="button" class="btn sm swap" data-i="' + i + '">' +
        esc(b.used ? L('改用买卖', 'Use the trades') : L('改用 1099-B', 'Use the 1099-B')) + '</button>' : '';
    return '<tr data-id="' + esc(b.id) + '"><td class="txt">' + esc(b.issuer || '1099-B') +
      '<div class="muted small">' + esc(b.account_name || L('所有账户', 'Every account')) + '</div></td>' +
      cell(has ? usd(b.amount) : '—', 'num' + (has && neg(b.amount) ? ' bad-text' : '')) +
      cell(b.trades ? usd(b.trades_net) : '—', 'num' + (b.trades && neg(b.trades_net) ? ' bad-text' : '')) +
      '<td class="txt uses"><b>' + esc(uses) + '</b><div class="muted small">' + esc(why) + '</div></td><td>' + swap + '</td></tr>';
  }).join('');
  return '<div class="card broker"><h3>' + esc(L('券商 1099-B 和本页的买卖', "The broker's 1099-B beside these trades")) + '</h3>' +
    tableHtml('broker', ['1099-B', [L('1099-B 净额', '1099-B net'), true], [L('买卖净额', 'Trades net'), true], L('估算用', 'The estimate uses'), ''], body) +
    '</div>';
}

// The choice is the 1099-B's own: saved on the document, with the stamp it was read with.
async function swapBroker(b, redraw) {
  const docs = await rec.list('taxdoc');
  const doc = (Array.isArray(docs) ? docs : []).find((d) => d.id === b.id);
  if (!doc) return;
  try {
    await rec.put('taxdoc', doc.id, { ...doc, replace_trades: !b.used });
  } catch (err) {
    toast(err && err.message ? err.message : String(err), true);
    return;
  }
  toast(L('已保存', 'Saved'));
  await redraw();
}

// The price of a symbol is stored under the symbol as its record id.
function openPrice(h, redraw) {
  const fields = [
    { k: 'price', type: 'number', label: ['现价（每股）', 'Price per share'], req: true },
    { k: 'date', type: 'date', label: ['日期', 'Date'], def: today() },
  ];
  formModal(h.symbol, fields, Number(h.price) ? { price: h.price } : {}, async (v) => {
    await rec.put('price', h.symbol, { price: v.price, date: v.date });
    await redraw();
  });
}

const CSV_HEAD = ['Box', 'Description', 'Date Acquired', 'Date Sold', 'Proceeds', 'Cost Basis', 'Adjustment Code',
  'Adjustment Amount', 'Gain or Loss', 'Term', 'Account'];

function csvRows(rows, acctName) {
  const date = (d) => (d ? usDate(d) : 'VARIOUS');
  return [CSV_HEAD, ...rows.map((x) => [x.box, x.description, date(x.date_acquired), date(x.date_sold), dec2(x.proceeds),
    dec2(x.basis), x.code, Number(x.adjustment) ? dec2(x.adjustment) : '', dec2(x.gain),
    x.term === 'S' ? 'Short-term' : 'Long-term', acctName(x.account)])];
}

export async function stocksPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const [r, listed] = await Promise.all([rec.calc('form8949', { year: y }), rec.list('invacct')]);
  const accounts = Array.isArray(listed) ? listed : [];
  const acctName = (id) => accounts.find((a) => a.id === id)?.name || '';
  const rows = Array.isArray(r.rows) ? r.rows : [];
  const holdings = Array.isArray(r.holdings) ? r.holdings : [];
  const broker = Array.isArray(r.broker) ? r.broker : [];
  view.innerHTML = toolbar(L('股票投资 · Form 8949', 'Investments · Form 8949') + ' · ' + y, yearSelect(y) +
    '<button type="button" class="btn primary addtrade">＋ ' + esc(L('记一笔买卖', 'Add a trade')) + '</button>' +
    '<button type="button" class="btn csv">⬇ CSV</button>') +
    warnBoxes(r.warnings) +
    '<div class="kpis">' + kpi(L('短期盈亏', 'Short-term'), usd(r.short_term_gain), neg(r.short_term_gain) ? 'bad' : '') +
    kpi(L('长期盈亏', 'Long-term'), usd(r.long_term_gain), neg(r.long_term_gain) ? 'bad' : '') +
    kpi(L('合计', 'Net'), usd(r.net_gain), neg(r.net_gain) ? 'bad' : 'good') + '</div>' +
    brokerCard(broker) + boxCard(r) + detailCard(rows, acctName) + holdingsCard(holdings) +
    '<div class="trades"></div><div class="accts"></div>';

  bindYear(view, 'stocks', y, redraw);
  view.querySelector('.addtrade').addEventListener('click', () => {
    if (!accounts.length) {
      toast(L('请先添加证券账户', 'Add a brokerage account first'), true);
      return;
    }
    view.querySelector('.trades .add')?.click();
  });
  view.querySelector('.btn.csv').addEventListener('click', () => exportRows('8949-' + y + '.csv', csvRows(rows, acctName)));
  for (const b of view.querySelectorAll('.setprice')) {
    b.addEventListener('click', () => openPrice(holdings[Number(b.dataset.i)], redraw));
  }
  for (const b of view.querySelectorAll('.broker .swap')) {
    b.addEventListener('click', () => swapBroker(broker[Number(b.dataset.i)], redraw));
  }

  await crudSection(view.querySelector('.trades'), {
    kind: 'trade',
    title: ['买卖记录', 'Trades'],
    fields: [
      { k: 'account', type: 'select', label: ['账户', 'Account'], options: recChoices(accounts), req: true },
      { k: 'date', type: 'date', label: ['成交日期', 'Trade date'], def: today(), req: true },
      { k: 'action', type: 'select', label: ['买 / 卖', 'Buy / sell'], options: [['buy', '买入', 'Buy'], ['sell', '卖出', 'Sell']] },
      { k: 'symbol', label: ['代码', 'Symbol'], req: true },
      { k: 'qty', type: 'number', label: ['股数', 'Shares'], req: true },
      { k: 'amount', type: 'money', label: ['成交金额（股数 × 价格）', 'Amount (shares × price)'], req: true },
      { k: 'fees', type: 'money', label: ['手续费', 'Fees'] },
      { k: 'fund', type: 'check', wide: true,
        label: ['买的是基金 / ETF，或股息再投资（2012 年起券商才报成本）', 'Fund / ETF shares or dividend reinvestment (basis reported from 2012)'] },
      { k: 'note', label: ['备注', 'Note'], wide: true },
    ],
    sort: (a, b) => String(b.date || '').localeCompare(String(a.date || '')),
    columns: [
      { label: ['日期', 'Date'], k: 'date' },
      { label: '', v: (t) => (t.action === 'sell' ? L('卖', 'Sell') : L('买', 'Buy')) },
      { label: ['代码', 'Symbol'], k: 'symbol' },
      { label: ['股数', 'Shares'], k: 'qty' },
      { label: ['金额', 'Amount'], k: 'amount', money: true },
    ],
    after: redraw,
  });
  await crudSection(view.querySelector('.accts'), {
    kind: 'invacct',
    title: ['证券账户', 'Brokerage accounts'],
    fields: [
      { k: 'name', label: ['名称', 'Name'], req: true },
      { k: 'broker', label: ['券商', 'Broker'] },
      { k: 'basis_reported', type: 'check', def: true,
        label: ['券商向 IRS 报告成本（2011 年起买的股票；更早买的自动填 B / E 栏）', 'Broker reports basis to the IRS (shares bought from 2011; earlier lots go to box B / E by themselves)'] },
      { k: 'no_1099b', type: 'check',
        label: ['没有 1099-B（例如海外券商、私人公司股份）：8949 第 C / F 栏', 'No 1099-B (e.g. a foreign broker or private shares): 8949 boxes C / F'] },
      { k: 'active', type: 'check', label: ['在用', 'Active'], def: true },
    ],
    columns: [{ label: ['名称', 'Name'], k: 'name' }, { label: ['券商', 'Broker'], k: 'broker' }],
    after: redraw,
  });
}
