// The loans page: the year's loans with their interest and principal, the loan form, recording a
// payment, and the amortisation table.
import { S, L, esc, usd, today, toast, openModal, defaultPayAcct } from '../core/util.js';
import { rec, formModal } from '../core/crud.js';
import { pageYear, yearSelect, bindYear, warnBoxes, kpi, propertyList, errText, toolbar, tableHtml } from './propkit.js';

// The members of a stored loan that the form sends; the figures the summary adds to each loan
// (balance to payoff_date) and the payments, which only recording a payment changes, stay out.
const LOAN_KEYS = ['name', 'lender', 'kind', 'principal', 'rate', 'months', 'first', 'payment', 'escrow', 'opening',
  'property', 'liability', 'int_account', 'esc_account', 'new_car', 'active', 'note'];

const KINDS = [
  ['mortgage', '房贷', 'Mortgage'], ['auto', '车贷', 'Auto'], ['student', '学生贷款', 'Student'],
  ['business', '营业贷款', 'Business'], ['heloc', '房屋净值贷款', 'HELOC'], ['other', '其他', 'Other'],
];

const cents = (v) => Math.round((Number(String(v ?? '').replace(/[$,\s]/g, '')) || 0) * 100);
const isZero = (v) => cents(v) === 0;

// Where a new loan's money went, posted as the borrowing so that the books owe what this page
// owes: shown while there is no opening balance.
const BORROW_FIELDS = [
  { k: 'borrow_to', type: 'account', label: ['借到的钱记到（银行账户、车辆、房子……）', 'Borrowed money went to (bank account, car, house…)'],
    filter: (a) => ['asset', 'liability', 'expense'].includes(a.type), show: (v) => isZero(v.opening),
    help: ['保存时记一笔借款：借记这个科目，贷记负债科目', 'Saving posts the borrowing: debit this account, credit the liability account'] },
  { k: 'borrow_date', type: 'date', label: ['借款日期（留空 = 第一次还款前一个月）', 'Date borrowed (blank = a month before the first payment)'],
    show: (v) => isZero(v.opening) },
];

function loanFields(properties, borrowing) {
  const fields = [
    { k: 'name', label: ['名称', 'Name'], req: true },
    { k: 'lender', label: ['贷款机构', 'Lender'] },
    { k: 'kind', type: 'select', label: ['类型', 'Type'], options: KINDS },
    { k: 'principal', type: 'money', label: ['贷款金额', 'Original amount'], req: true },
    { k: 'rate', type: 'number', label: ['年利率 %', 'Annual rate %'], req: true },
    { k: 'months', type: 'number', label: ['期数（月）', 'Term (months)'], req: true },
    { k: 'first', type: 'date', label: ['第一次还款日', 'First payment'], req: true },
    { k: 'payment', type: 'money', label: ['月供本息（留空自动算）', 'Monthly P&I (blank = calculate)'] },
    { k: 'escrow', type: 'money', label: ['每月托管（房产税 / 保险）', 'Monthly escrow'] },
    { k: 'opening', type: 'money', label: ['开始记账时的余额（新贷款留空）', 'Balance when you started (blank for new loans)'] },
    ...(borrowing ? BORROW_FIELDS : []),
    { k: 'liability', type: 'account', label: ['负债科目', 'Liability account'], filter: (a) => a.type === 'liability', req: true },
    { k: 'int_account', type: 'account', label: ['利息费用科目', 'Interest expense account'], filter: (a) => a.type === 'expense', req: true },
    { k: 'esc_account', type: 'account', label: ['托管费用科目（可空）', 'Escrow expense account (optional)'], filter: (a) => a.type === 'expense' },
  ];
  if (properties.length) {
    fields.push({ k: 'property', type: 'select', label: ['出租屋', 'Property'],
      options: [['', '—', '—'], ...properties.map((p) => [p.id, p.name || p.id, p.name || p.id])] });
  }
  fields.push(
    { k: 'new_car', type: 'check', show: (v) => v.kind === 'auto',
      label: ['2025 年后贷款买的美国组装新车（个人用，可扣利息）',
        'New US-assembled car bought with a loan after 2024 (personal use; interest deductible)'] },
    { k: 'active', type: 'check', label: ['还在还', 'Active'], def: true },
    { k: 'note', label: ['备注', 'Note'], wide: true },
  );
  return fields;
}

function openLoan(loan, properties, redraw) {
  const value = {};
  if (loan) {
    for (const k of LOAN_KEYS) if (k in loan) value[k] = loan[k];
  } else {
    Object.assign(value, { kind: 'mortgage', first: today(), active: true });
  }
  // A new loan, or one whose borrowing the books do not hold yet.
  const borrowing = !loan || loan.unbooked === true;
  // Kept once stored, so that saving again after a refused borrowing updates the same loan.
  let id = loan ? loan.id : null;
  formModal(L('贷款', 'Loan'), loanFields(properties, borrowing), value, async (v) => {
    const body = {};
    for (const k of LOAN_KEYS) if (k in v) body[k] = v[k];
    // A blank opening balance means none: the loan's own principal is the start.
    if (isZero(body.opening)) body.opening = null;
    body.esc_account = body.esc_account || '';
    const borrow = borrowing && body.opening === null;
    if (borrow && !v.borrow_to) {
      throw new Error(L('请选择借到的钱记到哪个科目（会记一笔借款），或填写开始记账时的余额。',
        'Choose where the borrowed money went (the borrowing is posted), or enter the balance when you started.'));
    }
    const stored = await rec.put('loan', id, body);
    id = stored?.id || id;
    if (borrow) await rec.act('loan_borrow', { id, account: v.borrow_to, ...(v.borrow_date ? { date: v.borrow_date } : {}) });
    await redraw();
  }, loan ? { onDelete: async () => { await rec.del('loan', loan.id); await redraw(); } } : {});
}

// Escrow is proposed only when the loan has an account for it: without one, the payment action
// books no escrow, and the escrow in the total would go to principal instead.
export function proposedTotal(loan) {
  const c = cents(loan.payment) + (loan.esc_account ? cents(loan.escrow) : 0);
  return (c / 100).toFixed(2);
}

function openPay(loan, redraw) {
  const fields = [
    { k: 'date', type: 'date', label: ['日期', 'Date'], req: true },
    { k: 'amount', type: 'money', label: ['还款总额', 'Total paid'], req: true },
    { k: 'account', type: 'account', label: ['付款账户', 'Paid from'], req: true,
      filter: (a) => a.type === 'asset' || a.type === 'liability' },
    { k: 'interest', type: 'money', label: ['其中利息（对账单上的；留空按余额计算）', 'Interest per statement (blank = calculate)'] },
  ];
  const value = { date: today(), amount: proposedTotal(loan), account: defaultPayAcct() };
  formModal(L('记一笔还款', 'Record a payment') + ' · ' + loan.name, fields, value, async (v) => {
    const body = { id: loan.id, date: v.date, amount: v.amount, account: v.account };
    // An interest of 0 leaves it to be computed from the balance, as a blank one does.
    if (!isZero(v.interest)) body.interest = v.interest;
    const r = await rec.act('loan_pay', body);
    await redraw();
    return L('本金 ', 'Principal ') + usd(r.principal) + L(' · 利息 ', ' · interest ') + usd(r.interest);
  });
}

async function openSchedule(loan) {
  let r;
  try {
    r = await rec.calc('loan_schedule', { id: loan.id });
  } catch (err) {
    toast(errText(err), true);
    return;
  }
  const rows = Array.isArray(r.rows) ? r.rows : [];
  const body = rows.map((x) => '<tr><td class="num">' + esc(x.n) + '</td><td class="date">' + esc(x.date) + '</td>' +
    ['payment', 'interest', 'principal', 'balance'].map((k) => '<td class="num">' + esc(usd(x[k])) + '</td>').join('') +
    '</tr>').join('');
  openModal('<h3>' + esc(L('还款计划', 'Amortization schedule') + ' · ' + loan.name) + '</h3>' +
    '<p class="totint">' + esc(L('总利息', 'Total interest') + L('：', ': ') + usd(r.total_interest)) + '</p>' +
    '<div class="schedwrap">' + tableHtml('amort', [['#', true], L('日期', 'Date'), [L('还款', 'Payment'), true],
      [L('利息', 'Interest'), true], [L('本金', 'Principal'), true], [L('余额', 'Balance'), true]], body) + '</div>');
}

function loanRows(loans) {
  if (!loans.length) return '<tr class="empty"><td colspan="7" class="muted">' + esc(L('还没有贷款', 'No loans yet')) + '</td></tr>';
  return loans.map((l, i) => {
    const sub = [l.lender, l.rate + '%', l.months + ' ' + L('期', 'mo'), l.payments_count + ' ' + L('次还款', 'payments')]
      .filter((x) => x !== '' && x !== undefined && x !== null).join(' · ');
    return '<tr data-i="' + i + '"><td class="txt"><button type="button" class="linkbtn lname"><b>' + esc(l.name) + '</b></button>' +
      (l.unbooked ? ' <span class="badge bad unbooked">' + esc(L('借款未入账', 'Borrowing not posted')) + '</span>' : '') +
      '<div class="muted small">' + esc(sub) + '</div></td>' +
      '<td class="num">' + esc(usd((cents(l.payment) + cents(l.escrow)) / 100)) + '</td>' +
      '<td class="num">' + esc(usd(l.balance)) + '</td><td class="num">' + esc(usd(l.interest_paid)) + '</td>' +
      '<td class="num">' + esc(usd(l.principal_paid)) + '</td><td class="date">' + esc(l.payoff_date) + '</td>' +
      '<td class="nowrap"><button type="button" class="btn sm pay">' + esc(L('记还款', 'Pay')) + '</button> ' +
      '<button type="button" class="btn sm sched">' + esc(L('还款表', 'Schedule')) + '</button></td></tr>';
  }).join('');
}

export async function loansPage(arg, redraw) {
  // Taken before any request: a drawing overtaken by a newer one then never lands on it.
  const view = document.getElementById('view');
  const y = pageYear();
  const [r, properties] = await Promise.all([rec.calc('loans', { year: y }), propertyList()]);
  const loans = Array.isArray(r.loans) ? r.loans : [];
  const us = (S.book?.info?.country || 'US') === 'US';
  view.innerHTML = toolbar(L('贷款', 'Loans') + ' · ' + y, yearSelect(y) +
    '<button type="button" class="btn primary addloan">＋ ' + esc(L('添加贷款', 'Add loan')) + '</button>') +
    warnBoxes(r.warnings) +
    (loans.some((l) => l.unbooked)
      ? '<div class="warnbox unbookedwarn">' + esc(L('标着「借款未入账」的贷款，账本中的负债没有这笔借款，资产负债表会和这里的余额不一致。点开贷款，选择借到的钱记到哪个科目，或填写开始记账时的余额。',
        'Loans marked “Borrowing not posted” are missing from the liability in the books, so the balance sheet disagrees with this page. ' +
        'Open the loan and choose where the borrowed money went, or enter the balance when you started.')) + '</div>'
      : '') +
    '<div class="kpis">' + kpi(L(y + ' 年利息', y + ' interest'), usd(r.total_interest)) +
    (Number(r.car_interest) !== 0 ? kpi(L('新车贷款利息扣除', 'New-car interest deduction'), usd(r.car_interest)) : '') +
    '</div><div class="card">' + tableHtml('loans', [L('贷款', 'Loan'), [L('月供', 'Payment'), true], [L('余额', 'Balance'), true],
      [L('今年利息', 'Interest'), true], [L('今年本金', 'Principal'), true], L('还清', 'Payoff'), ''], loanRows(loans)) +
    // Form 1098 is the US lender's statement: another country's book names only the statement.
    '<p class="muted small">' + esc(L('记还款会自动拆成本金（减少负债）、利息（费用）和托管，生成一笔分录。利息请以对账单' + (us ? ' / Form 1098' : '') + '为准。',
      'Recording a payment splits principal (reduces the liability), interest (expense) and escrow into one entry. ' +
      'Use the statement' + (us ? ' / Form 1098' : '') + ' for exact interest.')) + '</p></div>';

  bindYear(view, 'loans', y, redraw);
  view.querySelector('.addloan').addEventListener('click', () => openLoan(null, properties, redraw));
  for (const tr of view.querySelectorAll('table.loans tr[data-i]')) {
    const loan = loans[Number(tr.dataset.i)];
    tr.querySelector('.lname').addEventListener('click', () => openLoan(loan, properties, redraw));
    tr.querySelector('.pay').addEventListener('click', () => openPay(loan, redraw));
    tr.querySelector('.sched').addEventListener('click', () => openSchedule(loan));
  }
}
