// The charity-driving page: the reimbursement claim of one charity over a period, printable and as
// CSV, with the charities driven for and the reimbursements received.
import { S, L, pk, esc, usd, today } from '../core/util.js';
import { rec, formModal, crudSection } from '../core/crud.js';
import { exportRows } from '../core/verify.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';
import { listOrNone, recChoices, dec2, usDate, toolbar, tableHtml } from './propkit.js';
import { tripFields, tripMiles } from './tripform.js';

const route = (t) => [t.from, t.to].filter(Boolean).join(' → ') + (t.round_trip ? ' ⇄' : '');

function claimCard(r, name) {
  const trips = Array.isArray(r.trips) ? r.trips : [];
  const money = (d) => '<td class="num">' + esc(usd(d)) + '</td>';
  const body = (trips.length
    ? trips.map((t) => '<tr><td class="date">' + esc(t.date) + '</td><td class="txt">' + esc(route(t)) + '</td>' +
      '<td class="txt">' + esc(t.note) + '</td><td class="num">' + esc(t.total_miles ?? tripMiles(t)) + '</td>' +
      money(t.gas) + money(t.tolls) + money(t.claim) + '</tr>').join('')
    : '<tr class="empty"><td colspan="7" class="muted">—</td></tr>') +
    '<tr class="total"><td colspan="3">' + esc(L('合计', 'Total')) + '</td><td class="num">' + esc(r.miles) + '</td>' +
    money(r.gas) + money(r.tolls) + money(r.claim_total) + '</tr>';
  const outstanding = Number(r.outstanding) || 0;
  return '<div class="card claim"><h3>' + esc(L('开车报销申请', 'Driving reimbursement claim') + ' — ' + name) + '</h3>' +
    '<p class="period" title="' + esc(L('报销期间', 'Claim period')) + '">' + esc(r.from + ' – ' + r.to) + '</p>' +
    tableHtml('claimrows', [L('日期', 'Date'), L('路线', 'Route'), L('备注', 'Purpose'), [L('英里', 'Miles'), true],
      [L('油费', 'Gas'), true], [L('路桥费', 'Tolls'), true], [L('申请', 'Claim'), true]], body) +
    '<table class="list kv sums"><tbody>' +
    '<tr><td>' + esc(L('已收到报销', 'Reimbursed')) + '</td>' + money(r.reimbursed) + '</tr>' +
    '<tr class="outstanding' + (outstanding !== 0 ? ' bad-text' : '') + '"><td>' + esc(L('还没报销', 'Outstanding')) + '</td>' +
    money(r.outstanding) + '</tr>' +
    '<tr class="no-print"><td>' + esc(L('可抵税（14¢/英里 + 停车 + 路桥 − 报销）', 'Deductible (14¢/mi + parking + tolls − reimbursed)')) +
    '</td>' + money(r.deductible) + '</tr></tbody></table>' +
    '<p class="muted small note no-print">' + esc(pk(r.note)) + '</p></div>';
}

const CSV_HEAD = ['Date', 'From', 'To', 'Round trip', 'Miles', 'Gas', 'Tolls', 'Claim', 'Note'];

function csvRows(r) {
  const trips = Array.isArray(r.trips) ? r.trips : [];
  return [CSV_HEAD, ...trips.map((t) => [usDate(t.date), t.from, t.to, t.round_trip ? 'Y' : '', t.total_miles ?? tripMiles(t),
    dec2(t.gas), dec2(t.tolls), dec2(t.claim), t.note])];
}

export async function charityDrivePage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const q = hashQuery();
  const cur = new Date().getFullYear();
  const from = q.get('from') || cur + '-01-01';
  const to = q.get('to') || cur + '-12-31';
  const [listed, vehicles, properties] = await Promise.all([
    rec.list('charityorg'), listOrNone(rec.list('vehicle')), listOrNone(rec.list('property')),
  ]);
  const orgs = Array.isArray(listed) ? listed : [];
  const wanted = q.get('org');
  const org = orgs.find((o) => o.id === wanted) || orgs[0] || null;
  const r = org ? await rec.calc('charity_drive', { org: org.id, from, to }) : null;

  // The period the page covers is in its heading, with or without a charity to claim from.
  view.innerHTML = '<div class="no-print">' + toolbar(L('为慈善机构开车 · 报销', 'Charity driving · reimbursements'),
    '<span class="cdperiod">' + esc(L('期间：{0} 至 {1}', 'Period: {0} to {1}', from, to)) + '</span>') + '</div>' +
    (org
      ? '<form class="row no-print cdform"><label class="fld"><span>' + esc(L('机构', 'Charity')) + '</span>' +
        '<select name="org">' + orgs.map((o) => '<option value="' + esc(o.id) + '"' + (o.id === org.id ? ' selected' : '') + '>' +
          esc(o.name || o.id) + '</option>').join('') + '</select></label>' +
        '<label class="fld"><span>' + esc(L('从', 'From')) + '</span><input type="date" name="from" value="' + esc(from) + '"></label>' +
        '<label class="fld"><span>' + esc(L('到', 'To')) + '</span><input type="date" name="to" value="' + esc(to) + '"></label>' +
        '<div class="actions"><button type="submit" class="btn">' + esc(L('查看', 'Show')) + '</button>' +
        '<button type="button" class="btn primary logtrip">＋ ' + esc(L('记一次出行', 'Log a trip')) + '</button>' +
        '<button type="button" class="btn print">' + esc(L('打印报销单', 'Print claim')) + '</button>' +
        '<button type="button" class="btn csv">⬇ CSV</button></div></form>' + claimCard(r, org.name || org.id)
      : '') +
    '<div class="orgs no-print"></div>' + (org ? '<div class="reimbs no-print"></div>' : '');

  if (org) {
    const form = view.querySelector('.cdform');
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      goTo(hashFor('charitydrive', { org: form.elements.org.value, from: form.elements.from.value, to: form.elements.to.value }),
        redraw);
    });
    form.querySelector('.print').addEventListener('click', () => window.print());
    form.querySelector('.csv').addEventListener('click', () => exportRows('charity-driving-' + from + '-' + to + '.csv', csvRows(r)));
    form.querySelector('.logtrip').addEventListener('click', () => {
      const fields = tripFields({ vehicles, properties, charities: orgs, personal: S.book?.info?.type === 'personal' });
      formModal(L('出行', 'Trip'), fields, { purpose: 'charity', org: org.id, date: today() }, async (v) => {
        await rec.put('trip', null, v);
        await redraw();
      });
    });
  }

  await crudSection(view.querySelector('.orgs'), {
    kind: 'charityorg',
    title: ['慈善机构', 'Charities'],
    empty: ['先添加你开车服务的慈善机构', 'Add the charity you drive for'],
    fields: [
      { k: 'name', label: ['名称', 'Name'], req: true },
      { k: 'ein', label: ['EIN', 'EIN'] },
      { k: 'contact', label: ['联系人 / 报销方式', 'Contact / how to claim'], wide: true },
      { k: 'note', label: ['备注', 'Note'], wide: true },
    ],
    columns: [{ label: ['名称', 'Name'], k: 'name' }, { label: ['EIN', 'EIN'], k: 'ein' }],
    after: redraw,
  });
  if (!org) return;
  await crudSection(view.querySelector('.reimbs'), {
    kind: 'creimb',
    title: ['收到的报销', 'Reimbursements received'],
    filter: (x) => x.org === org.id,
    fields: [
      { k: 'org', type: 'select', label: ['机构', 'Charity'], options: recChoices(orgs), def: org.id },
      { k: 'date', type: 'date', label: ['收到日期', 'Date received'], def: today(), req: true },
      { k: 'amount', type: 'money', label: ['金额', 'Amount'], req: true },
      { k: 'from', type: 'date', label: ['报销期间从', 'Period from'] },
      { k: 'to', type: 'date', label: ['到', 'to'] },
      { k: 'note', label: ['备注', 'Note'], wide: true },
    ],
    columns: [
      { label: ['日期', 'Date'], k: 'date' },
      { label: ['金额', 'Amount'], k: 'amount', money: true },
      { label: ['期间', 'Period'], v: (x) => [x.from, x.to].filter(Boolean).join(' – ') },
    ],
    after: redraw,
  });
}
