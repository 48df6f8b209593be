// The nonprofit page file. The statements page of US nonprofit books: the Form 990 guidance of a
// year with its warnings, the statement of activities in the two net-asset columns with its tie-out
// to the balance sheet, functional expenses by Part IX line, the Part VIII revenue lines and the
// Schedule B donors. Every text from the book reaches the page through esc.
import { L, pk, esc, usd } from './util.js';
import { rec } from './crud.js';
import { yearQ, yearSel, bindYr } from './biz.js';

// Every nonprofit page adds the accounts gifts post to before it reads; a book that cannot take
// them (a closed year, a read-only view) still shows what it has.
async function setup() {
  try {
    await rec.act('np_setup', {});
  } catch {
    // Reading goes on without them.
  }
}

const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

function kpi(label, value, cls) {
  return '<div class="kpi ' + cls + '"><div class="muted small">' + esc(label) + '</div><div class="kpi-v">' + esc(value) + '</div></div>';
}

function row(label, cells, cls = '') {
  return '<tr' + (cls ? ' class="' + cls + '"' : '') + '><td class="txt">' + esc(label) + '</td>' +
    cells.map((c) => '<td class="num">' + esc(usd(c)) + '</td>').join('') + '</tr>';
}

function activitiesCard(a) {
  const col = (c) => [n(c?.without), n(c?.with), n(c?.without) + n(c?.with)];
  const rel = n(a?.released);
  const exp = n(a?.expenses);
  const tie = a?.balanced
    ? '✔ ' + L('和资产负债表一致', 'Ties to the balance sheet')
    : L('和资产负债表不一致', 'Does not tie to the balance sheet');
  return '<div class="card"><h3>' + esc(L('业务活动表', 'Statement of activities')) + '</h3>' +
    '<div class="tablewrap"><table class="list npact"><thead><tr><th></th><th class="num">' + esc(L('无限制', 'Without restrictions')) +
    '</th><th class="num">' + esc(L('有限制', 'With restrictions')) + '</th><th class="num">' + esc(L('合计', 'Total')) + '</th></tr></thead><tbody>' +
    (a?.revenue || []).map((r) => row((r.code || '') + ' ' + pk(r.name), col(r))).join('') +
    row(L('收入合计', 'Total revenue'), col(a?.revenue_total), 'total') +
    row(L('解除限制', 'Released from restrictions'), [rel, -rel, 0]) +
    row(L('费用', 'Expenses'), [-exp, 0, -exp]) +
    row(L('净资产变动', 'Change in net assets'), col(a?.change), 'total') +
    row(L('期初净资产', 'Net assets, beginning'), col(a?.begin)) +
    row(L('期末净资产', 'Net assets, end'), col(a?.end), 'total') +
    '</tbody></table></div><p class="small tie' + (a?.balanced ? '' : ' bad') + '">' + esc(tie + ' (' + L('资产', 'assets') + ' ' +
      usd(a?.assets) + ' − ' + L('负债', 'liabilities') + ' ' + usd(a?.liabilities) + ')') + '</p></div>';
}

function functionalCard(f) {
  const t = f?.totals || {};
  const cells = (r) => ['program', 'mgmt', 'fund'].map((k) => '<td class="num">' + esc(usd(r?.[k])) + '</td>').join('') +
    '<td class="num' + (n(r?.unassigned) !== 0 ? ' warn' : '') + '">' + esc(usd(r?.unassigned)) + '</td><td class="num">' + esc(usd(r?.total)) + '</td>';
  return '<div class="card"><h3>' + esc(L('功能费用（990 第 IX 部分）', 'Functional expenses (990 Part IX)')) + '</h3>' +
    '<div class="tablewrap"><table class="list npfunc"><thead><tr><th>' + esc(L('行', 'Line')) + '</th><th>' + esc(L('科目', 'Account')) +
    '</th><th class="num">' + esc(L('项目', 'Program')) + '</th><th class="num">' + esc(L('管理', 'Management')) + '</th><th class="num">' +
    esc(L('筹款', 'Fundraising')) + '</th><th class="num">' + esc(L('未分类', 'Unassigned')) + '</th><th class="num">' + esc(L('合计', 'Total')) +
    '</th></tr></thead><tbody>' +
    (f?.rows || []).map((r) => '<tr><td>' + esc(r.line) + '</td><td class="txt">' + esc((r.code || '') + ' ' + pk(r.name)) + '</td>' + cells(r) + '</tr>').join('') +
    '<tr class="total"><td></td><td>' + esc(L('合计', 'Total')) + '</td>' + cells(t) + '</tr></tbody></table></div></div>';
}

function revenueCard(g) {
  const lines = g?.revenue_lines || [];
  const donors = g?.schedule_b || [];
  return '<div class="card"><h3>' + esc(L('990 第 VIII 部分：收入', '990 Part VIII: revenue')) + '</h3>' +
    '<table class="list np8"><tbody>' + (lines.length
      ? lines.map((l) => '<tr><td>' + esc(l.line) + '</td><td class="txt">' + esc(pk(l.label)) + '</td><td class="num">' + esc(usd(l.amount)) + '</td></tr>').join('')
      : '<tr><td colspan="3" class="muted">—</td></tr>') + '</tbody></table>' +
    '<h3>' + esc(L('Schedule B：一年捐 $5,000 以上的捐款人', 'Schedule B: donors of $5,000+')) + '</h3>' +
    '<table class="list npschb"><tbody>' + (donors.length
      ? donors.map((d) => '<tr><td class="txt">' + esc(d.name) + '</td><td class="txt">' + esc(d.address) + '</td><td class="num">' + esc(usd(d.total)) + '</td></tr>').join('')
      : '<tr><td colspan="3" class="muted">—</td></tr>') + '</tbody></table>' +
    '<p class="muted small">' + esc(L('Schedule B 的捐款人姓名地址不对外公开（报 IRS 时需要）。', 'Schedule B donor names and addresses are not public (the IRS copy needs them).')) + '</p></div>';
}

async function np990Page() {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const y = yearQ();
  view.innerHTML = '<p class="muted">' + esc(L('正在计算…', 'Working…')) + '</p>';
  await setup();
  const [a, f, g] = await Promise.all([
    rec.calc('np_activities', { year: y }),
    rec.calc('np_functional', { year: y }),
    rec.calc('form990', { year: y }),
  ]);
  const form = g?.form || '—';
  view.innerHTML = '<div class="toolbar"><h2></h2>' + yearSel(y) + '<span class="spacer"></span>' +
    '<button type="button" class="btn printnp no-print">' + esc(L('打印', 'Print')) + '</button></div>' +
    (g?.warnings || []).map((w) => '<div class="warnbox">' + esc(pk(w)) + '</div>').join('') +
    '<div class="kpis npkpis">' +
    kpi(L('要报', 'Form to file'), form, 'k-form') +
    kpi(L('毛收入', 'Gross receipts'), usd(g?.gross_receipts), 'k-gross') +
    kpi(L('三年平均', '3-year average'), usd(g?.normally), 'k-normally') +
    kpi(L('年底资产', 'Year-end assets'), usd(g?.total_assets), 'k-assets') +
    kpi(L('项目支出比例', 'Program expense ratio'), n(g?.program_ratio).toFixed(2) + '%', 'k-ratio') + '</div>' +
    '<div class="card"><p class="why">' + esc(pk(g?.why) + (form === '—' ? '' : ' · ' + L('截止', 'Due') + ' ' + (g?.due || ''))) + '</p>' +
    '<p class="muted small">' + esc(pk(g?.note)) + '</p></div>' +
    activitiesCard(a) + functionalCard(f) + revenueCard(g);
  view.querySelector('h2').textContent = L('报表 · 990', 'Statements · 990') + ' · ' + y;
  bindYr(view, 'np990');
  view.querySelector('.printnp').addEventListener('click', () => window.print());
}

export const pages = [
  { key: 'np990', label: ['报表 · 990', 'Statements · 990'], types: ['nonprofit'], countries: ['US'], render: np990Page },
];
