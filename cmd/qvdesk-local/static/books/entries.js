// The entries page: the entries of a period with income, expense and transfer columns, entries
// missing a receipt in red, totals over the whole period, filters and the CSV export. The server
// sends the rows a stretch at a time with the figures over all of them, and the page draws each
// stretch as the end of the list comes into view.
import { S, T, L, esc, api, money, plain, acctById, acctLabel, acctOptions, listSep, toast, yearStart, yearEnd, memoText } from '../core/util.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';
import { entryModal } from './book.js';
import { exportRows } from '../core/verify.js';
import { drawOnScroll } from '../core/lazylist.js';

// Rows asked for at a time, and drawn at a time: a window's worth at first, the next ones as they
// come near (laying out a table row costs far more than reading it); the export reads the whole
// selection in larger stretches.
const PAGE = 200;
const FIRST_ROWS = 40;
const STEP_ROWS = 100;
const EXPORT_PAGE = 5000;

export const SOURCES = {
  manual: ['手工记账', 'Manual'],
  bank: ['金融账目导入', 'Transactions import'],
  receipt: ['扫描票据', 'Receipt scan'],
  import: ['账目文件导入', 'File import'],
  invoice: ['发票', 'Invoice'],
  payroll: ['工资', 'Payroll'],
  auto: ['自动生成', 'Automatic'],
  donation: ['捐款', 'Donation'],
  opening: ['期初余额', 'Opening balance'],
};

export function srcLabel(s) {
  const k = s || 'manual';
  const p = SOURCES[k];
  return p ? L(p[0], p[1]) : String(k);
}

const typeOf = (id) => acctById(id)?.type || '';

// Income and expense of an entry in cents; an entry with neither is a transfer.
export function split(e) {
  let income = 0;
  let expense = 0;
  for (const l of e?.lines || []) {
    const t = typeOf(l.account);
    const d = Number(l.debit) || 0;
    const c = Number(l.credit) || 0;
    if (t === 'income') income += c - d;
    else if (t === 'expense') expense += d - c;
  }
  return { income, expense };
}

// The size of an entry as lists show it: the sum of its debits.
export const debitSum = (e) => (e?.lines || []).reduce((s, l) => s + (Number(l.debit) || 0), 0);

function distinct(ids) {
  return [...new Set(ids)].map((id) => acctById(id)).filter(Boolean);
}

// Category labels: the entry's income and expense accounts, or the accounts a transfer goes to.
function categories(e) {
  const pl = distinct(e.lines.filter((l) => ['income', 'expense'].includes(typeOf(l.account))).map((l) => l.account));
  if (pl.length) return { transfer: false, labels: pl.map(acctLabel) };
  return { transfer: true, labels: distinct(e.lines.filter((l) => Number(l.debit) > 0).map((l) => l.account)).map(acctLabel) };
}

// Paying accounts: the money side of an income or expense, else where a transfer comes from.
function paying(e) {
  const pl = e.lines.some((l) => ['income', 'expense'].includes(typeOf(l.account)));
  const ids = pl
    ? e.lines.filter((l) => ['asset', 'liability'].includes(typeOf(l.account))).map((l) => l.account)
    : e.lines.filter((l) => Number(l.credit) > 0).map((l) => l.account);
  return distinct(ids).map(acctLabel);
}

function filters() {
  const q = hashQuery();
  const y = new Date().getFullYear();
  return {
    from: q.get('from') || yearStart(y),
    to: q.get('to') || yearEnd(y),
    q: q.get('q') || '',
    account: q.get('account') || '',
    source: q.get('source') || '',
    missing: q.get('missing') === '1',
    open: q.get('open') || '',
  };
}

// An amount with its sign: "+" for income, "−" for expense; a negative amount (a refund) turns
// the sign over.
export function signed(cents, sign) {
  return (cents >= 0 ? sign : sign === '+' ? '−' : '+') + money(Math.abs(cents));
}

function filterForm(f, sources) {
  const srcOpts = '<option value="">' + esc(L('全部来源', 'All sources')) + '</option>' + sources.map((s) =>
    '<option value="' + esc(s) + '"' + (s === f.source ? ' selected' : '') + '>' + esc(srcLabel(s)) + '</option>').join('');
  return '<form class="row efilter no-print">' +
    '<label class="fld"><span>' + esc(T('from')) + '</span><input type="date" name="from" value="' + esc(f.from) + '"></label>' +
    '<label class="fld"><span>' + esc(T('to')) + '</span><input type="date" name="to" value="' + esc(f.to) + '"></label>' +
    '<label class="fld"><span>' + esc(T('search')) + '</span><input type="text" name="q" value="' + esc(f.q) + '"></label>' +
    '<label class="fld"><span>' + esc(T('account')) + '</span><select name="account">' + acctOptions(null, f.account) + '</select></label>' +
    '<label class="fld"><span>' + esc(L('来源', 'Source')) + '</span><select name="source" data-nosearch>' + srcOpts + '</select></label>' +
    '<label class="check"><input type="checkbox" name="missing"' + (f.missing ? ' checked' : '') + '> <span>' +
    esc(L('只看缺票据的', 'Only missing receipts')) + '</span></label>' +
    '<button type="submit" class="btn">' + esc(L('筛选', 'Filter')) + '</button></form>';
}

// A row of the list; the server says whether the entry has an attachment and whether it lacks a
// receipt (an expense paid from cash, bank or card with no attachment pointing at it).
function rowHtml(e, i) {
  const missing = e.missing === true;
  const { income, expense } = split(e);
  const cat = categories(e);
  const catText = (cat.transfer ? '⇄ ' + L('转账到', 'Transfer to') + ' ' : '') + cat.labels.join(listSep());
  const transfer = income === 0 && expense === 0;
  return '<tr class="click' + (missing ? ' noreceipt' : '') + '" tabindex="0" data-i="' + i + '">' +
    '<td><span class="date">' + esc(e.date) + '</span>' + (e.locked ? ' <span class="badge">🔒 ' + esc(T('locked_year')) + '</span>' : '') + '</td>' +
    '<td class="txt"><b>' + esc(e.payee || '') + '</b>' + (e.memo ? '<div class="muted small">' + esc(memoText(e.memo)) + '</div>' : '') +
    (missing ? ' <span class="badge bad">' + esc(L('缺票据', 'No receipt')) + '</span>' : '') + '</td>' +
    '<td>' + esc(catText) + '</td>' +
    '<td>' + esc(paying(e).join(listSep())) + '</td>' +
    '<td class="num good-text">' + (income ? esc(signed(income, '+')) : '') + '</td>' +
    '<td class="num">' + (transfer
      ? '<span class="muted" title="' + esc(L('转账既不算收入也不算支出', 'Transfers are neither income nor expense')) + '">⇄ ' +
        esc(money(e.amount)) + '</span>'
      : expense ? esc(signed(expense, '−')) : '') + '</td>' +
    '<td><span class="badge">' + esc(srcLabel(e.source)) + '</span></td></tr>';
}

export async function entriesPage(arg, redraw) {
  // The view of this drawing, taken before any wait (a newer drawing has a view of its own).
  const view = document.getElementById('view');
  const f = filters();
  const base = '/api/books/' + encodeURIComponent(S.book.info.id);
  // One stretch of the rows the filters give, newest first, with the figures over all of them:
  // the count, income, expense and transfers of the rows; the entries lacking a receipt and the
  // sources over the whole period (whatever the source and receipt filters).
  const ask = (offset, limit, open = '') => api(base + '/entries', {
    query: {
      from: f.from, to: f.to, q: f.q, account: f.account, source: f.source, missing: f.missing ? '1' : '',
      offset, limit, open, totals: '1',
    },
  });
  const first = await ask(0, PAGE, f.open);
  // The rows read so far (the first `drawn` of them are in the table).
  const shown = Array.isArray(first?.entries) ? first.entries : [];
  let drawn = Math.min(FIRST_ROWS, shown.length);
  const count = Number(first?.count) || 0;
  const missingCount = Number(first?.missing_receipts) || 0;
  const sources = Array.isArray(first?.sources) ? first.sources : [];
  const inc = Number(first?.income) || 0;
  const exp = Number(first?.expense) || 0;
  const xfer = Number(first?.transfers) || 0;
  const net = inc - exp;

  view.innerHTML = '<div class="toolbar"><h2>' + esc(T('nav_entries')) + '</h2><span class="spacer"></span>' +
    '<button type="button" class="btn primary add" aria-label="' + esc(T('new_entry')) + '">＋</button>' +
    '<button type="button" class="btn export">' + esc(L('导出', 'Export')) + '</button></div>' +
    '<div class="card">' + filterForm(f, sources) +
    (missingCount ? '<p class="bad-text missing-line">' + esc(L('{0} 笔支出还没有票据（红色）。点开那一笔可以拍照或上传票据。',
      '{0} expenses have no receipt (in red). Open one to add a photo or file.', missingCount)) + '</p>' : '') +
    (count
      ? '<table class="list entries"><thead><tr><th>' + esc(T('date')) + '</th><th>' + esc(T('payee')) + ' / ' + esc(T('memo')) +
        '</th><th>' + esc(L('类别', 'Category')) + '</th><th>' + esc(L('付款账户', 'Bank / card')) + '</th><th class="num">' +
        esc(T('kind_income')) + '</th><th class="num">' + esc(T('kind_expense')) + '</th><th>' + esc(L('来源', 'Source')) + '</th></tr></thead><tbody>' +
        shown.slice(0, drawn).map((e, i) => rowHtml(e, i)).join('') + '</tbody><tfoot><tr class="total"><td colspan="4">' +
        esc(L('{0} 笔', '{0} rows', count)) +
        (xfer ? ' <span class="muted">(' + esc(L('转账', 'Transfers') + ' ' + money(xfer)) + ')</span>' : '') + '</td>' +
        '<td class="num good-text">' + esc(money(inc)) + '</td><td class="num">' + esc(money(exp)) + '</td>' +
        '<td class="num ' + (net < 0 ? 'bad-text' : 'good-text') + '">' + esc(L('净额', 'Net') + ' ' + money(net)) + '</td></tr></tfoot></table>'
      : '<p class="muted">' + esc(T('no_entries')) + '</p>') + '</div>';

  // Leaving a dialog opened from the address drops "open", so the dialog does not come back.
  const keep = { from: f.from, to: f.to, q: f.q, account: f.account, source: f.source, missing: f.missing ? '1' : '' };
  const after = () => goTo(hashFor('entries', keep), redraw);
  view.querySelector('.add').addEventListener('click', () => entryModal(null, after));
  const table = view.querySelector('table.entries');
  if (table) {
    const body = table.tBodies[0];
    // One listener for every row, those drawn later included; Enter and Space reach it as a click.
    body.addEventListener('click', (ev) => {
      const tr = ev.target.closest('tr.click');
      if (tr && body.contains(tr)) entryModal(shown[Number(tr.dataset.i)], after);
    });
    // The next rows as the end of the list comes near, read when those at hand are drawn, until
    // every row of the count is drawn.
    if (drawn < count) {
      drawOnScroll(table, async () => {
        if (drawn >= shown.length) {
          const next = await ask(shown.length, PAGE);
          const rows = Array.isArray(next?.entries) ? next.entries : [];
          if (!rows.length) return false;
          shown.push(...rows);
        }
        const to = Math.min(drawn + STEP_ROWS, shown.length);
        body.insertAdjacentHTML('beforeend', shown.slice(drawn, to).map((e, k) => rowHtml(e, drawn + k)).join(''));
        drawn = to;
        return drawn < count;
      });
    }
  }
  const form = view.querySelector('form.efilter');
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const el = form.elements;
    goTo(hashFor('entries', {
      from: el.from.value, to: el.to.value, q: el.q.value.trim(), account: el.account.value,
      source: el.source.value, missing: el.missing.checked ? '1' : '',
    }), redraw);
  });
  const exportBtn = view.querySelector('.export');
  exportBtn.addEventListener('click', async () => {
    // Every row the filters give, not only those drawn: the rest is read first, with progress.
    const all = shown.slice();
    const label = exportBtn.textContent;
    exportBtn.disabled = true;
    try {
      while (all.length < count) {
        exportBtn.textContent = L('正在准备…… {0}%', 'Preparing… {0}%', Math.floor((all.length * 100) / count));
        const next = await ask(all.length, EXPORT_PAGE);
        const rows = Array.isArray(next?.entries) ? next.entries : [];
        if (!rows.length) break;
        all.push(...rows);
      }
    } catch (err) {
      toast(err && err.message ? err.message : String(err), true);
      return;
    } finally {
      exportBtn.disabled = false;
      exportBtn.textContent = label;
    }
    const rows = [['Date', 'Payee', 'Memo', 'Category', 'Bank / card', 'Income', 'Expense', 'Source', 'Receipt']];
    for (const e of all) {
      const s = split(e);
      const cat = categories(e);
      rows.push([e.date, e.payee || '', e.memo || '',
        (cat.transfer ? '⇄ ' + L('转账到', 'Transfer to') + ' ' : '') + cat.labels.join(' | '), paying(e).join(' | '),
        s.income ? plain(s.income) : '', s.expense ? plain(-s.expense) : '', srcLabel(e.source),
        e.attached ? 'yes' : e.missing ? 'missing' : '']);
    }
    rows.push(['Total', '', '', '', '', plain(inc), plain(-exp), '', '']);
    exportRows('transactions-' + f.from + '-' + f.to + '.csv', rows);
  });
  if (f.open && first?.open) entryModal(first.open, after);
}

export const PAGES = { entries: entriesPage };
