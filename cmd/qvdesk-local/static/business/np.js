// The nonprofit page file. The organisation page of every nonprofit book: its settings, the fund
// balances with the release of restrictions met, and the funds list. The grants page: awards with
// what was received and the reports owed, and the payments received. The donations page: gifts
// with their acknowledgements, donors with their year statements. The statements page of US
// nonprofit books: the Form 990 guidance of a year with its warnings, the statement of activities in the two net-asset columns with its tie-out
// to the balance sheet, functional expenses by Part IX line with how the statement's expenses come to
// them, the Part VIII revenue lines and the
// Schedule B donors. Every text from the book reaches the page through esc.
import { L, T, pk, esc, usd, today, toast, withBusy, S, openModal, isMoneyAcct, defaultPayAcct, acctById } from '../core/util.js';
import { rec, crudSection, formModal } from '../core/crud.js';
import { yearQ, bindYr, npSetup as setup } from './biz.js';
import { loadBook } from '../books/book.js';

const ORG_TYPES = [
  ['c3', '501(c)(3) 公益慈善组织', '501(c)(3) public charity'],
  ['church', '教会 / 宗教组织', 'Church / religious organization'],
  ['c4', '501(c)(4) 社会福利组织', '501(c)(4) social welfare'],
  ['c6', '501(c)(6) 商会 / 行业协会', '501(c)(6) business league'],
  ['c7', '501(c)(7) 社交 / 休闲俱乐部', '501(c)(7) social club'],
];

const SETTINGS_FIELDS = [
  { k: 'org_type', type: 'select', label: ['组织类型', 'Organization type'], options: ORG_TYPES },
  { k: 'legal_name', label: ['法定名称', 'Legal name'], max: 120 },
  { k: 'ein', label: ['EIN', 'EIN'], max: 12 },
  { k: 'formed_year', type: 'number', label: ['成立年份', 'Year formed'] },
  { k: 'address', type: 'textarea', label: ['地址', 'Address'], wide: true },
  { k: 'signer', label: ['收据签名人', 'Receipt signer'], max: 80 },
  { k: 'signer_title', label: ['职务', 'Title'], max: 80 },
  { k: 'thanks', type: 'textarea', label: ['收据上的感谢语', 'Thank-you note on receipts'], wide: true },
];

const FUND_FIELDS = [
  { k: 'name', label: ['名称', 'Name'], req: true, max: 80 },
  { k: 'restricted', type: 'check', label: ['有捐款人限制（指定用途或时间）', 'Donor-restricted (purpose or time)'] },
  { k: 'kind', type: 'select', label: ['限制类型', 'Restriction'], show: (v) => v.restricted,
    options: [['purpose', '指定用途', 'Purpose'], ['time', '指定时间', 'Time'], ['perpetual', '永久（本金不能动）', 'Perpetual (endowment)']] },
  { k: 'available', type: 'date', label: ['限制到期日（到期后解除）', 'Restriction ends (released on)'],
    show: (v) => v.restricted && v.kind === 'time' },
  { k: 'purpose', label: ['用途说明', 'Purpose'], max: 300, wide: true },
  { k: 'active', type: 'check', label: ['在用', 'Active'], def: true },
];

// The current year and the three before it, y selected (also when it is older).
function yearSel(y) {
  const cur = new Date().getFullYear();
  const years = [...new Set([cur, cur - 1, cur - 2, cur - 3, Number(y)])].sort((a, b) => b - a);
  return '<label class="fld yearpick"><span class="sr">' + esc(L('年份', 'Year')) + '</span><select name="year" class="yearsel" data-nosearch>' +
    years.map((v) => '<option value="' + v + '"' + (v === Number(y) ? ' selected' : '') + '>' + v + '</option>').join('') + '</select></label>';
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

// How the statement of activities' expenses come to Part IX's total: less donated services and the
// direct costs Part VIII nets against their revenue.
function reconcileHtml(rc, form) {
  if (!rc) return '';
  const line = (label, v, cls) => row(label, [v], cls);
  const less = [
    ['donated_services', L('减：捐赠的服务（990 不列入收入和费用）', 'Less: donated services (not on Form 990)')],
    ['event_costs', L('减：筹款活动的直接费用（第 VIII 部分第 8b 行）', "Less: fundraising events' direct costs (Part VIII line 8b)")],
    ['gaming_costs', L('减：博彩活动的直接费用（第 9b 行）', 'Less: gaming direct costs (line 9b)')],
    ['goods_costs', L('减：销货成本（第 10b 行）', 'Less: cost of goods sold (line 10b)')],
    ['other', L('减：其他（期初余额分录里的费用）', 'Less: other (expenses in opening-balance entries)')],
  ].filter(([k]) => n(rc[k]) !== 0);
  const total = form === '990-EZ' ? L('第 IX 部分费用合计（= 990-EZ 第 17 行）', 'Part IX total expenses (= 990-EZ line 17)')
    : L('第 IX 部分费用合计', 'Part IX total expenses');
  return '<table class="list npreconcile"><tbody>' + line(L('业务活动表的费用', 'Expenses in the statement of activities'), rc.expenses) +
    less.map(([k, label]) => line(label, rc[k])).join('') + line(total, rc.part_ix, 'total') + '</tbody></table>';
}

function functionalCard(f, form) {
  const t = f?.totals || {};
  const cells = (r) => ['program', 'mgmt', 'fund'].map((k) => '<td class="num">' + esc(usd(r?.[k])) + '</td>').join('') +
    '<td class="num' + (n(r?.unassigned) !== 0 ? ' warn' : '') + '">' + esc(usd(r?.unassigned)) + '</td><td class="num">' + esc(usd(r?.total)) + '</td>';
  return '<div class="card"><h3>' + esc(L('功能费用（990 第 IX 部分）', 'Functional expenses (990 Part IX)')) + '</h3>' +
    '<div class="tablewrap"><table class="list npfunc"><thead><tr><th>' + esc(L('行', 'Line')) + '</th><th>' + esc(L('科目', 'Account')) +
    '</th><th class="num">' + esc(L('项目', 'Program')) + '</th><th class="num">' + esc(L('管理', 'Management')) + '</th><th class="num">' +
    esc(L('筹款', 'Fundraising')) + '</th><th class="num">' + esc(L('未分类', 'Unassigned')) + '</th><th class="num">' + esc(L('合计', 'Total')) +
    '</th></tr></thead><tbody>' +
    (f?.rows || []).map((r) => '<tr><td>' + esc(r.line) + '</td><td class="txt">' + esc((r.code || '') + ' ' + pk(r.name)) + '</td>' + cells(r) + '</tr>').join('') +
    '<tr class="total"><td></td><td>' + esc(L('合计', 'Total')) + '</td>' + cells(t) + '</tr></tbody></table></div>' +
    reconcileHtml(f?.reconcile, form) + '</div>';
}

// The lines of the form recommended: Form 990-EZ Part I, else the Form 990 Part VIII revenue.
function revenueCard(g) {
  const ez = g?.form === '990-EZ';
  const lines = (ez ? g?.ez_lines : g?.revenue_lines) || [];
  const donors = g?.schedule_b || [];
  return '<div class="card"><h3>' + esc(ez ? L('990-EZ 第 I 部分：收入、费用和净资产变动', '990-EZ Part I: revenue, expenses and changes in net assets')
    : L('990 第 VIII 部分：收入', '990 Part VIII: revenue')) + '</h3>' +
    '<table class="list np8' + (ez ? ' npez' : '') + '"><tbody>' + (lines.length
      ? lines.map((l) => '<tr><td>' + esc(l.line) + '</td><td class="txt">' + esc(pk(l.label)) + '</td><td class="num">' + esc(usd(l.amount)) + '</td></tr>').join('')
      : '<tr><td colspan="3" class="muted">—</td></tr>') + '</tbody></table>' +
    '<h3>' + esc(L('Schedule B：一年捐 $5,000 以上的捐款人', 'Schedule B: donors of $5,000+')) + '</h3>' +
    '<table class="list npschb"><tbody>' + (donors.length
      ? donors.map((d) => '<tr><td class="txt">' + esc(d.name) + '</td><td class="txt">' + esc(d.address) + '</td><td class="num">' + esc(usd(d.total)) + '</td></tr>').join('')
      : '<tr><td colspan="3" class="muted">—</td></tr>') + '</tbody></table>' +
    '<p class="muted small">' + esc(L('Schedule B 的捐款人姓名地址不对外公开（报 IRS 时需要）。', 'Schedule B donor names and addresses are not public (the IRS copy needs them).')) + '</p></div>';
}

function typeLabel(key) {
  const t = ORG_TYPES.find((o) => o[0] === key);
  return t ? L(t[1], t[2]) : key || '';
}

function fundsCard(funds) {
  const rows = funds.map((f) => {
    const restricted = !!f.fund?.restricted;
    const due = n(f.to_release);
    return '<tr><td class="txt">' + esc(f.fund?.name) + '</td><td>' + (restricted
      ? '<span class="badge">' + esc(L('有捐款人限制', 'Donor-restricted')) + '</span>'
      : esc(L('无限制', 'Unrestricted'))) + '</td><td class="num">' + esc(usd(f.received)) + '</td><td class="num">' + esc(usd(f.spent)) +
      '</td><td class="num">' + esc(usd(f.released)) + '</td><td class="num">' + esc(usd(f.balance)) +
      (due !== 0 ? '<div class="small warn">' + esc(L('可解除', 'to release') + ' ' + usd(due)) + '</div>' : '') + '</td></tr>';
  }).join('');
  return '<div class="card"><div class="toolbar"><h3>' + esc(L('基金余额', 'Fund balances')) + '</h3><span class="spacer"></span>' +
    '<label class="fld reldate"><span class="small">' + esc(L('解除日期（留空 = 限制满足的那天）', 'Release date (blank = when the restriction was met)')) +
    '</span><input type="date" name="reldate"></label>' +
    '<button type="button" class="btn sm release">' + esc(L('解除已满足的限制', 'Release restrictions met')) + '</button></div>' +
    (funds.length
      ? '<div class="tablewrap"><table class="list npfunds"><thead><tr><th>' + esc(L('基金', 'Fund')) + '</th><th>' + esc(L('类型', 'Type')) +
        '</th><th class="num">' + esc(L('收到', 'Received')) + '</th><th class="num">' + esc(L('花费', 'Spent')) + '</th><th class="num">' +
        esc(L('已解除', 'Released')) + '</th><th class="num">' + esc(L('余额', 'Balance')) + '</th></tr></thead><tbody>' + rows + '</tbody></table></div>'
      : '<p class="muted">' + esc(L('还没有基金。有指定用途的捐款（例如奖学金、建堂基金）请建一个「有捐款人限制」的基金。',
        'No funds yet. Create a donor-restricted fund for gifts given for a specific purpose (scholarships, building fund…).')) + '</p>') +
    '<p class="muted small">' + esc(L('记账时在分录里选上基金，收入和花费就会归到那个基金；按用途花了钱以后点上面的按钮，把相应的净资产从「有限制」转为「无限制」。',
      'Pick the fund on entries; once money is spent for the purpose, release it so net assets move from with-restriction to without.')) + '</p></div>';
}

async function orgPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const again = () => (redraw ? redraw() : orgPage(arg, redraw));
  await setup();
  const [list, act] = await Promise.all([rec.list('npsettings'), rec.calc('np_activities', { year: new Date().getFullYear() })]);
  const found = Array.isArray(list) && list.length ? list[0] : null;
  const s = found || { org_type: 'c3', legal_name: S.book?.info?.name || '' };
  const show = (v) => (v === undefined || v === null || v === '' || v === 0 ? '—' : String(v));
  const item = (label, v) => '<tr><th class="txt">' + esc(label) + '</th><td class="txt">' + esc(show(v)) + '</td></tr>';
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('组织设置 · 基金', 'Organization · funds')) + '</h2></div>' +
    '<div class="card"><div class="toolbar"><h3>' + esc(L('组织', 'Organization')) + '</h3><span class="spacer"></span>' +
    '<button type="button" class="btn sm editorg">' + esc(L('编辑', 'Edit')) + '</button></div>' +
    (['c4', 'c6', 'c7'].includes(s.org_type) ? '<div class="warnbox">' + esc(L('这类组织的捐款不能抵税，收据会自动写明。',
      'Gifts to this type of organization are not tax-deductible; receipts say so automatically.')) + '</div>' : '') +
    '<table class="list orginfo"><tbody>' +
    item(L('组织类型', 'Organization type'), typeLabel(s.org_type)) + item(L('法定名称', 'Legal name'), s.legal_name) +
    item('EIN', s.ein) + item(L('成立年份', 'Year formed'), s.formed_year) + item(L('地址', 'Address'), s.address) +
    item(L('收据签名人', 'Receipt signer'), s.signer) + item(L('职务', 'Title'), s.signer_title) +
    item(L('收据上的感谢语', 'Thank-you note on receipts'), s.thanks) + '</tbody></table></div>' +
    fundsCard(Array.isArray(act?.funds) ? act.funds : []) + '<div class="fundlist"></div>';
  view.querySelector('.editorg').addEventListener('click', () => {
    formModal(L('组织设置', 'Organization'), SETTINGS_FIELDS, s, async (obj) => {
      await rec.put('npsettings', 'main', obj);
      await again();
    });
  });
  const btn = view.querySelector('.release');
  btn.addEventListener('click', async () => {
    try {
      // Dated when each restriction was met (the spending, the end of a time restriction), so the
      // release lands in the period that met it; or on the date picked.
      const date = view.querySelector('input[name=reldate]')?.value || '';
      const r = await withBusy(btn.closest('.card'), () => rec.act('funds_release', { date }));
      // A restriction met in a closed year is released in the first open year.
      toast(L('已解除 ', 'Released ') + usd(r?.released) + (Number(r?.moved) > 0
        ? L('（{0} 笔在已结账年度满足的限制，日期记在第一个未结账年度）', ' ({0} met in a closed year, dated in the first open year)', r.moved) : ''));
      await again();
    } catch (err) {
      toast(err.message, true);
    }
  });
  await crudSection(view.querySelector('.fundlist'), {
    kind: 'fund',
    title: ['基金 / 项目', 'Funds / programs'],
    fields: FUND_FIELDS,
    columns: [
      { label: ['名称', 'Name'], k: 'name' },
      { label: ['限制', 'Restricted'], v: (f) => (f.restricted ? '✔' : '') },
      { label: ['用途', 'Purpose'], k: 'purpose' },
    ],
    after: again,
  });
}

// ---- donations --------------------------------------------------------------------------------

const METHODS = [
  ['check', '支票', 'Check'], ['cash', '现金', 'Cash'], ['card', '信用卡', 'Card'],
  ['online', '网上（Stripe / PayPal 等）', 'Online (Stripe / PayPal…)'], ['stock', '股票', 'Stock'],
  ['daf', 'DAF 拨款', 'DAF grant'], ['inkind', '实物', 'In-kind'],
];
const methodLabel = (m) => {
  const x = METHODS.find((o) => o[0] === m);
  return x ? L(x[1], x[2]) : m || '';
};

const DONOR_FIELDS = [
  { k: 'name', label: ['姓名 / 名称', 'Name'], req: true, max: 120 },
  { k: 'kind', type: 'select', label: ['类型', 'Type'], options: [['individual', '个人', 'Individual'], ['business', '公司', 'Business'],
    ['foundation', '基金会', 'Foundation'], ['government', '政府', 'Government'], ['other', '其他', 'Other']] },
  { k: 'email', label: ['邮箱', 'Email'], max: 120 },
  { k: 'phone', label: ['电话', 'Phone'], max: 40 },
  { k: 'address', type: 'textarea', label: ['地址', 'Address'], wide: true },
  { k: 'note', label: ['备注', 'Note'], max: 500 },
];

function donorForm(d, again) {
  formModal(L('捐款人', 'Donor'), DONOR_FIELDS, d || { kind: 'individual' }, async (obj) => {
    await rec.put('donor', d ? d.id : null, obj);
    await again();
  }, d ? { onDelete: async () => { await rec.del('donor', d.id); await again(); } } : {});
}

// Where a noncash gift can go: an expense (food given out, services) or an asset that is neither
// money nor a receivable (supplies, equipment).
const propertyAcct = (a) => a.type === 'asset' && !isMoneyAcct(a) && !/receivable|应收/i.test(String(a.en || '') + String(a.zh || ''));
const inKindAcct = (a) => a.type === 'expense' || propertyAcct(a);

// Where shares given are held until they are sold: the nonprofit set-up's "Donated securities"
// (1300), else an asset named for securities; never a bank account. Empty when the chart has none.
function securitiesAcct() {
  const named = (S.accounts || []).filter((a) => a.active !== false && propertyAcct(a) &&
    /securit|证券|證券/i.test(String(a.en || '') + String(a.zh || '')));
  return (named.find((a) => a.code === '1300') || named[0])?.id || '';
}

// A stock gift whose shares are still held: it can be sold.
const unsold = (g) => g.method === 'stock' && !g.sale_entry && !isMoneyAcct(acctById(g.account));

// A pledge: a gift booked to a receivable (Pledges receivable). It is acknowledged, and deductible,
// as and when it is paid; its payments are recorded from the gifts list.
const pledgeGift = (g) => {
  const a = acctById(g?.account);
  return !!a && a.type === 'asset' && (a.code === '1200' || /receivable|应收/i.test(String(a.en || '') + String(a.zh || '')));
};

function giftForm(g, donors, funds, again) {
  const inkind = (v) => v.method === 'inkind';
  const stock = (v) => v.method === 'stock';
  const fields = [
    { k: 'donor', type: 'select', label: ['捐款人', 'Donor'], req: true, options: donors.map((d) => [d.id, d.name, d.name]) },
    { k: 'date', type: 'date', label: ['日期', 'Date'], req: true },
    { k: 'amount', type: 'money', label: ['金额', 'Amount'], req: true },
    { k: 'method', type: 'select', label: ['方式', 'Method'], options: METHODS },
    { k: 'check_no', label: ['支票号', 'Check #'], max: 30, show: (v) => v.method === 'check' },
    { k: 'account', type: 'account', label: ['存入账户', 'Deposited to'], req: true, filter: (a) => a.type === 'asset',
      show: (v) => !inkind(v) && !stock(v) },
    // Shares are held, not deposited: a gift booked to a bank before keeps its account.
    { k: 'stock_account', type: 'account', label: ['股票记到（证券科目）', 'Shares held in (securities account)'], req: true,
      filter: (a) => propertyAcct(a) || a.id === g?.account, show: stock },
    // A noncash gift is no deposit: its account starts empty, so that donated food never becomes cash.
    { k: 'inkind_account', type: 'account', label: ['实物记到（费用或实物资产科目）', 'Noncash gift booked to (expense or in-kind asset)'],
      req: true, filter: inKindAcct, show: inkind },
    { k: 'fund', type: 'select', label: ['基金 / 项目', 'Fund'],
      options: [['', '— 无限制 —', '— Unrestricted —'], ...funds.map((f) => [f.id, f.name + (f.restricted ? ' 🔒' : ''), f.name + (f.restricted ? ' 🔒' : '')])] },
    { k: 'revenue', type: 'account', label: ['收入科目（留空自动）', 'Revenue account (blank = automatic)'], filter: (a) => a.type === 'income' },
    { k: 'fee', type: 'money', label: ['手续费', 'Processing fee'], show: (v) => v.method === 'online' || v.method === 'card' },
    { k: 'quid', type: 'money', label: ['捐款人得到的商品 / 服务价值（餐会、礼品）', 'Value of goods / services received (dinner, gifts)'] },
    { k: 'quid_desc', label: ['得到了什么', 'What was received'], max: 200, show: (v) => Number(v.quid) > 0 },
    // Donated services are thanked for, not receipted for a deduction, and are no Form 990 revenue.
    { k: 'services', type: 'check', label: ['这是捐赠的服务（不是物品）', 'Donated services (not goods)'], show: inkind },
    { k: 'inkind_desc', label: ['实物 / 证券说明（不写金额估价；股票写股数和公司）', 'Description of noncash gift (stock: shares and company; no value)'],
      max: 300, show: (v) => v.method === 'inkind' || v.method === 'stock' },
    { k: 'campaign', label: ['活动 / 募款项目', 'Campaign / event'], max: 80 },
    { k: 'receipt_sent', type: 'date', label: ['收据寄出日期', 'Receipt sent'] },
    { k: 'note', label: ['备注', 'Note'], max: 300 },
  ];
  const other = (g0) => inkind(g0) || stock(g0);
  const value = g
    ? { ...g, account: other(g) ? defaultPayAcct() : g.account, inkind_account: inkind(g) ? g.account : '',
      stock_account: stock(g) ? g.account : securitiesAcct() }
    : { donor: donors[0]?.id, date: today(), method: 'check', account: defaultPayAcct(), inkind_account: '', stock_account: securitiesAcct() };
  formModal(g ? L('捐款', 'Gift') : L('记一笔捐款', 'Record a gift'), fields, value, async (obj) => {
    const body = { id: g ? g.id : '' };
    for (const f of fields) if (f.k !== 'inkind_account' && f.k !== 'stock_account') body[f.k] = obj[f.k];
    if (inkind(obj)) body.account = obj.inkind_account;
    if (stock(obj)) body.account = obj.stock_account;
    body.services = inkind(obj) && !!obj.services;
    await rec.act('gift_save', body);
    await again();
  }, g ? { onDelete: async () => { await rec.act('gift_delete', { id: g.id }); await again(); } } : {});
}

// The sale of a stock gift's shares: the proceeds go to the bank, the shares leave the securities
// account at the gift's value, and the difference is investment income.
function sellForm(g, again) {
  const fields = [
    { k: 'date', type: 'date', label: ['卖出日期', 'Date sold'], req: true },
    { k: 'proceeds', type: 'money', label: ['卖得的钱（扣除佣金后）', 'Proceeds (after commission)'], req: true },
    { k: 'account', type: 'account', label: ['存入账户', 'Deposited to'], req: true, filter: (a) => a.type === 'asset' && isMoneyAcct(a) },
  ];
  const note = '<p class="muted small wide">' + esc(L('卖得的钱和捐赠时记的价值 {0} 之间的差额记为投资收益（4500）。',
    'The difference between the proceeds and the {0} the gift was booked at goes to investment income (4500).', usd(g.amount))) + '</p>';
  formModal(L('记录卖出股票', 'Record the sale of the shares'), fields, { date: today(), proceeds: String(g.amount ?? ''), account: defaultPayAcct() },
    async (obj) => {
      await rec.act('gift_sell', { id: g.id, date: obj.date, proceeds: obj.proceeds, account: obj.account });
      await again();
      return L('已记录卖出', 'Sale recorded');
    }, { extra: note });
}

// A payment on a pledge: the money goes to the bank and the receivable falls.
function payForm(g, again) {
  const fields = [
    { k: 'date', type: 'date', label: ['付款日期', 'Date paid'], req: true },
    { k: 'amount', type: 'money', label: ['金额', 'Amount'], req: true },
    { k: 'account', type: 'account', label: ['存入账户', 'Deposited to'], req: true, filter: (a) => a.type === 'asset' && isMoneyAcct(a) },
  ];
  const note = '<p class="muted small wide">' + esc(L('认捐在认捐那一年记收入；捐款人在付款那一年扣除，年度汇总按付款确认。',
    'The pledge is revenue of the year it was made; the donor deducts each payment in the year it is paid, and the year statement acknowledges the payments.')) + '</p>';
  formModal(L('记录认捐付款', 'Record a pledge payment'), fields, { date: today(), amount: '', account: defaultPayAcct() },
    async (obj) => {
      await rec.act('pledge_pay', { id: g.id, date: obj.date, amount: obj.amount, account: obj.account });
      await again();
      return L('已记录付款', 'Payment recorded');
    }, { extra: note });
}

// The printable receipt of one gift, or the year statement of a donor.
function receiptHtml(r, single) {
  const org = r?.org || {};
  const donor = r?.donor || {};
  const gifts = single ? [r?.gift || {}] : Array.isArray(r?.gifts) ? r.gifts : [];
  const lines = (t) => String(t || '').split(/\r?\n/).map(esc).join('<br>');
  let out = '<div class="npreceipt"><p><b>' + esc(org.legal_name) + '</b><br>' + lines(org.address) +
    (org.ein ? '<br>EIN ' + esc(org.ein) : '') + '<br>' + esc(L('日期', 'Date') + ' ' + today()) + '</p>' +
    '<p>' + esc(donor.name) + '<br>' + lines(donor.address) + '</p>' +
    '<h3>' + esc(single ? L('捐款收据', 'Donation receipt') : r?.year + L(' 年度捐款汇总', ' giving statement')) + '</h3>';
  // Property given (goods, securities) and services are described, never valued.
  const noncash = (g) => g.method === 'inkind' || g.method === 'stock';
  const what = (g) => (g.method === 'stock' ? g.inkind_desc || g.note || L('证券', 'Securities') : g.inkind_desc || '');
  if (single) {
    const g = gifts[0];
    out += '<p>' + esc(g.date) + ' · ' + esc(noncash(g) ? what(g) : usd(g.amount)) +
      (r?.pledge ? ' · ' + esc(L('认捐', 'Pledge')) : '') +
      (g.check_no ? ' · ' + esc(L('支票号', 'Check #') + ' ' + g.check_no) : '') + '</p>';
  } else {
    const cashTotal = gifts.filter((g) => !noncash(g)).reduce((t, g) => t + n(g.amount), 0);
    // The deductible column's total: what the rows show, so property given (no value) stays out.
    const deductTotal = gifts.filter((g) => !noncash(g)).reduce((t, g) => t + n(g.deductible), 0);
    const th = (t, num) => '<th' + (num ? ' class="num"' : '') + '>' + esc(t) + '</th>';
    out += '<table class="list stmt"><thead><tr>' + th(L('日期', 'Date')) + th(L('方式', 'Method')) + th(L('金额', 'Amount'), true) +
      th(L('换得的商品 / 服务价值', 'Value of goods / services received'), true) + th(L('可扣除', 'Deductible'), true) + '</tr></thead><tbody>' +
      gifts.map((g) => '<tr><td>' + esc(g.date) + '</td><td class="txt">' +
      esc(methodLabel(g.method) + (noncash(g) && what(g) ? ' · ' + what(g) : '') + (g.pledge_payment ? ' · ' + L('认捐付款', 'Pledge payment') : '')) +
      '</td><td class="num">' +
      esc(noncash(g) ? '—' : usd(g.amount)) + '</td><td class="num">' + (n(g.quid) ? esc(usd(g.quid)) : '') + '</td><td class="num">' +
      esc(noncash(g) ? '—' : usd(g.deductible)) + '</td></tr>' +
      (g.statement ? '<tr class="gstmt"><td></td><td colspan="4" class="small">' + esc(pk(g.statement)) + '</td></tr>' : '')).join('') +
      '<tr class="total"><td></td><td>' + esc(L('合计（现金）', 'Total (cash gifts)')) + '</td><td class="num">' + esc(usd(cashTotal)) +
      '</td><td></td><td class="num dtotal">' + esc(usd(deductTotal)) + '</td></tr></tbody></table>';
    // Pledges made in the year are promises: listed, not counted in the totals.
    out += (Array.isArray(r?.pledges) ? r.pledges : []).map((p) => '<p class="small npplg">' + esc(p.date + ' · ' +
      L('认捐 {0}（约定要捐，不计入合计；付款时才可扣除）', 'Pledged {0} (a promise, not in the totals; deductible when paid)', usd(p.amount))) + '</p>').join('');
    // Money against pledges receivable naming the donor that no pledge takes: for the organisation, not printed.
    const untied = Array.isArray(r?.untied) ? r.untied : [];
    if (untied.length) {
      out += '<div class="warnbox no-print untied"><p>' + esc(L('下面这些付款记到了应收认捐，写的是这位捐款人，但没有对上还没付完的认捐，所以不在这份汇总中。请把多出来的部分记为捐款，或者更正分录：',
        'These payments against pledges receivable name this donor but are tied to no open pledge, so they are not on this statement. Record the rest as a gift, or correct the entry:')) +
        '</p><ul>' + untied.map((u) => '<li>' + esc(u.date + ' · ' + usd(u.amount) + (u.payee ? ' · ' + u.payee : '')) + '</li>').join('') + '</ul></div>';
    }
  }
  out += (r?.texts || []).map((t) => '<p>' + esc(pk(t)) + '</p>').join('') +
    '<p>' + esc(org.thanks || L('感谢你的慷慨支持！', 'Thank you for your generous support!')) + '</p>' +
    '<p>' + esc((org.signer || '') + (org.signer_title ? '，' + org.signer_title : '')) + '</p></div>';
  return out;
}

function printModal() {
  document.body.classList.add('print-modal');
  const off = () => document.body.classList.remove('print-modal');
  window.addEventListener('afterprint', off, { once: true });
  window.print();
  setTimeout(off, 1000);
}

function showReceipt(html, markId, again) {
  const body = openModal(html + '<div class="actions no-print"><button type="button" class="btn printr">' +
    esc(L('打印 / 存成 PDF', 'Print / save PDF')) + '</button>' +
    (markId ? '<button type="button" class="btn primary markr">' + esc(L('标记为已寄出', 'Mark as sent')) + '</button>' : '') + '</div>');
  body.querySelector('.printr').addEventListener('click', printModal);
  body.querySelector('.markr')?.addEventListener('click', async () => {
    try {
      await rec.act('receipts_mark', { ids: [markId], date: today() });
      await again();
    } catch (err) {
      toast(err.message, true);
    }
  });
}

async function donorsPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const y = yearQ();
  const again = () => (redraw ? redraw() : donorsPage(arg, redraw));
  await setup();
  const [sum, donorRecs, fundRecs, giftRecs] = await Promise.all([rec.calc('donors', { year: y }), rec.list('donor'), rec.list('fund'), rec.list('gift')]);
  const donors = Array.isArray(donorRecs) ? donorRecs : [];
  const funds = Array.isArray(fundRecs) ? fundRecs : [];
  const gifts = (Array.isArray(giftRecs) ? giftRecs : []).filter((g) => String(g.date || '').startsWith(String(y)))
    .sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
  // The gifts whose written statement is still to send, as the server counts them: $250 or more
  // (donated services never: they are not deductible), and every quid pro quo payment over $75.
  const needIds = new Set(Array.isArray(sum?.need_statement) ? sum.need_statement : []);
  const quidIds = new Set(Array.isArray(sum?.quid_pro_quo) ? sum.quid_pro_quo : []);
  const need = gifts.filter((g) => needIds.has(g.id));
  const anyQuid = need.some((g) => quidIds.has(g.id));
  const rows = Array.isArray(sum?.donors) ? sum.donors : [];
  const nameOf = (id) => donors.find((d) => d.id === id)?.name || '';
  const fundOf = (id) => funds.find((f) => f.id === id)?.name || '';
  const giftRows = gifts.map((g, i) => '<tr data-i="' + i + '"><td><button type="button" class="linkbtn editgift">' + esc(g.date) + '</button></td><td class="txt">' +
    '<button type="button" class="linkbtn editgift">' + esc(nameOf(g.donor)) + '</button>' + (g.fund ? ' <span class="badge">' + esc(fundOf(g.fund)) + '</span>' : '') +
    '</td><td>' + esc(methodLabel(g.method)) + (g.sale_entry ? ' <span class="badge sold">' + esc(L('已卖出', 'Sold')) + '</span>' : '') +
    (pledgeGift(g) ? ' <span class="badge pledge">' + esc(L('认捐', 'Pledge')) + '</span>' : '') +
    '</td><td class="num">' + esc(usd(g.amount)) + '</td><td>' +
    esc(g.receipt_sent ? '✔ ' + g.receipt_sent : needIds.has(g.id) ? L('需要', 'Needed') : '—') +
    (quidIds.has(g.id) ? ' <span class="badge qpq" title="' + esc(L('超过 $75、换得了商品或服务：收据要写明得到的价值和可扣除的部分（IRC 6115）',
      'Over $75 with goods or services received: the statement gives their value and the deductible part (IRC 6115)')) + '">' +
      esc(L('换得价值', 'Quid pro quo')) + '</span>' : '') +
    '</td><td class="nowrap"><button type="button" class="btn sm rcpt">' +
    esc(L('收据', 'Receipt')) + '</button>' + (unsold(g) ? ' <button type="button" class="btn sm sell">' + esc(L('记录卖出', 'Record sale')) + '</button>' : '') +
    (pledgeGift(g) ? ' <button type="button" class="btn sm pay">' + esc(L('记录付款', 'Record payment')) + '</button>' : '') +
    '</td></tr>').join('');
  // The badge gives the figure Schedule B counts: gifts less what the donor received, without
  // donated services, and grant payments; the year's total beside it counts every gift.
  const schB = (r) => 'Sch. B ' + usd(r.schedule_b_amount ?? r.total);
  const donorRows = rows.map((r, i) => '<tr data-i="' + i + '"><td class="txt"><button type="button" class="linkbtn editdonor">' + esc(r.name) + '</button>' +
    (r.schedule_b ? ' <span class="badge schb">' + esc(schB(r)) + '</span>' : '') + '</td><td class="num">' + esc(usd(r.total)) + '</td><td class="num">' +
    esc(usd(r.prev_year)) + '</td><td>' + esc(r.last_gift || '—') + '</td><td>' + (n(r.total) !== 0
      ? '<button type="button" class="btn sm stmt">' + esc(L('年度汇总', 'Year statement')) + '</button>' : '') + '</td></tr>').join('');
  // Money the journal took in against pledges receivable that no pledge takes (a bank deposit whose
  // payee names no donor): the donor who paid is chosen here, and the payment is tied to that donor's
  // open pledges.
  const untied = Array.isArray(sum?.untied) ? sum.untied : [];
  const why = (u) => u.reason === 'no_donor' ? L('没有写捐款人', 'names no donor')
    : u.reason === 'several_donors' ? L('有几位捐款人同名', 'several donors have this name')
      : L('超过了 {0} 还没付完的认捐：请把多出来的部分记为捐款，或者更正分录', 'more than {0}’s open pledges: record the rest as a gift, or correct the entry', nameOf(u.donor));
  const untiedRows = untied.map((u, i) => '<tr data-i="' + i + '"><td>' + esc(u.date) + '</td><td class="txt">' + esc(u.payee || '—') +
    '<div class="muted small">' + esc(why(u)) + '</div></td><td class="num">' + esc(usd(u.amount)) + '</td><td class="nowrap">' +
    (u.reason === 'over_pledged' ? '' : '<select class="tiedonor" data-nosearch aria-label="' + esc(L('付款的捐款人', 'Donor who paid')) + '">' +
      '<option value="">' + esc(L('— 选捐款人 —', '— Choose the donor —')) + '</option>' +
      donors.map((d) => '<option value="' + esc(d.id) + '">' + esc(d.name) + '</option>').join('') + '</select> ' +
      '<button type="button" class="btn sm tie">' + esc(L('对上认捐', 'Tie to pledge')) + '</button>') + '</td></tr>').join('');
  const untiedCard = untied.length ? '<div class="card untiedpay"><h3>' + esc(L('没有对上认捐的认捐付款', 'Pledge payments not tied to a pledge')) + '</h3><p class="muted small">' +
    esc(L('这些分录把钱记到了应收认捐，但没有对上哪一笔认捐，捐款人的年度汇总中没有它们。选出付款的捐款人，付款就会对上他还没付完的认捐（分录的收款人改成捐款人的名字）。',
      'These entries took money in against pledges receivable but are tied to no pledge, so no donor’s year statement shows them. Choose the donor who paid: the payment is tied to that donor’s open pledges (the entry’s payee becomes the donor’s name).')) +
    '</p><div class="tablewrap"><table class="list untied"><tbody>' + untiedRows + '</tbody></table></div></div>' : '';
  const kp = (label, v, cls, bad) => '<div class="kpi ' + cls + '"><div class="muted small">' + esc(label) + '</div><div class="kpi-v' + (bad ? ' bad' : '') + '">' + esc(v) + '</div></div>';
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('捐款 · 收据', 'Donations · receipts')) + '</h2>' + yearSel(y) + '<span class="spacer"></span>' +
    '<button type="button" class="btn adddonor">' + esc(L('新增捐款人', 'Add donor')) + '</button>' +
    '<button type="button" class="btn primary addgift">' + esc(L('记一笔捐款', 'Record a gift')) + '</button></div>' +
    '<div class="kpis">' +
    kp(L('今年捐款', 'Gifts this year'), usd(sum?.total), 'k-total') +
    kp(L('捐款人', 'Donors'), String(rows.filter((r) => n(r.total) > 0).length), 'k-donors') +
    kp(L('要寄书面收据的捐款', 'Written statements to send'), String(need.length), 'k-need', need.length > 0) +
    kp(L('去年捐了今年没捐', 'Lapsed since last year'), String(n(sum?.lapsed)), 'k-lapsed') + '</div>' +
    (need.length ? '<div class="warnbox needbox">' + esc(L('$250 以上的捐款，捐款人需要你的书面收据才能抵税（要写明有没有提供商品或服务）。',
      'For gifts of $250+, donors need your written acknowledgment to deduct them (stating whether goods or services were provided).') +
      (anyQuid ? ' ' + L('超过 $75 且换得了商品或服务的付款（例如餐会票），收据要写明得到的价值和可以扣除的部分（IRC 6115，每笔没寄罚 $10）。',
        'A payment over $75 that bought goods or services (a dinner ticket) needs a statement of their value and the deductible part (IRC 6115; $10 penalty for each one missing).') : '')) +
      ' <button type="button" class="btn sm markall">' + esc(L('把这 ' + need.length + ' 笔标记为今天已寄出', 'Mark these ' + need.length + ' as sent today')) + '</button></div>' : '') +
    '<div class="card"><div class="tablewrap"><table class="list gifts"><thead><tr><th>' + esc(L('日期', 'Date')) + '</th><th>' + esc(L('捐款人', 'Donor')) + '</th><th>' +
    esc(L('方式', 'Method')) + '</th><th class="num">' + esc(L('金额', 'Amount')) + '</th><th>' + esc(L('收据', 'Receipt')) + '</th><th></th></tr></thead><tbody>' + (giftRows || '<tr><td colspan="6" class="muted">—</td></tr>') + '</tbody></table></div></div>' +
    untiedCard +
    '<div class="card"><div class="tablewrap"><table class="list donors"><thead><tr><th>' + esc(L('捐款人', 'Donor')) + '</th><th class="num">' + esc(L('今年', 'This year')) +
    '</th><th class="num">' + esc(L('去年', 'Last year')) + '</th><th>' + esc(L('最近一次', 'Last gift')) + '</th><th></th></tr></thead><tbody>' + (donorRows || '<tr><td colspan="5" class="muted">—</td></tr>') + '</tbody></table></div></div>';
  bindYr(view, 'donors');
  const needDonor = () => {
    toast(L('请先添加捐款人', 'Add a donor first'), true);
    donorForm(null, again);
  };
  view.querySelector('.adddonor').addEventListener('click', () => donorForm(null, again));
  view.querySelector('.addgift').addEventListener('click', () => (donors.length ? giftForm(null, donors, funds, again) : needDonor()));
  view.querySelector('.markall')?.addEventListener('click', async (e) => {
    try {
      await withBusy(e.target.closest('.warnbox'), () => rec.act('receipts_mark', { ids: need.map((g) => g.id), date: today() }));
      await again();
    } catch (err) {
      toast(err.message, true);
    }
  });
  const rowOf = (el, list) => list[Number(el.closest('tr').dataset.i)];
  for (const b of view.querySelectorAll('.editgift')) b.addEventListener('click', () => giftForm(rowOf(b, gifts), donors, funds, again));
  for (const b of view.querySelectorAll('.rcpt')) {
    b.addEventListener('click', async () => {
      const g = rowOf(b, gifts);
      try {
        const r = await rec.calc('gift_receipt', { id: g.id });
        showReceipt(receiptHtml(r, true), g.receipt_sent ? '' : g.id, again);
      } catch (err) {
        toast(err.message, true);
      }
    });
  }
  for (const b of view.querySelectorAll('.sell')) b.addEventListener('click', () => sellForm(rowOf(b, gifts), again));
  for (const b of view.querySelectorAll('.pay')) b.addEventListener('click', () => payForm(rowOf(b, gifts), again));
  for (const b of view.querySelectorAll('.tie')) {
    b.addEventListener('click', async () => {
      const u = rowOf(b, untied);
      const donor = b.closest('tr').querySelector('.tiedonor')?.value || '';
      if (!donor) return toast(T('err.choose_donor'), true);
      try {
        await withBusy(b.closest('tr'), () => rec.act('pledge_tie', { entry: u.entry, donor }));
        toast(L('已对上认捐', 'Tied to the pledge'));
        await again();
      } catch (err) {
        toast(err.message, true);
      }
    });
  }
  for (const b of view.querySelectorAll('.editdonor')) {
    b.addEventListener('click', () => donorForm(donors.find((d) => d.id === rowOf(b, rows).id), again));
  }
  for (const b of view.querySelectorAll('.stmt')) {
    b.addEventListener('click', async () => {
      try {
        const r = await rec.calc('donor_statement', { donor: rowOf(b, rows).id, year: y });
        showReceipt(receiptHtml(r, false), '', again);
      } catch (err) {
        toast(err.message, true);
      }
    });
  }
}

// ---- grants ------------------------------------------------------------------------------------

// The reports of a grant as one line each: "✔ " when done, the due date, a space and the kind.
export function reportsText(reports) {
  return (Array.isArray(reports) ? reports : []).map((r) => (r.done ? '✔ ' : '') + (r.due || '') + ' ' + (r.kind || '')).join('\n');
}

// The text read back: a leading "✔" marks a report done; the due date is the first ten characters.
export function parseReports(text) {
  return String(text || '').split(/\r?\n/).map((l) => l.trim()).filter(Boolean).map((l) => {
    const done = l.startsWith('✔');
    const t = done ? l.slice(1).trimStart() : l;
    return { due: t.slice(0, 10), kind: t.slice(11).trim(), done };
  });
}

// What a grant record holds: the list rows carry figures the record does not take.
const GRANT_KEYS = ['funder', 'name', 'amount', 'awarded', 'start', 'end', 'fund', 'government', 'reports', 'note'];

function grantForm(g, donors, funds, again) {
  const fields = [
    { k: 'name', label: ['资助名称', 'Grant name'], req: true, max: 120 },
    { k: 'funder', type: 'select', label: ['资助方（在捐款人里）', 'Funder (from donors)'], req: true,
      options: donors.map((d) => [d.id, d.name, d.name]) },
    { k: 'government', type: 'check', label: ['政府资助', 'Government grant'] },
    { k: 'amount', type: 'money', label: ['资助金额', 'Award amount'] },
    { k: 'awarded', type: 'date', label: ['批准日期', 'Awarded'] },
    { k: 'start', type: 'date', label: ['开始', 'Start'] },
    { k: 'end', type: 'date', label: ['结束', 'End'] },
    { k: 'fund', type: 'select', label: ['基金 / 项目', 'Fund'], options: [['', '—', '—'], ...funds.map((f) => [f.id, f.name, f.name])] },
    { k: 'reports_text', type: 'textarea', wide: true,
      label: ['要交的报告：每行「日期 类型」，交了在前面加 ✔', 'Reports due: one per line “date type”, prefix ✔ when done'] },
    { k: 'note', type: 'textarea', label: ['备注', 'Note'], wide: true },
  ];
  const value = g ? { ...g, reports_text: reportsText(g.reports) } : { funder: donors[0]?.id };
  formModal(L('资助', 'Grant'), fields, value, async (obj) => {
    const body = {};
    for (const k of GRANT_KEYS) if (k !== 'reports' && obj[k] !== undefined) body[k] = obj[k];
    body.reports = parseReports(obj.reports_text);
    await rec.put('grant', g ? g.id : null, body);
    await again();
  }, g ? { onDelete: async () => { await rec.del('grant', g.id); await again(); } } : {});
}

function receiveForm(g, again) {
  const cash = (S.accounts || []).find((a) => a.code === '1000');
  const fields = [
    { k: 'date', type: 'date', label: ['日期', 'Date'], req: true },
    { k: 'amount', type: 'money', label: ['金额', 'Amount'], req: true },
    { k: 'account', type: 'account', label: ['存入', 'Deposited to'], req: true, filter: (a) => a.type === 'asset' },
  ];
  formModal(L('收到资助款', 'Grant payment received'), fields, { date: today(), account: cash?.id || '' }, async (obj) => {
    await rec.act('grant_receive', { id: g.id, date: obj.date, amount: obj.amount, account: obj.account });
    await again();
  });
}

async function grantsPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const again = () => (redraw ? redraw() : grantsPage(arg, redraw));
  await setup();
  const [list, donorRecs, fundRecs] = await Promise.all([rec.calc('grants'), rec.list('donor'), rec.list('fund')]);
  const donors = Array.isArray(donorRecs) ? donorRecs : [];
  const funds = Array.isArray(fundRecs) ? fundRecs : [];
  const grants = Array.isArray(list?.grants) ? list.grants : [];
  const deadlines = Array.isArray(list?.deadlines) ? list.deadlines : [];
  const due = deadlines.length
    ? '<div class="card deadlines"><h3>' + esc(L('60 天内要交的报告', 'Reports due in 60 days')) + '</h3>' +
      deadlines.map((d) => '<div class="' + (d.late ? 'warnbox lvl-bad' : 'small') + '">' + esc(d.due + ' · ' + d.grant + ' · ' + d.kind +
        (d.late ? ' — ' + L('已逾期', 'overdue') : '')) + '</div>').join('') + '</div>'
    : '';
  const rows = grants.map((g, i) => '<tr data-i="' + i + '"><td class="txt"><button type="button" class="linkbtn editg">' + esc(g.name) + '</button></td><td class="txt">' +
    esc(g.funder_name) + '</td><td class="num">' + esc(usd(g.amount)) + '</td><td class="num">' + esc(usd(g.received)) + '</td><td class="num">' +
    esc(usd(g.remaining)) + '</td><td class="nowrap">' + esc((g.start || '') + ' – ' + (g.end || '')) + '</td><td' +
    (n(g.overdue) > 0 ? ' class="bad"' : '') + '>' + esc(g.next_due || '—') + '</td><td><button type="button" class="btn sm recv">' +
    esc(L('收款', 'Receive')) + '</button></td></tr>').join('');
  view.innerHTML = '<div class="toolbar"><h2>' + esc(L('资助 Grants', 'Grants')) + '</h2><span class="spacer"></span>' +
    '<button type="button" class="btn primary addg">' + esc(L('添加资助', 'Add grant')) + '</button></div>' + due +
    '<div class="card"><div class="tablewrap"><table class="list grants"><thead><tr><th>' + esc(L('名称', 'Name')) + '</th><th>' + esc(L('资助方', 'Funder')) +
    '</th><th class="num">' + esc(L('资助金额', 'Award')) + '</th><th class="num">' + esc(L('已收', 'Received')) + '</th><th class="num">' +
    esc(L('未收', 'Remaining')) + '</th><th>' + esc(L('期间', 'Period')) + '</th><th>' + esc(L('下次报告', 'Next report')) + '</th><th></th></tr></thead><tbody>' +
    (rows || '<tr><td colspan="8" class="muted">—</td></tr>') + '</tbody></table></div>' +
    '<p class="muted small">' + esc(L('有条件的资助（要达到某些条件才给钱）在条件满足前不记收入；无条件但指定用途的，记为有捐款人限制。',
      'Conditional grants aren\'t revenue until conditions are met; unconditional grants with a purpose are donor-restricted.')) + '</p></div>';
  view.querySelector('.addg').addEventListener('click', () => {
    if (!donors.length) {
      toast(L('请先在「捐款」页添加资助方', 'Add the funder on the Donations page first'), true);
      return;
    }
    grantForm(null, donors, funds, again);
  });
  for (const b of view.querySelectorAll('.editg')) {
    b.addEventListener('click', () => grantForm(grants[Number(b.closest('tr').dataset.i)], donors, funds, again));
  }
  for (const b of view.querySelectorAll('.recv')) {
    b.addEventListener('click', () => receiveForm(grants[Number(b.closest('tr').dataset.i)], again));
  }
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
    kpi(normallyLabel(g?.normally_limit, g?.normally_basis), usd(g?.normally), 'k-normally') +
    kpi(L('年底资产', 'Year-end assets'), usd(g?.total_assets), 'k-assets') +
    kpi(L('项目支出比例', 'Program expense ratio'), n(g?.program_ratio).toFixed(2) + '%', 'k-ratio') + '</div>' +
    '<div class="card"><p class="why">' + esc(pk(g?.why) + (form === '—' ? '' : ' · ' + L('截止', 'Due') + ' ' + (g?.due || ''))) + '</p>' +
    '<p class="muted small">' + esc(pk(g?.note)) + '</p>' +
    (g?.guidance || []).map((t) => '<p class="small npguide">' + esc(pk(t)) + '</p>').join('') + '</div>' +
    activitiesCard(a) + functionalCard(f, form) + revenueCard(g);
  view.querySelector('h2').textContent = L('报表 · 990', 'Statements · 990') + ' · ' + y;
  bindYr(view, 'np990');
  view.querySelector('.printnp').addEventListener('click', () => window.print());
}

// What "normally" averages: the first year alone, this year alone when the books hold no earlier year,
// the first two years, two years, or the three years to this one.
function normallyLabel(limit, basis) {
  if (basis === 'first_year' || (!basis && Number(limit) === 75000)) return L('第一年毛收入', 'First-year gross receipts');
  if (basis === 'this_year') return L('今年毛收入（账本里没有以前年度）', "This year's gross receipts (no earlier years in the books)");
  if (basis === 'first_two' || (!basis && Number(limit) === 60000)) return L('头两年平均', 'First two years\' average');
  if (basis === 'two_years') return L('两年平均', '2-year average');
  return L('三年平均', '3-year average');
}

export const pages = [
  { key: 'org', label: ['组织设置 · 基金', 'Organization · funds'], types: ['nonprofit'], render: orgPage },
  { key: 'donors', label: ['捐款 · 收据', 'Donations · receipts'], types: ['nonprofit'], render: donorsPage },
  { key: 'grants', label: ['资助 Grants', 'Grants'], types: ['nonprofit'], render: grantsPage },
  { key: 'np990', label: ['报表 · 990', 'Statements · 990'], types: ['nonprofit'], countries: ['US'], render: np990Page },
];
