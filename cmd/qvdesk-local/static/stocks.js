// The stocks page: the year's Form 8949 with its box totals and detail, the lots still held with
// their prices, the trades and the brokerage accounts.
import { L, pk, esc, usd, today, toast } from './util.js';
import { rec, formModal, crudSection } from './crud.js';
import { exportRows } from './verify.js';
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

function detailCard(rows, acctName) {
  const body = rows.length
    ? rows.map((x) => '<tr><td><b>' + esc(x.box) + '</b></td><td class="txt">' + esc(x.description) +
      '<div class="muted small">' + esc(acctName(x.account)) + '</div></td>' +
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
  view.innerHTML = toolbar(L('股票投资 · Form 8949', 'Investments · Form 8949') + ' · ' + y, yearSelect(y) +
    '<button type="button" class="btn primary addtrade">＋ ' + esc(L('记一笔买卖', 'Add a trade')) + '</button>' +
    '<button type="button" class="btn csv">⬇ CSV</button>') +
    warnBoxes(r.warnings) +
    '<div class="kpis">' + kpi(L('短期盈亏', 'Short-term'), usd(r.short_term_gain), neg(r.short_term_gain) ? 'bad' : '') +
    kpi(L('长期盈亏', 'Long-term'), usd(r.long_term_gain), neg(r.long_term_gain) ? 'bad' : '') +
    kpi(L('合计', 'Net'), usd(r.net_gain), neg(r.net_gain) ? 'bad' : 'good') + '</div>' +
    boxCard(r) + detailCard(rows, acctName) + holdingsCard(holdings) +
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
        label: ['券商向 IRS 报告成本（2011 年后买的股票一般是）', 'Broker reports basis to the IRS (usual for shares bought after 2011)'] },
      { k: 'no_1099b', type: 'check',
        label: ['没有 1099-B（例如海外券商、私人公司股份）：8949 第 C / F 栏', 'No 1099-B (e.g. a foreign broker or private shares): 8949 boxes C / F'] },
      { k: 'active', type: 'check', label: ['在用', 'Active'], def: true },
    ],
    columns: [{ label: ['名称', 'Name'], k: 'name' }, { label: ['券商', 'Broker'], k: 'broker' }],
    after: redraw,
  });
}
