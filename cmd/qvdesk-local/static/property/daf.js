// The donor-advised fund page: the year's deductions, the lots best given, and the contributions
// to the fund and grants from it.
import { L, pk, esc, usd, today } from '../core/util.js';
import { rec, crudSection } from '../core/crud.js';
import { pageYear, yearSelect, bindYear, kpi, listOrNone, recChoices, toolbar, tableHtml } from './propkit.js';

const NONE = ['', '—', '—'];

function candidatesCard(list) {
  const body = list.length
    ? tableHtml('cands', [L('代码', 'Symbol'), L('买入', 'Acquired'), [L('股数', 'Shares'), true], [L('成本', 'Cost'), true],
      [L('市值', 'Value'), true], [L('涨幅', 'Gain %'), true], L('建议', 'Advice')], list.map((c) =>
      '<tr><td><b>' + esc(c.symbol) + '</b></td><td class="date">' + esc(c.acquired) + '</td>' +
      '<td class="num">' + esc(c.qty) + '</td><td class="num">' + esc(usd(c.cost)) + '</td>' +
      '<td class="num">' + esc(usd(c.value)) + '</td><td class="num">' + esc(c.gain_pct + '%') + '</td>' +
      '<td class="txt">' + esc(pk(c.advice)) + '</td></tr>').join(''))
    : '<p class="muted hint">' + esc(L('在「股票投资」页记录持仓并填上现价后，这里会列出最适合捐的批次（持有超过一年、涨得最多的）。',
      'Record holdings and current prices on the Investments page to see the best lots to give (long-term, most appreciated).')) + '</p>';
  return '<div class="card cands"><h3>' + esc(L('哪些股票适合捐？', 'Which shares to give?')) + '</h3>' + body + '</div>';
}

// The lots a gift may come from: those still held, with the shares left in them (the server's
// `lots`, as the holdings table shows them), and the lot a listed gift already names when nothing
// of it is left, so that editing that gift keeps its choice.
function lotChoices(lots, trades, gifts) {
  const out = lots.map((h) => {
    const text = h.symbol + ' ' + h.acquired + ' ×' + h.qty;
    return [h.lot, text, text];
  });
  for (const g of gifts) {
    if (!g.lot || out.some((o) => o[0] === g.lot)) continue;
    const t = trades.find((x) => x.id === g.lot);
    if (!t) continue;
    const text = t.symbol + ' ' + t.date + ' ×0';
    out.push([t.id, text, text]);
  }
  return out;
}

// The gift form; the stock fields show for stock gifts, the lot choice only when there are lots.
function giftFields(accounts, buys) {
  const stock = (v) => v.type === 'stock';
  const fields = [
    { k: 'date', type: 'date', label: ['日期', 'Date'], def: today(), req: true },
    { k: 'daf', label: ['DAF（例如 Fidelity Charitable）', 'DAF (e.g. Fidelity Charitable)'] },
    { k: 'type', type: 'select', label: ['类型', 'Type'], options: [['cash', '现金', 'Cash'], ['stock', '股票', 'Stock']] },
    { k: 'amount', type: 'money', label: ['金额', 'Amount'], show: (v) => v.type === 'cash' },
  ];
  if (buys.length) {
    fields.push({ k: 'lot', type: 'select', label: ['从哪一批（买入记录）', 'Which lot (purchase)'], show: stock,
      options: [NONE, ...buys] });
  }
  fields.push(
    { k: 'symbol', label: ['代码', 'Symbol'], show: stock },
    { k: 'qty', type: 'number', label: ['股数', 'Shares'], show: stock },
    { k: 'fmv', type: 'money', label: ['捐出当天市值（合计）', 'Market value on gift date (total)'], show: stock },
    { k: 'cost', type: 'money', label: ['成本（选了批次可留空）', 'Cost (blank if a lot is chosen)'], show: stock },
    { k: 'acquired', type: 'date', label: ['买入日期（选了批次可留空）', 'Acquired (blank if a lot is chosen)'], show: stock },
    { k: 'account', type: 'select', label: ['证券账户', 'Brokerage account'], show: stock, options: [NONE, ...recChoices(accounts)] },
    { k: 'note', label: ['备注', 'Note'], wide: true },
  );
  return fields;
}

export async function dafPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const [r, accounts, trades, gifts] = await Promise.all([
    rec.calc('daf', { year: y }), listOrNone(rec.list('invacct')), listOrNone(rec.list('trade')),
    listOrNone(rec.list('dafgift')),
  ]);
  const inYear = (x) => String(x.date || '').startsWith(String(y));
  const buys = lotChoices(Array.isArray(r.lots) ? r.lots : [], trades, gifts.filter(inYear));
  view.innerHTML = toolbar(L('捐赠者建议基金（DAF）', 'Donor-advised fund (DAF)') + ' · ' + y, yearSelect(y)) +
    '<div class="kpis">' + kpi(L('现金捐入（可抵税）', 'Cash in (deductible)'), usd(r.cash_deduction)) +
    kpi(L('股票捐入（可抵税）', 'Stock in (deductible)'), usd(r.stock_deduction)) +
    kpi(L('免掉的资本利得', 'Capital gains avoided'), usd(r.gain_avoided), 'good') +
    kpi(L('今年拨款', 'Grants this year'), usd(r.grants_year)) +
    kpi(L('基金余额（估算）', 'Balance (est.)'), usd(r.balance_estimate)) + '</div>' +
    candidatesCard(Array.isArray(r.candidates) ? r.candidates : []) +
    '<div class="gifts"></div><div class="grants"></div><p class="muted small note">' + esc(pk(r.note)) + '</p>';
  bindYear(view, 'daf', y, redraw);

  await crudSection(view.querySelector('.gifts'), {
    kind: 'dafgift',
    title: ['捐入 DAF', 'Contributions to the DAF'],
    fields: giftFields(accounts, buys),
    filter: inYear,
    columns: [
      { label: ['日期', 'Date'], k: 'date' },
      { label: ['类型', 'Type'], v: (g) => (g.type === 'cash' ? L('现金', 'Cash') : g.symbol + ' ×' + g.qty) },
      { label: ['金额 / 市值', 'Amount / value'], money: true, v: (g) => (g.type === 'cash' ? g.amount : g.fmv) },
    ],
    after: redraw,
  });
  await crudSection(view.querySelector('.grants'), {
    kind: 'dafgrant',
    title: ['从 DAF 拨款给慈善机构', 'Grants from the DAF'],
    empty: ['拨款不再抵税（捐入时已经抵过）', 'Grants are not deductible again (you deducted the contribution)'],
    fields: [
      { k: 'date', type: 'date', label: ['日期', 'Date'], def: today(), req: true },
      { k: 'charity', label: ['慈善机构', 'Charity'], req: true },
      { k: 'amount', type: 'money', label: ['金额', 'Amount'], req: true },
      { k: 'note', label: ['备注', 'Note'] },
    ],
    filter: inYear,
    columns: [
      { label: ['日期', 'Date'], k: 'date' },
      { label: ['机构', 'Charity'], k: 'charity' },
      { label: ['金额', 'Amount'], k: 'amount', money: true },
    ],
    after: redraw,
  });
}
