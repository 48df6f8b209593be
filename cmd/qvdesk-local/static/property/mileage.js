// The mileage page: the year's standard-mileage summary by vehicle and purpose, its year-end
// posting, the vehicles with their odometer readings, and the year's trips.
import { S, L, pk, esc, usd, toast, acctOptions, fieldError } from '../core/util.js';
import { rec, formModal, crudSection } from '../core/crud.js';
import {
  pageYear, yearSelect, bindYear, warnBoxes, kpi, propertyList, errText, toolbar, tableHtml, staleBox, actOnPage,
} from './propkit.js';
import { tripFields, purposeLabel, tripMiles } from './tripform.js';

const num = (v) => (v === null || v === undefined ? '—' : String(v));

function ratesLine(rates) {
  const colon = L('：', ': ');
  return (Array.isArray(rates) ? rates : []).map((r) => r.from + ' ' + L('起', 'on') + colon +
    L('营业', 'business') + ' ' + r.business + ' · ' + L('医疗', 'medical') + ' ' + r.medical + ' · ' +
    L('慈善', 'charity') + ' ' + r.charity).join(L('；', '; '));
}

function rowsHtml(rows, properties) {
  if (!rows.length) return '<tr class="empty"><td colspan="6" class="muted">—</td></tr>';
  const propName = (id) => properties.find((p) => p.id === id)?.name || id;
  return rows.map((r) => '<tr><td class="txt">' + esc(r.vehicle_name || '—') + '</td><td class="txt">' +
    esc(pk(r.label) + (r.purpose === 'rental' ? ' · ' + propName(r.property) : '')) + '</td>' +
    '<td class="num">' + esc(r.miles) + '</td><td class="num">' + esc(r.miles_h2) + '</td>' +
    '<td class="num parking">' + esc(Number(r.parking_tolls) ? usd(r.parking_tolls) : '') + '</td>' +
    '<td class="num">' + esc(usd(r.deduction)) + '</td></tr>').join('');
}

// A posted year whose entry no longer books what the trips give: said, with the one action that puts
// the current figure in its place (the credit where it went before).
function staleHtml(r, y) {
  if (!r.posted_stale) return '';
  return staleBox(L('已入账的数字过时了', 'The posted entry is out of date'),
    L(y + ' 年入账的是 ' + usd(r.posted_total) + '，出行记录现在是 ' + usd(r.postable_total) +
      '（入账后又记或改了出行）。报税表按已入账的数字算，直到替换为止。',
    'The ' + y + ' entry books ' + usd(r.posted_total) + '; the trips now give ' + usd(r.postable_total) +
      ' (trips logged or changed since). The return keeps the posted figure until it is replaced.'));
}

function vehicleRows(vehicles) {
  if (!vehicles.length) return '<tr class="empty"><td colspan="5" class="muted">—</td></tr>';
  return vehicles.map((v, i) => '<tr class="click" tabindex="0" data-i="' + i + '"><td class="txt">' + esc(v.name) + '</td>' +
    '<td>' + esc(v.method === 'actual' ? L('实际费用', 'Actual') : L('标准里程', 'Standard')) + '</td>' +
    '<td class="num">' + esc(num(v.total_miles)) + '</td><td class="num">' + esc(v.business_miles) + '</td>' +
    '<td class="num">' + esc(v.business_pct === null || v.business_pct === undefined ? '—' : v.business_pct + '%') +
    '</td></tr>').join('');
}

// The vehicle form. The page year's readings change only when one of them is typed, so saving a
// vehicle without them keeps what it had.
function openVehicle(veh, y, redraw) {
  const odo = veh && veh.odo && typeof veh.odo === 'object' ? veh.odo : {};
  const pair = Array.isArray(odo[y]) ? odo[y] : null;
  const value = veh
    ? { name: veh.name, placed: veh.placed, method: veh.method || 'standard', active: veh.active !== false,
      o0: pair ? pair[0] : '', o1: pair ? pair[1] : '' }
    : { method: 'standard', active: true };
  const fields = [
    { k: 'name', label: ['名称', 'Name'], req: true },
    { k: 'placed', type: 'date', label: ['开始用于工作的日期', 'Placed in service'] },
    { k: 'method', type: 'select', label: ['方法', 'Method'],
      options: [['standard', '标准里程', 'Standard mileage'], ['actual', '实际费用', 'Actual expenses']] },
    // Read as typed text: a blank reading differs from a typed 0.
    { k: 'o0', label: [y + ' 年初里程表', y + ' start odometer'] },
    { k: 'o1', label: [y + ' 年底里程表', y + ' end odometer'] },
    { k: 'active', type: 'check', label: ['在用', 'Active'], def: true },
  ];
  const reading = (t) => {
    const s = String(t ?? '').replace(/,/g, '').trim();
    return s === '' ? 0 : Number(s);
  };
  formModal(L('车辆', 'Vehicle'), fields, value, async (v) => {
    const next = { ...odo };
    if (String(v.o0 ?? '').trim() !== '' || String(v.o1 ?? '').trim() !== '') next[y] = [reading(v.o0), reading(v.o1)];
    const body = { name: v.name, placed: v.placed || '', method: v.method, active: Boolean(v.active), odo: next };
    await rec.put('vehicle', veh ? veh.id : null, body);
    await redraw();
  }, veh ? { onDelete: async () => { await rec.del('vehicle', veh.id); await redraw(); } } : {});
}

export async function mileagePage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const type = S.book?.info?.type;
  const [r, vehicleList, properties, charities] = await Promise.all([
    rec.calc('mileage', { year: y }),
    rec.list('vehicle'),
    propertyList(),
    rec.list('charityorg'),
  ]);
  const vehiclesRec = Array.isArray(vehicleList) ? vehicleList : [];
  const orgs = Array.isArray(charities) ? charities : [];
  const ded = r.deductions || {};
  const posted = Boolean(r.posted_entry);
  const offer = type !== 'nonprofit' && !posted &&
    (Number(ded.rental) > 0 || (type !== 'personal' && Number(ded.business) > 0));
  const rows = Array.isArray(r.rows) ? r.rows : [];
  const vehicles = Array.isArray(r.vehicles) ? r.vehicles : [];
  const owner = (S.accounts || []).find((a) => a.code === '3100');

  let postHtml = '';
  if (offer) {
    postHtml = '<div class="row mpost"><label class="fld"><span>' +
      esc(L('贷记科目（通常是业主投入）', 'Credit account (usually owner contributions)')) + '</span>' +
      '<select name="credit">' + acctOptions((a) => a.type === 'equity' || a.type === 'liability', owner ? owner.id : '') +
      '</select></label><button type="button" class="btn primary post">' +
      esc(L('把 ' + y + ' 年营业 / 出租屋里程入账', 'Post ' + y + ' business / rental mileage')) + '</button></div>';
  } else if (posted && r.posted_stale) {
    postHtml = '<p class="posted warn-text">' + esc('⚠ ' + L('已入账，但已过时', 'Posted, out of date')) + '</p>';
  } else if (posted) {
    postHtml = '<p class="posted good-text">' + esc('✔ ' + L('已入账', 'Posted')) + '</p>';
  }

  view.innerHTML = toolbar(L('车辆里程', 'Mileage') + ' · ' + y, yearSelect(y) +
    '<button type="button" class="btn primary logtrip">＋ ' + esc(L('记一次出行', 'Log a trip')) + '</button>') +
    warnBoxes(r.warnings) + staleHtml(r, y) +
    '<p class="small muted rates">' + esc(L('IRS 费率（美分 / 英里）', 'IRS rates (cents / mile)') + L('：', ': ') +
      ratesLine(r.rates)) + '</p>' +
    '<div class="kpis">' + kpi(L('营业', 'Business'), usd(ded.business)) + kpi(L('出租屋', 'Rental'), usd(ded.rental)) +
    kpi(L('医疗', 'Medical'), usd(ded.medical)) +
    kpi(L('慈善（未减报销）', 'Charity (before reimbursements)'), usd(ded.charity)) + '</div>' +
    '<div class="card">' + tableHtml('milerows', [L('车辆', 'Vehicle'), L('用途', 'Purpose'), [L('英里', 'Miles'), true],
      [L('7 月起', 'From Jul'), true], [L('停车、过路费', 'Parking & tolls'), true], [L('扣除额', 'Deduction'), true]],
    rowsHtml(rows, properties)) +
    postHtml + '<p class="muted small note">' + esc(pk(r.note)) + '</p></div>' +
    '<div class="card vehicles"><div class="toolbar"><h3>' + esc(L('车辆', 'Vehicles')) + '</h3><span class="spacer"></span>' +
    '<button type="button" class="btn sm addveh">＋ ' + esc(L('新增', 'Add')) + '</button></div>' +
    tableHtml('vehlist', [L('车辆', 'Vehicle'), L('方法', 'Method'), [L('全年里程', 'Total miles'), true],
      [L('营业', 'Business'), true], [L('营业比例', 'Business %'), true]], vehicleRows(vehicles)) + '</div>' +
    '<div class="trips"></div>';

  bindYear(view, 'mileage', y, redraw);
  const vehRecord = (id) => vehiclesRec.find((v) => v.id === id) || null;
  view.querySelector('.addveh').addEventListener('click', () => openVehicle(null, y, redraw));
  for (const tr of view.querySelectorAll('table.vehlist tr.click')) {
    tr.addEventListener('click', () => {
      const row = vehicles[Number(tr.dataset.i)];
      openVehicle(vehRecord(row.id) || row, y, redraw);
    });
  }
  const post = view.querySelector('.btn.post');
  if (post) {
    post.addEventListener('click', async () => {
      const credit = view.querySelector('select[name=credit]');
      if (!credit.value) {
        fieldError(credit, L('请选择贷记科目（通常是业主投入）', 'Choose the credit account (usually owner contributions)'));
        return;
      }
      await actOnPage(view, post, 'mile_post', { year: y, account: credit.value }, L('已入账', 'Posted'), redraw);
    });
  }

  const replace = view.querySelector('.btn.replace');
  if (replace) replace.addEventListener('click', () => actOnPage(view, replace, 'mile_post', { year: y, replace: true }, L('已替换入账', 'Replaced'), redraw));

  const prefix = String(y);
  await crudSection(view.querySelector('.trips'), {
    kind: 'trip',
    title: [y + ' 年出行记录', y + ' trips'],
    fields: tripFields({ vehicles: vehiclesRec, properties, charities: orgs, personal: type === 'personal' }),
    filter: (t) => String(t.date || '').startsWith(prefix),
    sort: (a, b) => String(b.date || '').localeCompare(String(a.date || '')),
    columns: [
      { label: ['日期', 'Date'], k: 'date' },
      { label: ['用途', 'Purpose'], v: (t) => purposeLabel(t.purpose) },
      { label: ['路线', 'Route'], v: (t) => [t.from, t.to].filter(Boolean).join(' → ') },
      { label: ['英里', 'Miles'], v: (t) => tripMiles(t) },
    ],
    after: redraw,
  });
  view.querySelector('.logtrip').addEventListener('click', () => view.querySelector('.trips .add')?.click());
}
