// The tax package page: every number a book needs for its return of one year, gathered from the
// calculations of the modules, each with the place where it goes in a filing program or on the
// form, to print or to export as a spreadsheet. The numbers are kept as the calculations send them;
// this page adds only labels and "where it goes" texts. Names from the books (members, vendors,
// loans, labels) reach the page only through esc.
import { S, L, pk, esc, usd, toast, lineLabel } from './util.js';
import { rec } from './crud.js';
import { exportRows } from './verify.js';
import { extras } from './extras.js';
import { hashFor, goTo } from './addr.js';
import { pageYear, yearSelect } from './tax.js';

// A row: item and where in the current language, the amount as the calculation sent it (none for
// a row that has no amount), an optional detail and the keep flag.
function row(item, where, amount, { detail = '', keep = false, none = false } = {}) {
  return { item: String(item ?? ''), where: String(where ?? ''), amount: none ? null : amount, none, detail: String(detail ?? ''), keep };
}
const noAmount = (item, where) => row(item, where, null, { none: true });

// A row is kept when it has no amount, its amount is not 0 (a missing one reads as 0), or it is
// marked to keep.
function section(title, details, rows, note) {
  const kept = rows.filter((r) => r.none || r.keep || (Number(r.amount ?? 0) || 0) !== 0);
  return { title, details, rows: kept, note: note ? pk(note) : '' };
}

const list = (v) => (Array.isArray(v) ? v : []);

// ---- the sections ----------------------------------------------------------------------------------

// The Schedule 1-A parts by their worksheet labels; the senior deduction has no worksheet row.
const S1A = {
  tips: ['小费收入扣除', 'No tax on tips'],
  overtime: ['加班费扣除', 'No tax on overtime'],
  car_loan_interest: ['新车贷款利息', 'Car loan interest'],
  senior: ['65 岁以上额外扣除', 'Senior deduction (65 and older)'],
};
function s1aLabel(d, key) {
  for (const g of list(d.groups)) {
    const it = list(g.items).find((x) => x.key === key);
    if (it) return pk(it.label);
  }
  return S1A[key] ? L(S1A[key][0], S1A[key][1]) : key;
}

function personalSections(d) {
  const out = [];
  // A year not over yet: the books as they stand, which the note says.
  out.push(section(L('收入（1040）', 'Income (1040)'), 'deductions', [
    ...list(d.agi_parts).map((p) => row(lineLabel(pk(p.label), p.amount), '1040 / Schedule 1', p.amount)),
    row(L('调整后总收入 AGI（估算）', 'AGI (estimate)'), L('1040 第 11 行', '1040 line 11'), d.agi, { keep: true }),
  ], d.projection_note));
  const items = [];
  for (const g of list(d.groups)) {
    for (const it of list(g.items)) {
      if (it.kind === 'CR') continue; // credits have their own section
      if (!(Number(it.amount) || 0) && !(Number(it.deductible) || 0)) continue;
      const amount = it.deductible !== null && it.deductible !== undefined ? it.deductible : it.amount;
      items.push(row(pk(it.label), pk(it.where), amount, { detail: it.line || '' }));
    }
  }
  out.push(section(L('抵扣项目', 'Deductions'), 'deductions', [
    ...items,
    row(L('标准扣除', 'Standard deduction'), L('自动', 'Automatic'), d.standard_deduction, { keep: true }),
    row(L('分项扣除合计', 'Itemized total'), 'Schedule A', d.itemized_total, { keep: true }),
    noAmount(d.use_itemized ? L('建议：分项扣除', 'Recommended: itemize') : L('建议：标准扣除', 'Recommended: standard deduction'),
      L('Deductions → 选择方式', 'Deductions → method')),
  ]));
  if ((Number(d.schedule_1a_total) || 0) !== 0) {
    const s1a = d.schedule_1a && typeof d.schedule_1a === 'object' ? d.schedule_1a : {};
    out.push(section(L('Schedule 1-A（2025–2028 新扣除）', 'Schedule 1-A (new 2025–2028 deductions)'), 'deductions',
      Object.entries(s1a).map(([k, v]) => row(s1aLabel(d, k), 'Schedule 1-A', v))));
  }
  return out;
}

// The figures of the refund estimate that go on the return, as that page has them; none when the
// estimate failed.
function returnSection(o) {
  const p = o && typeof o.projection === 'object' && o.projection ? o.projection : null;
  if (!p) return [];
  const refund = Number(p.refund) || 0;
  return [section(L('税额和已缴（1040，按退税预估）', 'Tax and payments (1040, from the refund estimate)'), 'outlook', [
    row(L('合格业务收入扣除（QBI）', 'Qualified business income deduction (QBI)'), L('1040 第 13 行（Form 8995）', '1040 line 13 (Form 8995)'), p.qbi_deduction),
    row(L('应税收入', 'Taxable income'), L('1040 第 15 行', '1040 line 15'), p.taxable, { keep: true }),
    row(L('所得税', 'Income tax'), L('1040 第 16 行', '1040 line 16'), p.income_tax, { keep: true }),
    row(L('子女 / 家属抵免（不可退部分）', 'Child / dependent credits (nonrefundable)'), L('1040 第 19 行', '1040 line 19'), p.credits),
    row(L('自雇税', 'Self-employment tax'), L('Schedule SE → Schedule 2 第 4 行', 'Schedule SE → Schedule 2 line 4'), p.se_tax),
    row(L('额外 Medicare 税 0.9%', 'Additional Medicare tax 0.9%'), L('Form 8959 → Schedule 2 第 11 行', 'Form 8959 → Schedule 2 line 11'), p.addl_medicare),
    row(L('投资收入附加税 3.8%', 'Net investment income tax 3.8%'), L('Form 8960 → Schedule 2 第 12 行', 'Form 8960 → Schedule 2 line 12'), p.niit),
    row(L('总税额', 'Total tax'), L('1040 第 24 行', '1040 line 24'), p.total_tax, { keep: true }),
    row(L('已预扣联邦税', 'Federal tax withheld'), L('1040 第 25 行（W-2 / 1099）', '1040 line 25 (W-2 / 1099)'), p.withheld, { keep: true }),
    row(L('已交预估税', 'Estimated tax payments'), L('1040 第 26 行（1040-ES）', '1040 line 26 (1040-ES)'), p.estimated_paid, { keep: true }),
    row(L('可退抵免', 'Refundable credits'), L('1040 第 27–28 行', '1040 lines 27–28'), p.refundable_credits),
    refund >= 0
      ? row(L('估计退税', 'Refund (estimate)'), L('1040 第 34 行', '1040 line 34'), refund, { keep: true })
      : row(L('估计应补税', 'Amount you owe (estimate)'), L('1040 第 37 行', '1040 line 37'), -refund, { keep: true }),
  ])];
}

// Credits and estimated payments: the care and education credits on their lines, as the refund
// estimate applied them against its tax, and where line 26's payments come from. None when the
// estimate failed or there is nothing to show.
function creditSection(o) {
  const p = o && typeof o.projection === 'object' && o.projection ? o.projection : null;
  if (!p) return [];
  const f = p.credit_figures && typeof p.credit_figures === 'object' ? p.credit_figures : {};
  const care = f.dependent_care || {};
  const edu = f.education || {};
  const students = list(edu.students).filter((s) => s && s.name).map((s) => s.name).join(', ');
  const est = p.estimated_source === 'documents'
    ? L('已确认的「预缴税凭证」', 'Confirmed "Estimated tax payment" documents')
    : p.estimated_source === 'typed' ? L('退税预估页填的金额', 'As typed on the refund estimate') : '';
  const rows = [
    row(L('托儿 / 受抚养人照顾抵免', 'Child and dependent care credit'), L('Form 2441 → Schedule 3 第 2 行', 'Form 2441 → Schedule 3 line 2'),
      p.care_credit, { detail: Number(care.base) ? Math.round((Number(care.rate) || 0) * 100) + '% × ' + usd(care.base) : '' }),
    row(L('教育抵免（不可退）', 'Education credits (nonrefundable)'), L('Form 8863 → Schedule 3 第 3 行', 'Form 8863 → Schedule 3 line 3'),
      p.education_credit, { detail: students }),
    row(L('美国机会抵免（可退部分）', 'American Opportunity credit (refundable)'), L('Form 8863 第 8 行 → 1040 第 29 行', 'Form 8863 line 8 → 1040 line 29'),
      p.education_refundable),
  ];
  if (est && Number(p.estimated_paid)) rows.push(row(L('已交预估税的来源', 'Estimated tax payments from'), L('1040 第 26 行', '1040 line 26'), p.estimated_paid, { detail: est }));
  return [section(L('抵免和预缴（1040）', 'Credits and estimated payments (1040)'), 'deductions', rows)];
}

// The asset calculations' sections; a calculation that failed (null) adds none.
function assetSections([se, f8949, loans, mileage, f4562], mmllc = false) {
  const out = [];
  if (se && (list(se.columns).length || list(se.sales).length)) {
    // A property sold in the year: its gain (Form 4797) as typed on it, or what is missing.
    const sales = list(se.sales).map((x) => {
      const item = L('出租屋卖出收益：{0}', 'Gain on the sale of {0}', x.name ?? '');
      const where = L('Form 4797 → Schedule D 第 11 行', 'Form 4797 → Schedule D line 11');
      return x.gain === null || x.gain === undefined
        ? row(item, where, null, { none: true, detail: L('{0} 卖出。本程序不计算卖房收益（售价减卖房费用，再减去成本减已提折旧 {1}），要另外加上：算好后填在这套房的「卖出收益（Form 4797）」里，估算就会算进去。',
          'Sold {0}. The gain (the price less selling costs, less the cost reduced by the {1} of depreciation taken) is not worked out by this program and must be added: type it as the property’s “Gain on sale (Form 4797)” so the estimate includes it.',
          x.sold ?? '', usd(x.depreciation)) })
        : row(item, where, x.gain, { keep: true, detail: L('{0} 卖出，已提折旧 {1}（按填写的数字）', 'Sold {0}, depreciation taken {1} (as typed)', x.sold ?? '', usd(x.depreciation)) });
    });
    out.push(section(L('出租屋（{0}）', 'Rentals ({0})', se.form), 'rentals', [
      row(L('出租屋净收入（亏损）合计', 'Net rental income (loss)'), 'Income → Rental Properties', se.net_total, { keep: true }),
      ...sales,
    ], se.note));
  }
  if (f8949 && list(f8949.summary).length) {
    out.push(section(L('股票买卖（8949 / Schedule D）', 'Stock sales (8949 / Schedule D)'), 'stocks', list(f8949.summary).map((b) =>
      row('Box ' + (b.box ?? '') + ' · ' + pk(b.label), L('Income → Investments → 8949 汇总', 'Income → Investments → 8949 summary'), b.gain, {
        detail: L('{0} 笔，卖出 {1}，成本 {2}', '{0} sales, proceeds {1}, basis {2}', b.count ?? 0, usd(b.proceeds), usd(b.basis)),
      }))));
  }
  if (loans && list(loans.loans).length) {
    out.push(section(L('贷款利息', 'Loan interest'), 'loans', list(loans.loans).map((l) =>
      row(l.name, L('按贷款用途：房贷 → Schedule A；经营 → Schedule C；出租 → Schedule E',
        'By use: mortgage → Schedule A; business → Schedule C; rental → Schedule E'), l.interest_paid, {
        detail: L('本金 {0} · 年底余额 {1}', 'principal {0} · year-end {1}', usd(l.principal_paid), usd(l.year_end_balance)),
      }))));
  }
  if (mileage && mileage.deductions && typeof mileage.deductions === 'object') {
    const m = mileage.deductions;
    out.push(section(L('车辆里程', 'Mileage'), 'mileage', [
      row(L('营业里程扣除', 'Business mileage'), L('Schedule C 第 9 行 / Part IV', 'Schedule C line 9 / Part IV'), m.business),
      row(L('出租屋里程', 'Rental mileage'), L('Schedule E 第 6 行', 'Schedule E line 6'), m.rental),
      row(L('医疗里程', 'Medical mileage'), L('Schedule A 第 1 行（并入医疗）', 'Schedule A line 1 (medical)'), m.medical),
      row(L('慈善里程', 'Charitable mileage'), L('Schedule A 第 12 行', 'Schedule A line 12'), m.charity),
    ]));
  }
  if (f4562 && (Number(f4562.total) || 0) !== 0) {
    // Section 179 by its lines: the deduction of the year (12), the cost elected (8), the carryover (13).
    const l = f4562.sec179 && typeof f4562.sec179 === 'object' ? f4562.sec179 : {};
    const allowed = f4562.sec179 ? l.allowed : f4562.sec179_total;
    out.push(section(L('折旧（Form 4562）', 'Depreciation (Form 4562)'), 'depreciation', [
      row(L('本年折旧', 'Current-year depreciation'), mmllc ? L('Form 4562 → Form 1065 第 16a 行（第179条进 K-1 第 12 栏）', 'Form 4562 → Form 1065 line 16a (section 179 to K-1 box 12)')
        : L('Form 4562 → Schedule C 第 13 行', 'Form 4562 → Schedule C line 13'), f4562.total),
      // Kept at 0 beside an election: the income limit allowed nothing this year.
      row(L('第179条扣除', 'Section 179 deduction'), L('Form 4562 第 12 行', 'Form 4562 line 12'), allowed, { keep: Number(l.elected) > 0 }),
      ...(Number(l.elected) !== Number(allowed)
        ? [row(L('第179条选择扣除的成本', 'Section 179 elected cost'), L('Form 4562 第 8 行', 'Form 4562 line 8'), l.elected)] : []),
      row(L('第179条结转下一年', 'Section 179 carryover to next year'), L('Form 4562 第 13 行', 'Form 4562 line 13'), l.carryover),
    ]));
  }
  return out;
}

// A partnership's page 1 by its own lines, then the items Schedule K states apart.
function partnershipRows(c) {
  const totals = ['1065:8', '1065:22', '1065:23'];
  return [
    ...list(c.form1065_lines).map((l) => row(pk(l.label), L('Form 1065 第 {0} 行', 'Form 1065 line {0}', String(l.line ?? '').replace(/^1065:/, '')),
      l.amount, { keep: totals.includes(l.line) })),
    ...list(c.schedule_k).filter((l) => l.line !== 'K:1').map((l) => row(pk(l.label),
      L('Schedule K 第 {0} 行', 'Schedule K line {0}', String(l.line ?? '').replace(/^K:/, '')), l.amount)),
  ];
}

// A member's share of the items stated apart, where the member's own return takes each.
function separateRows(k) {
  return [
    row(L('Box 5 利息收入', 'Box 5 Interest income'), L('成员个人报税：Schedule B', "Member's return: Schedule B"), k.box5_interest),
    row(L('Box 12 第179条扣除', 'Box 12 Section 179 deduction'), L('成员个人报税：Form 4562 → Schedule E', "Member's return: Form 4562 → Schedule E"), k.box12_sec179),
    row(L('Box 13A 慈善捐款（现金）', 'Box 13A Charitable contributions (cash)'), L('成员个人报税：Schedule A', "Member's return: Schedule A"), k.box13_charitable),
    row(L('Box 18C 不可扣除的费用', 'Box 18C Nondeductible expenses'), L('减少成员的税基，不上报税表', "Lowers the member's basis; on no return line"), k.box18c_nondeductible),
  ];
}

function businessSections(type, c, members, nec) {
  const mmllc = type === 'mmllc';
  const form = mmllc ? 'Form 1065' : 'Schedule C';
  const out = [];
  out.push(section(L('{0} 各行', '{0} lines', form), 'schedc', mmllc && list(c.form1065_lines).length ? partnershipRows(c) : [
    ...list(c.lines).map((l) => row(pk(l.label), form + ' ' + String(l.line ?? '').replace(/^C:/, ''), l.amount)),
    row(L('总收入', 'Gross income'), L('第 7 行', 'Line 7'), c.gross_income, { keep: true }),
    row(L('费用合计', 'Total expenses'), L('第 28 行', 'Line 28'), c.total_expenses, { keep: true }),
    row(L('净利润（亏损）', 'Net profit (loss)'), mmllc ? L('1065 第 23 行（普通营业收入）', '1065 line 23 (ordinary business income)')
      : L('第 31 行 → 1040 Schedule 1', 'Line 31 → 1040 Schedule 1'), c.net_profit, { keep: true }),
  ]));
  if (!mmllc) {
    out.push(section(L('自雇税和 QBI', 'Self-employment tax & QBI'), 'schedc', [
      // Where a household counts the owner's W-2 wages, its figure goes on the return; this book's
      // alone is kept beside it, labelled.
      ...list(c.household_se).flatMap((h) => [
        row(L('自雇税（报税用，含「{0}」的 W-2 工资 {1}）', 'Self-employment tax — for the return (with the W-2 wages of “{0}”, {1})',
          h.name ?? '', usd(h.wages)), 'Schedule SE → 1040 Schedule 2', h.se_tax, { keep: true }),
        row(L('一半自雇税可扣（报税用，「{0}」）', 'Deductible half of SE tax — for the return (“{0}”)', h.name ?? ''),
          L('1040 Schedule 1 第 15 行', '1040 Schedule 1 line 15'), h.se_tax_half, { keep: true }),
      ]),
      row(list(c.household_se).length ? L('自雇税（只按这个账本，不用于报税）', 'Self-employment tax — this book alone (not for the return)')
        : L('自雇税（估算）', 'Self-employment tax (estimate)'), 'Schedule SE → 1040 Schedule 2', c.se_tax),
      row(list(c.household_se).length ? L('一半自雇税（只按这个账本，不用于报税）', 'Deductible half of SE tax — this book alone (not for the return)')
        : L('一半自雇税可扣', 'Deductible half of SE tax'), L('1040 Schedule 1 第 15 行', '1040 Schedule 1 line 15'), c.se_tax_half),
      row(L('QBI 扣除（估算）', 'QBI deduction (estimate)'), 'Form 8995', c.qbi_deduction_estimate),
    ], [c.wages_note, c.qbi_note].filter(Boolean).map(pk).join(' ')));
  } else if (members) {
    for (const k of list(members.k1)) {
      // Names go in as arguments: a member's name is never read as a template.
      out.push(section(L('K-1 · {0}（{1}%）', 'K-1 · {0} ({1}%)', k.member, k.pct), 'members', [
        row(L('Box 1 普通营业收入', 'Box 1 Ordinary business income'),
          L('成员个人报税：Business Income → Schedule K-1', "Member's return: Business Income → Schedule K-1"), k.box1_ordinary, { keep: true }),
        row(L('Box 4 保证付款', 'Box 4 Guaranteed payments'), 'Schedule K-1', k.box4_guaranteed),
        row(L('Box 14 自雇收入（估算）', 'Box 14 SE earnings (estimate)'), 'Schedule K-1', k.box14_se_earnings),
        row(L('Box 19 分配', 'Box 19 Distributions'), 'Schedule K-1', k.box19_distributions),
        ...separateRows(k),
      ]));
    }
  }
  const required = list(nec?.rows).filter((r) => r.required);
  if (required.length) {
    out.push(section(L('要开的 1099-NEC', '1099-NECs to file'), 'nec1099', required.map((r) =>
      row(r.vendor?.name ?? '', nec.due ? L('{0} 前寄给对方并报 IRS（IRIS）', 'Send and file by {0} (IRS IRIS)', nec.due)
        : L('次年 1 月 31 日前寄给对方并报 IRS（IRIS）', 'Send and file by January 31 (IRS IRIS)'), r.reportable))));
  }
  return out;
}

function nonprofitSections(f) {
  return [section(L('应该申报 {0}', 'File {0}', f.form), 'np990', [
    row(L('总收入（gross receipts）', 'Gross receipts'), pk(f.why), f.gross_receipts, { keep: true }),
    row(L('资产合计', 'Total assets'), '990 / 990-EZ', f.total_assets, { keep: true }),
    noAmount(L('申报期限 {0}', 'Due {0}', f.due), 'IRS'),
  ], f.note)];
}

// By country: the calculation, its details page and the section title of a personal book, then of
// the other book types.
const INTL = {
  TW: [['tw_tax', 'twtax', '综合所得税', 'Income tax'], ['tw_biz', 'twbiz', '执行业务所得', 'Practice income']],
  CA: [['ca_tax', 'catax', 'T1 报税整理', 'T1 summary'], ['t2125', 't2125', 'T2125 自雇', 'T2125 business']],
  CN: [['cn_iit', 'cntax', '个税年度汇算', 'IIT reconciliation'], ['cn_biz', 'cnbiz', '经营所得 / 增值税', 'Business tax / VAT']],
};

const INTL_TOTALS = [
  ['net', '净额', 'Net'],
  ['tax', '应纳税额（试算）', 'Tax (estimate)'],
  ['federal_tax', '联邦税（估算）', 'Federal tax (estimate)'],
  ['due', '应补 / 可退', 'Due / refund'],
  ['profit', '利润', 'Profit'],
  // Small-scale VAT only: a general taxpayer's VAT is left to the invoicing system.
  ['vat_total', '增值税（小规模纳税人）', 'VAT (small-scale taxpayer)', (r) => Array.isArray(r.vat)],
  ['surcharge_total', '附加税费', 'VAT surcharges', (r) => Array.isArray(r.vat)],
];

function intlSection(spec, r) {
  const lines = Array.isArray(r.lines) ? r.lines : list(r.income);
  return section(L(spec[2], spec[3]), spec[1], [
    ...lines.map((l) => row(pk(l.label), l.key ?? '', l.amount)),
    ...INTL_TOTALS.filter(([k, , , when]) => r[k] !== undefined && r[k] !== null && (!when || when(r)))
      .map(([k, zh, en]) => row(L(zh, en), '', r[k], { keep: true })),
  ], r.note);
}

// Runs the book's calculations in order (the asset ones together) and makes its sections. A
// calculation the page cannot do without throws; the others count as no result.
async function gather(info, y) {
  const calc = (name) => rec.calc(name, { year: y });
  const soft = (name) => calc(name).catch(() => null);
  if (info.country !== 'US') {
    const pair = INTL[info.country];
    if (!pair) return [];
    const spec = pair[info.type === 'personal' ? 0 : 1];
    return [intlSection(spec, await calc(spec[0]))];
  }
  if (info.type === 'personal') {
    // The filing figures are the books' as they stand: a year still running is not projected here.
    const books = (name) => rec.calc(name, { year: y, annualize: 0 });
    const d = await books('deductions');
    const assets = await Promise.all(['schedule_e', 'form8949', 'loans', 'mileage'].map(soft));
    const estimate = await books('outlook').catch(() => null);
    return [...personalSections(d), ...returnSection(estimate), ...creditSection(estimate), ...assetSections(assets)];
  }
  if (info.type === 'nonprofit') return nonprofitSections(await calc('form990'));
  const c = await calc('schedule_c');
  const members = info.type === 'mmllc' ? await soft('members') : null;
  const nec = await soft('nec1099');
  const assets = await Promise.all(['schedule_e', 'form8949', 'loans', 'mileage', 'form4562'].map(soft));
  return [...businessSections(info.type, c, members, nec), ...assetSections(assets, info.type === 'mmllc')];
}

// ---- the page ------------------------------------------------------------------------------------

function sectionHtml(s, y) {
  const body = s.rows.length
    ? '<table class="list pack"><thead><tr><th>' + esc(L('项目', 'Item')) + '</th><th>' + esc(L('在哪里填', 'Where it goes')) +
      '</th><th class="num">' + esc(L('金额', 'Amount')) + '</th></tr></thead><tbody>' + s.rows.map((r) => '<tr><td class="txt"><b class="item">' +
        esc(r.item) + '</b>' + (r.detail ? '<div class="small muted detail">' + esc(r.detail) + '</div>' : '') + '</td><td class="txt where">' +
        esc(r.where) + '</td><td class="num amount">' + (r.none ? '' : esc(usd(r.amount))) + '</td></tr>').join('') + '</tbody></table>'
    : '<p class="muted empty">' + esc(L('这一年没有数字。', 'Nothing for this year.')) + '</p>';
  return '<div class="card packsec"><div class="toolbar"><h3>' + esc(s.title) + '</h3><span class="spacer"></span>' +
    '<a class="details no-print" href="' + esc(hashFor(s.details, { year: y })) + '">' + esc(L('明细', 'Details')) + ' →</a></div>' +
    body + (s.note ? '<p class="muted small note">' + esc(s.note) + '</p>' : '') + '</div>';
}

function csvRows(sections) {
  const rows = [['Section', 'Item', 'Where', 'Amount', 'Detail']];
  for (const s of sections) {
    for (const r of s.rows) rows.push([s.title, r.item, r.where, r.none ? '' : (Number(r.amount) || 0).toFixed(2), r.detail]);
  }
  return rows;
}

// Gathers into the page's own view; a drawing overtaken by a newer one stops and says nothing.
async function fill(view, info, y) {
  const box = view.querySelector('.sections');
  let sections = [];
  try {
    sections = await gather(info, y);
  } catch (err) {
    if (!view.isConnected) return;
    if (err?.status !== 401) toast(err && err.message ? err.message : String(err), true);
    sections = [];
  }
  if (!view.isConnected) return;
  sections = sections.filter((s, i) => i === 0 || s.rows.length);
  box.innerHTML = sections.length ? sections.map((s) => sectionHtml(s, y)).join('')
    : '<div class="card nothing"><p>' + esc(L('这一年还没有可报的数据。', 'Nothing to report for this year yet.')) + '</p></div>';
  const exp = view.querySelector('.btn.export');
  exp.addEventListener('click', () => exportRows('tax-package-' + info.name + '-' + y + '.csv', csvRows(sections)));
  exp.disabled = false;
}

async function taxpackPage(arg, redraw) {
  // Taken before anything waits, so a drawing overtaken by a newer one never lands on it.
  const view = document.getElementById('view');
  const info = S.book.info;
  const y = pageYear();
  const us = info.country === 'US';
  const audit = us && extras.auditButton ? extras.auditButton() : '';
  view.innerHTML = '<div class="toolbar"><h2>' + esc('🧮 ' + L('报税资料', 'Tax package') + ' · ' + y) + '</h2><span class="spacer"></span>' +
    yearSelect(y).replace('class="fld yearpick"', 'class="fld yearpick noprint"') + audit +
    '<button type="button" class="btn export" disabled>' + esc(L('导出', 'Export')) + '</button>' +
    '<button type="button" class="btn print">' + esc(L('打印 / PDF', 'Print / PDF')) + '</button></div>' +
    '<p class="muted small intro">' + esc(L('这里整理了这个账本报税需要的每个数字，以及它在报税软件（例如 FreeTaxUSA）或表格上填在哪里。' +
      '每一部分的「明细」可以看数字的来源。这是整理出来的估算，不是税务建议。',
    'Every number of this book that you need for filing, with where it goes in a filing program (such as FreeTaxUSA) or on the form. ' +
      '"Details" on each section shows where a number comes from. An organized estimate, not tax advice.')) + '</p>' +
    '<div class="auditrisk"></div><div class="sections"><p class="muted gathering">' + esc(L('正在整理……', 'Gathering…')) + '</p></div>';
  view.querySelector('select[name=year]').addEventListener('change', (ev) => goTo(hashFor('taxpack', { year: ev.target.value }), redraw));
  view.querySelector('.btn.print').addEventListener('click', () => window.print());
  if (us && info.type !== 'nonprofit' && extras.auditRiskCard) {
    // The card may come after the sections; it is left out when it fails.
    Promise.resolve().then(() => extras.auditRiskCard(y)).then((html) => {
      if (view.isConnected) view.querySelector('.auditrisk').innerHTML = html || '';
    }).catch(() => {});
  }
  if (audit && extras.bindAuditButton) {
    // The button is looked up in the document, so it is bound once this view is the one on show.
    setTimeout(() => { if (view.isConnected && !view.hidden) extras.bindAuditButton(y); }, 0);
  }
  // The page shows at once with its progress line and fills in as the calculations answer.
  fill(view, info, y);
}

export const pages = [
  { key: 'taxpack', label: ['报税资料', 'Tax package'], types: [], render: taxpackPage, afterReports: true },
];
