// The rentals page: enabling the rental accounts, the year's summary per property, the property
// records, and the Schedule E (Form 8825) grid.
import { S, L, pk, esc, usd, toast } from '../core/util.js';
import { rec, crudSection } from '../core/crud.js';
import { loadBook } from '../core/openbook.js';
import { pageYear, yearSelect, bindYear, warnBoxes, kpi, errText, toolbar, tableHtml } from './propkit.js';

const PTYPES = [
  [1, '独栋住宅', 'Single family'], [2, '多户住宅', 'Multi-family'], [3, '度假 / 短租', 'Vacation / short-term'],
  [4, '商业', 'Commercial'], [5, '土地', 'Land'], [6, '版税', 'Royalties'], [7, '自租', 'Self-rental'], [8, '其他', 'Other'],
];

// The day fields edit only the year on screen inside `days`.
function propertyFields(y) {
  return [
    { k: 'name', label: ['名称', 'Name'], req: true },
    { k: 'address', label: ['地址', 'Address'] },
    { k: 'ptype', type: 'select', num: true, label: ['类型（Schedule E）', 'Type (Schedule E)'], options: PTYPES },
    { k: 'units', type: 'number', label: ['单元数', 'Units'], def: 1 },
    { k: 'acquired', type: 'date', label: ['购入日期', 'Acquired'] },
    { k: 'placed', type: 'date', label: ['开始出租日期', 'Placed in service'] },
    { k: 'purchase', type: 'money', label: ['购入价', 'Purchase price'] },
    { k: 'closing', type: 'money', label: ['可资本化的过户费', 'Capitalized closing costs'] },
    { k: 'land', type: 'money', label: ['土地价值（不折旧，可参考地税单）', 'Land value (not depreciable; see tax bill)'] },
    { k: 'own_pct', type: 'pct', label: ['持有比例 %', 'Ownership %'], def: 100 },
    { k: 'days.' + y + '.fair', type: 'number', label: [y + ' 年公平租金出租天数', y + ' fair rental days'] },
    { k: 'days.' + y + '.personal', type: 'number', label: [y + ' 年自住天数', y + ' personal use days'] },
    { k: 'active', type: 'check', label: ['在用', 'Active'], def: true },
    // The sale disposes of the property's assets that have no disposal date of their own.
    { k: 'sold', type: 'date', label: ['卖出日期（房屋和改良随之处置）', 'Sold (its building and improvements go with it)'] },
    // The books hold no sale price: the owner works the gain out on Form 4797 and types it here.
    { k: 'sale_gain', type: 'money', label: ['卖出收益（Form 4797，亏损填负数）', 'Gain on sale (Form 4797; a loss negative)'] },
    { k: 'note', label: ['备注', 'Note'], wide: true },
  ];
}

const MONEY_COLS = [
  ['income', '收入', 'Income'], ['operating_expenses', '营运费用', 'Opex'], ['noi', 'NOI', 'NOI'],
  ['interest', '利息', 'Interest'], ['depreciation', '折旧', 'Depreciation'], ['net_income', '净收入', 'Net'],
  ['principal_paid', '本金', 'Principal'], ['cash_flow', '现金流', 'Cash flow'],
];

function summaryTable(props) {
  const rows = props.length
    ? props.map((p) => '<tr><td class="txt pname">' + esc(p.name) + '</td>' +
      MONEY_COLS.map(([k]) => '<td class="num">' + esc(usd(p[k])) + '</td>').join('') + '</tr>').join('')
    : '<tr class="empty"><td colspan="9" class="muted">—</td></tr>';
  return tableHtml('rentsum', [L('房子', 'Property'), ...MONEY_COLS.map(([, zh, en]) => [L(zh, en), true])], rows);
}

function scheduleCard(se, y) {
  const cols = Array.isArray(se.columns) ? se.columns : [];
  const lines = Array.isArray(se.lines) ? se.lines : [];
  const heads = [L('行', 'Line'), ...cols.map((c) => [c.name, true])];
  const days = (c) => (c.fair_rental_days === null || c.fair_rental_days === undefined ? '—' : String(c.fair_rental_days)) +
    ' / ' + (c.personal_use_days ?? 0);
  let body = '<tr class="days"><td><b>2</b> ' + esc(L('出租天数 / 自住天数', 'Fair rental / personal days')) + '</td>' +
    cols.map((c) => '<td class="num">' + esc(days(c)) + '</td>').join('') + '</tr>';
  body += lines.map((l) => '<tr><td><b>' + esc(l.line) + '</b> ' + esc(pk(l.label)) + '</td>' +
    cols.map((c, i) => '<td class="num">' + esc(usd(Array.isArray(l.values) ? l.values[i] : 0)) + '</td>').join('') +
    '</tr>').join('');
  body += '<tr class="total"><td>' + esc(L('净额', 'Net')) + '</td>' +
    cols.map((c) => '<td class="num">' + esc(usd(c.net)) + '</td>').join('') + '</tr>';
  return '<div class="card sched"><div class="toolbar"><h3>' + esc((se.form || 'Schedule E') + ' · ' + y) + '</h3>' +
    '<span class="spacer"></span><button type="button" class="btn sm print">' + esc(L('打印', 'Print')) + '</button></div>' +
    warnBoxes(se.warnings) + tableHtml('schede', heads, body) + '<p class="muted small note">' + esc(pk(se.note)) + '</p></div>';
}

export async function rentalsPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const [sum, se] = await Promise.all([rec.calc('rental_summary', { year: y }), rec.calc('schedule_e', { year: y })]);
  const t = sum.totals || {};
  const net = Number(t.net_income) || 0;
  view.innerHTML = toolbar(L('出租屋', 'Rental properties') + ' · ' + y, yearSelect(y)) +
    (sum.enabled === false
      ? '<div class="card enable"><p>' + esc(L('这个账本还没有出租屋科目（租金收入、房贷利息、维修、折旧……）。',
        "These books don't have rental accounts yet (rents, mortgage interest, repairs, depreciation…).")) + '</p>' +
        '<button type="button" class="btn primary setup">' + esc(L('启用出租屋科目', 'Enable rental accounts')) + '</button></div>'
      : '') +
    warnBoxes(sum.warnings) +
    '<div class="kpis">' + kpi(L('租金收入', 'Rental income'), usd(t.income)) +
    kpi(L('营运费用', 'Operating expenses'), usd(t.operating_expenses)) + kpi('NOI', usd(t.noi)) +
    kpi(L('净收入（报税）', 'Net income (tax)'), usd(t.net_income), net < 0 ? 'bad' : 'good') +
    kpi(L('现金流（扣本金）', 'Cash flow (after principal)'), usd(t.cash_flow)) + '</div>' +
    '<div class="card">' + summaryTable(Array.isArray(sum.properties) ? sum.properties : []) +
    '<p class="muted small">' + esc(L('记账时在分录里选上「出租屋」，收支就会归到那套房。折旧、出租屋里程没入账前也会算进来。',
      'Pick the property on each entry to assign it. Unposted depreciation and rental mileage are included.')) + '</p></div>' +
    '<div class="props"></div>' + scheduleCard(se, y);

  bindYear(view, 'rentals', y, redraw);
  view.querySelector('.sched .print').addEventListener('click', () => window.print());
  const setup = view.querySelector('.btn.setup');
  if (setup) {
    setup.addEventListener('click', async () => {
      setup.disabled = true;
      view.classList.add('busy');
      try {
        await rec.act('rentals_setup', {});
        // The entry dialog's account lists read the book's accounts from the shared state.
        await loadBook(S.book.info.id);
        toast(L('已启用', 'Enabled'));
        await redraw();
      } catch (err) {
        toast(errText(err), true);
        setup.disabled = false;
      } finally {
        view.classList.remove('busy');
      }
    });
  }
  await crudSection(view.querySelector('.props'), {
    kind: 'property',
    title: ['房子档案', 'Properties'],
    fields: propertyFields(y),
    columns: [
      { label: ['名称', 'Name'], k: 'name' },
      { label: ['地址', 'Address'], k: 'address' },
      { label: ['购入价', 'Price'], k: 'purchase', money: true },
      { label: ['比例', 'Own'], v: (p) => (p.own_pct ?? 100) + '%' },
    ],
    after: redraw,
  });
}
