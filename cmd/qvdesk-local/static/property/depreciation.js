// The depreciation page: the Form 4562 summary of a year, every fixed asset with its basis and
// depreciation, the asset form, and the year-end posting of the depreciation.
import { S, L, pk, esc, usd, toast } from '../core/util.js';
import { rec, formModal } from '../core/crud.js';
import { pageYear, yearSelect, bindYear, warnBoxes, staleBox, actOnPage } from './propkit.js';

// The members of a stored asset; the rows' computed members are never sent back.
const RECORD_KEYS = ['id', 'property', 'name', 'cat', 'placed', 'cost', 'bus_pct', 'bonus', 's179', 'prior', 'disposed',
  'note', 'over_6000_lb'];

// Buildings (27.5 and 39 years) take neither bonus nor section 179.
const isBuilding = (cat) => /27_5|39/.test(String(cat || ''));

// Form 4562 lines 8 to 13 in order: the section 179 elected, the tentative deduction, the carryover,
// the business income limit, what the year deducts and what it carries over; shown when the year
// elects or carries anything. Line 9 is the smaller of line 5 and line 8: the calculation's own
// figure where it gives one, else line 8 (no dollar limit applied).
function sec179Card(l, note) {
  if (!l || !(Number(l.elected) > 0 || Number(l.carried_in) > 0)) return '';
  const rows = [
    ['8', L('第179条选择扣除的成本', 'Total elected cost of section 179 property'), l.elected],
    ['9', L('暂定扣除额（第 5 行和第 8 行中较小的）', 'Tentative deduction (smaller of line 5 or line 8)'), l.tentative ?? l.elected],
    ['10', L('以前年度结转来的未扣部分', 'Carryover of disallowed deduction from earlier years'), l.carried_in],
    ['11', L('营业收入限额', 'Business income limitation'), l.income],
    ['12', L('今年的第179条扣除', 'Section 179 expense deduction'), l.allowed],
    ['13', L('结转到下一年', 'Carryover to the next year'), l.carryover],
  ];
  return (note ? '<div class="warnbox sec179note">' + esc(pk(note)) + '</div>' : '') +
    '<div class="card"><table class="list sec179"><thead><tr><th>' + esc(L('Form 4562 行', 'Form 4562 line')) + '</th><th></th><th class="num">' +
    esc(L('金额', 'Amount')) + '</th></tr></thead><tbody>' +
    rows.map(([n, label, v]) => '<tr data-line="' + n + '"><td>' + n + '</td><td>' + esc(label) + '</td><td class="num">' +
      esc(usd(v)) + '</td></tr>').join('') + '</tbody></table></div>';
}

function kpi(label, valueHtml, cls, sub = '') {
  return '<div class="kpi ' + cls + '"><div class="muted small">' + esc(label) + '</div><div class="kpi-v">' + valueHtml +
    '</div>' + (sub ? '<div class="muted small sub">' + esc(sub) + '</div>' : '') + '</div>';
}

// The section 179 figure of the year is what Form 4562 line 12 deducts; the cost elected (line 8)
// and what waits for a later year (line 13) are named by their lines when they differ from it.
function sec179Kpi(r) {
  const l = r.sec179 && typeof r.sec179 === 'object' ? r.sec179 : null;
  const allowed = l ? l.allowed : r.sec179_total;
  const parts = [];
  if (l && Number(l.elected) !== Number(l.allowed)) parts.push(L('选择扣除的成本（第 8 行）', 'elected cost (line 8)') + ' ' + usd(l.elected));
  if (l && Number(l.carryover) > 0) parts.push(L('结转下一年（第 13 行）', 'carryover (line 13)') + ' ' + usd(l.carryover));
  return kpi(L('第179条扣除（Form 4562 第 12 行）', 'Section 179 deduction (Form 4562 line 12)'), esc(usd(allowed)), 'sec179', parts.join(' · '));
}

function catText(row) {
  const bonus = Number(row.bonus_pct) || 0;
  return pk(row.cat_label) + (bonus ? ' · bonus ' + bonus + '%' : '');
}

function assetRows(assets) {
  if (!assets.length) {
    return '<tr class="empty"><td colspan="7" class="muted">' + esc(L('还没有资产。出租房屋请把房屋部分（不含土地）作为 27.5 年资产加进来。',
      'No assets yet. For a rental, add the building (excluding land) as a 27.5-year asset.')) + '</td></tr>';
  }
  return assets.map((a, i) => '<tr class="click" tabindex="0" data-i="' + i + '"><td><div class="aname">' + esc(a.name) + '</div>' +
    (a.property_name ? '<div class="muted small pname">' + esc(a.property_name) + '</div>' : '') +
    (a.disposed ? '<div class="muted small disposed">' + esc(L('已处置：{0}', 'Disposed {0}', a.disposed)) + '</div>' : '') +
    // No date of its own: the asset goes with its property, sold on that day.
    (!a.disposed && a.property_sold ? '<div class="muted small disposed withsale">' +
      esc(L('随出租屋卖出：{0}', 'Sold with the property {0}', a.property_sold)) + '</div>' : '') + '</td>' +
    '<td class="cat">' + esc(catText(a)) + (a.dep_note ? '<div class="muted small depnote">' + esc(pk(a.dep_note)) + '</div>' : '') + '</td><td class="nowrap">' + esc(a.placed) + '</td>' +
    '<td class="num">' + esc(usd(a.basis)) + '</td><td class="num">' + esc(usd(a.prior_depreciation)) + '</td>' +
    '<td class="num cur"><b>' + esc(usd(a.current)) + '</b></td><td class="num">' + esc(usd(a.remaining)) + '</td></tr>').join('');
}

function assetFields(cats, properties) {
  const personal = S.book?.info?.type === 'personal';
  return [
    {
      k: 'property', type: 'select', label: ['出租屋（营业资产留空）', 'Property (blank for business assets)'],
      options: [['', '—', '—'], ...properties.map((p) => [p.id, p.name || p.id, p.name || p.id])],
    },
    { k: 'name', label: ['名称', 'Name'], req: true },
    {
      k: 'cat', type: 'select', label: ['类别', 'Category'],
      options: Object.entries(cats || {}).map(([k, c]) => [k, c.label?.zh || k, c.label?.en || k]),
    },
    { k: 'placed', type: 'date', label: ['开始使用日期', 'Placed in service'], req: true },
    { k: 'cost', type: 'money', label: ['成本', 'Cost'], req: true },
    { k: 'bus_pct', type: 'pct', label: ['营业使用 %', 'Business use %'], def: 100 },
    {
      k: 's179', type: 'money', label: ['第179条一次扣除', 'Section 179 expense'],
      show: (v) => !isBuilding(v.cat) && !personal,
    },
    {
      k: 'over_6000_lb', type: 'check', label: ['总重超过 6,000 磅（不受小汽车折旧上限限制）', 'Over 6,000 lb gross weight (no passenger auto limit)'],
      show: (v) => v.cat === 'vehicle_5',
    },
    { k: 'prior', type: 'money', label: ['以前已提折旧（用本软件之前）', 'Depreciation taken before this app'] },
    { k: 'disposed', type: 'date', label: ['处置 / 卖出日期', 'Disposed'] },
    { k: 'note', label: ['备注', 'Note'], wide: true },
  ];
}

// The asset form: a new asset, or the row's asset with a delete button. Saving or deleting draws the page again.
function openAsset(row, cats, properties, redraw) {
  const value = {};
  if (row) {
    for (const k of RECORD_KEYS) if (k in row) value[k] = row[k];
  } else {
    value.cat = S.book?.info?.type === 'personal' ? 'residential_27_5' : 'computer_5';
  }
  const opts = row ? { onDelete: async () => { await rec.del('fixedasset', row.id); await redraw(); } } : {};
  formModal(L('资产', 'Asset'), assetFields(cats, properties), value, async (obj) => {
    // Bonus follows the asset's class on this page's card; a building takes none.
    const body = { ...obj, bonus: isBuilding(obj.cat) ? false : Boolean(value.bonus) };
    await rec.put('fixedasset', row ? row.id : null, body);
    await redraw();
  }, opts);
}

// Bonus depreciation by property class for the assets placed in service in the year: each class takes
// it unless elected out, which needs a statement with the return (IRC 168(k)(7)).
function bonusCard(classes, y) {
  if (!classes.length) return '';
  const rate = (c) => (Array.isArray(c.rates) ? c.rates : []).map((r) => r + '%').join(' / ');
  return '<div class="card bonusclasses"><h3>' + esc(L(y + ' 年按类别的 bonus 折旧', 'Bonus depreciation by class, ' + y)) + '</h3>' +
    '<table class="list"><thead><tr><th>' + esc(L('类别', 'Class')) + '</th><th class="num">' + esc(L('资产', 'Assets')) + '</th><th>' +
    esc(L('状态', 'Status')) + '</th><th></th></tr></thead><tbody>' +
    classes.map((c) => '<tr data-class="' + esc(c.class) + '"><td>' + esc(pk(c.label)) + '</td><td class="num">' + esc(c.assets) + '</td><td class="state">' +
      esc(c.bonus ? L('用 bonus ' + rate(c), 'Bonus ' + rate(c)) : L('选择不用 bonus（报税时要附声明）', 'Elected out (attach a statement to the return)')) +
      '</td><td><button type="button" class="btn sm bonusclass" data-out="' + (c.bonus ? '1' : '0') + '">' +
      esc(c.bonus ? L('这一类不用 bonus', 'Elect this class out') : L('这一类用 bonus', 'Take bonus for this class')) + '</button></td></tr>').join('') +
    '</tbody></table><p class="muted small">' + esc(L('同一年开始使用的同一类财产要么都用 bonus，要么都不用；不用 bonus 要在报税表上附一份声明（IRC 168(k)(7)）。第179条仍按每项资产选择。',
      'Bonus applies to every asset of a class placed in service in the year, or to none: electing the class out needs a statement attached to the return (IRC 168(k)(7)). Section 179 stays a choice per asset.')) + '</p></div>';
}

// A posted year whose entry no longer books the assets' figures: said, with the action that replaces it.
function staleHtml(r, y) {
  if (!r.posted_stale) return '';
  return staleBox(L('已入账的折旧过时了', 'The posted depreciation is out of date'),
    L(y + ' 年入账的是 ' + usd(r.posted_total) + '，资产现在算出 ' + usd(r.postable_total) + '（入账后又改了资产）。报税表按已入账的数字算，直到替换为止。',
      'The ' + y + ' entry books ' + usd(r.posted_total) + '; the assets now give ' + usd(r.postable_total) +
        ' (assets changed since). The return keeps the posted figure until it is replaced.'));
}

export async function depreciationPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const [r, listed] = await Promise.all([
    rec.calc('form4562', { year: y }),
    rec.list('property').catch(() => []),
  ]);
  const properties = Array.isArray(listed) ? listed : [];
  const assets = Array.isArray(r.assets) ? r.assets : [];
  const posted = Boolean(r.posted_entry);
  // The entry posts the rows' amounts (the whole section 179 elected), whatever part of it the year deducts.
  const canPost = !posted && assets.some((a) => Number(a.current) !== 0);
  // Until posted, only the tax forms (Schedule C, Schedule E) count the depreciation; the income statement and
  // balance sheet show it once it is posted.
  const status = posted && r.posted_stale ? '⚠ ' + L('已入账，但已过时', 'Posted, out of date')
    : posted ? '✔ ' + L('已入账', 'Posted')
      : L('未入账（税表已按估算计入，损益表要入账后才有）', 'Not posted (tax forms include it; the income statement once posted)');
  // The money columns; the year's own column is headed by the year.
  const moneyHeads = [L('折旧基数', 'Basis'), L('以前年度', 'Prior'), String(y), L('剩余', 'Remaining')];
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('固定资产与折旧', 'Fixed assets & depreciation') + ' · ' + y) + '</h2>' +
    '<span class="spacer"></span>' + yearSelect(y) + '</div>' +
    warnBoxes(r.warnings) + staleHtml(r, y) +
    '<div class="kpis">' + kpi(L('今年折旧', "This year's depreciation"), esc(usd(r.total)), 'total') +
    sec179Kpi(r) +
    kpi(L('状态', 'Status'), esc(status), 'status' + (posted ? (r.posted_stale ? ' warn-text' : ' good-text') : '')) + '</div>' +
    '<div class="card"><table class="list assets"><thead><tr><th>' + esc(L('资产', 'Asset')) + '</th><th>' +
    esc(L('类别', 'Category')) + '</th><th>' + esc(L('开始使用', 'In service')) + '</th>' +
    moneyHeads.map((h) => '<th class="num">' + esc(h) + '</th>').join('') +
    '</tr></thead><tbody>' + assetRows(assets) + '</tbody></table>' +
    '<div class="toolbar assetbtns"><button type="button" class="btn primary add">＋ ' + esc(L('添加资产', 'Add asset')) +
    '</button>' + (canPost ? '<button type="button" class="btn post">' + esc(L('把 ' + y + ' 年折旧入账', 'Post ' + y + ' depreciation')) +
      '</button>' : '') + '</div></div>' +
    bonusCard(Array.isArray(r.bonus_classes) ? r.bonus_classes : [], y) +
    sec179Card(r.sec179, r.sec179_note) +
    '<p class="muted small note">' + esc(pk(r.note)) + '</p>';

  bindYear(view, 'depreciation', y, redraw);
  view.querySelector('.btn.add').addEventListener('click', () => openAsset(null, r.cats, properties, redraw));
  for (const tr of view.querySelectorAll('table.assets tr.click')) {
    tr.addEventListener('click', () => openAsset(assets[Number(tr.dataset.i)], r.cats, properties, redraw));
  }
  // One action each: the class's choice, the posted entry's replacement, the posting; each draws the
  // page again.
  const act = (btn, name, body, done) => actOnPage(view, btn, name, body, done, redraw);
  for (const b of view.querySelectorAll('.btn.bonusclass')) {
    b.addEventListener('click', () => act(b, 'bonus_class', { year: y, class: b.closest('tr').dataset.class, out: b.dataset.out === '1' },
      L('已保存', 'Saved')));
  }
  const replace = view.querySelector('.btn.replace');
  if (replace) replace.addEventListener('click', () => act(replace, 'dep_post', { year: y, replace: true }, L('已替换入账', 'Replaced')));
  const post = view.querySelector('.btn.post');
  if (post) post.addEventListener('click', () => act(post, 'dep_post', { year: y }, L('已入账', 'Posted')));
}
