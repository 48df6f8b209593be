// The reports page: the financial statements, trial balance, account ledger and (US books) the
// deduction-limit check, each with its period form, CSV export and printing; closing and
// reopening years on the income and balance tabs.
import { S, T, L, esc, api, toast, today, acctOptions, yearStart, yearEnd } from '../core/util.js';
import { hashQuery, hashFor, goTo } from '../core/addr.js';
import { loadBook } from '../core/openbook.js';
import { exportRows } from '../core/verify.js';
import { VIEWS, LEDGER_PAGE, basisSelect } from './rptviews.js';
import { runLimits, limitsView } from './limits.js';

const BIZ = ['sole_prop', 'smllc', 'mmllc'];

function tabs() {
  const info = S.book.info;
  const personal = info.type === 'personal';
  const list = [
    { key: 'income', label: personal ? L('收支表', 'Income & spending') : T('rpt_income'), period: 'range' },
    { key: 'balance', label: personal ? L('净资产表', 'Net worth') : T('rpt_balance'), period: 'asof' },
    { key: 'cashflow', label: L('现金流量表', 'Cash flow'), period: 'range' },
    { key: 'equity', label: personal ? L('净资产变动表', 'Changes in net worth') : L('权益变动表', 'Changes in equity'), period: 'range' },
    { key: 'trial', label: T('rpt_trial'), period: 'asof' },
    { key: 'ledger', label: T('rpt_ledger'), period: 'ledger' },
  ];
  if (info.country === 'US') list.push({ key: 'limits', label: L('抵扣额度', 'Deduction limits'), period: 'year' });
  return list;
}

function period() {
  const q = hashQuery();
  const n = Number(q.get('year'));
  const year = Number.isInteger(n) && n >= 1900 && n <= 2200 ? n : new Date().getFullYear();
  const basis = q.get('basis');
  return {
    year,
    from: q.get('from') || yearStart(year),
    to: q.get('to') || yearEnd(year),
    as_of: q.get('as_of') || yearEnd(year),
    basis: basis === 'cash' || basis === 'accrual' ? basis : '',
  };
}

function dateFld(name, label, value) {
  return '<label class="fld"><span>' + esc(label) + '</span><input type="date" name="' + name + '" value="' + esc(value) + '"></label>';
}

function formHtml(tab, p, account) {
  const cur = new Date().getFullYear();
  const years = [];
  for (let y = cur + 1; y >= cur - 8; y--) years.push(y);
  let h = '<form class="row rptform no-print"><label class="fld yearpick"><span>' + esc(L('年份', 'Year')) + '</span><select name="year" data-nosearch>' +
    years.map((y) => '<option value="' + y + '"' + (y === p.year ? ' selected' : '') + '>' + y + '</option>').join('') + '</select></label>';
  if (tab.period === 'range' || tab.period === 'ledger') h += dateFld('from', T('from'), p.from) + dateFld('to', T('to'), p.to);
  if (tab.period === 'asof') h += dateFld('as_of', T('as_of'), p.as_of);
  // A business counts its income when received or when invoiced; the reply says which it took.
  if (tab.key === 'income' && BIZ.includes(S.book.info.type)) h += basisSelect(p.basis || 'accrual');
  if (tab.period === 'ledger') {
    h += '<label class="fld wideacct"><span>' + esc(T('account')) + '</span><select name="account">' + acctOptions(null, account) + '</select></label>';
  }
  if (tab.period !== 'year') h += '<button type="submit" class="btn primary">' + esc(T('run')) + '</button>';
  if (tab.period === 'range') {
    h += '<button type="button" class="btn thisyear">' + esc(L('今年', 'This year')) + '</button>' +
      '<button type="button" class="btn lastyear">' + esc(L('去年', 'Last year')) + '</button>';
  }
  return h + '</form>';
}

function yearEndHtml(p) {
  const cur = new Date().getFullYear();
  const def = Number(p.to.slice(0, 4)) - 1 || cur - 1;
  const years = [];
  for (let y = cur + 1; y >= cur - 8; y--) years.push(y);
  if (!years.includes(def)) years.push(def);
  const closed = (S.closed || []).slice().sort((a, b) => a - b);
  return '<div class="card yearend no-print"><h3>' + esc(T('year_end')) + '</h3><p class="muted small">' + esc(T('close_year_note')) + '</p>' +
    '<div class="row"><label class="fld"><span>' + esc(L('年份', 'Year')) + '</span><select name="cyear" data-nosearch>' +
    years.map((y) => '<option value="' + y + '"' + (y === def ? ' selected' : '') + '>' + y + '</option>').join('') + '</select></label>' +
    '<button type="button" class="btn closey">' + esc(T('close_year')) + '</button>' +
    '<button type="button" class="btn reopeny">' + esc(T('reopen_year')) + '</button>' +
    '<span class="closed muted">' + esc(L('已结账的年份：{0}', 'Closed years: {0}', closed.length ? closed.join(', ') : '—')) + '</span></div></div>';
}

export async function reportsPage(arg, redraw) {
  const list = tabs();
  const a = String(arg || '');
  const kind = a.split(':')[0];
  const tab = list.find((t) => t.key === kind) || list[0];
  const account = tab.key === 'ledger' && a.startsWith('ledger:') ? a.slice(7) : '';
  const p = period();
  const info = S.book.info;
  const view = document.getElementById('view');
  view.innerHTML = '<div class="toolbar"><h2>' + esc(T('nav_reports')) + '</h2><span class="spacer"></span>' +
    '<button type="button" class="btn export">' + esc(L('导出', 'Export')) + '</button>' +
    '<button type="button" class="btn print">' + esc(L('打印 / PDF', 'Print / PDF')) + '</button></div>' +
    '<div class="tabs rtabs no-print">' + list.map((t) => '<a href="' + esc(hashFor('reports/' + t.key, { year: p.year })) + '" data-tab="' + t.key + '"' +
      (t.key === tab.key ? ' class="on"' : '') + '>' + esc(t.label) + '</a>').join('') + '</div>' +
    '<div class="card">' + formHtml(tab, p, account) + '<div class="rpt-out"></div></div>' +
    (tab.key === 'income' || tab.key === 'balance' ? yearEndHtml(p) : '');

  const form = view.querySelector('form.rptform');
  const out = view.querySelector('.rpt-out');
  let current = null;

  // Rows that name an account open its ledger for the same period; an as-of report from the
  // first day of the page's year.
  const linkFor = (id) => {
    const range = tab.period === 'asof' ? { from: yearStart(p.year), to: p.as_of } : { from: p.from, to: p.to };
    return hashFor('reports/ledger:' + id, { year: p.year, ...range });
  };

  const run = async () => {
    const base = '/api/books/' + encodeURIComponent(info.id);
    let res;
    let label;
    try {
      if (tab.key === 'limits') {
        res = limitsView(await runLimits(p.year), p.year);
        label = String(p.year);
      } else {
        const query = tab.period === 'asof' ? { as_of: p.as_of } : { from: p.from, to: p.to };
        if (tab.key === 'ledger') query.account = account;
        if (tab.key === 'income' && p.basis) query.basis = p.basis;
        // A ledger comes a page at a time; the view reads the next pages itself.
        const page = (offset, limit) => api(base + '/reports/' + tab.key, { query: { ...query, offset, limit } });
        const r = tab.key === 'ledger' ? await page(0, LEDGER_PAGE) : await api(base + '/reports/' + tab.key, { query });
        // A nonprofit's equity is its net assets in the two classes, with and without donor restrictions.
        if (tab.key === 'balance' && info.type === 'nonprofit') r.net_assets = await api(base + '/calc/np_net_assets', { query });
        res = VIEWS[tab.key](r, { link: linkFor, page });
        label = tab.period === 'asof' ? T('as_of') + ' ' + p.as_of : p.from + ' – ' + p.to;
        if (r.basis && form.elements.basis) {
          form.elements.basis.value = r.basis;
          label += ' · ' + (r.basis === 'cash' ? L('现金收付制', 'Cash basis') : L('权责发生制', 'Accrual basis'));
        }
      }
    } catch (err) {
      if (err.status !== 401) toast(err.message, true);
      return;
    }
    out.innerHTML = '<div class="rpt-head"><h3></h3><div class="muted"></div></div>' + res.html;
    out.querySelector('.rpt-head h3').textContent = info.name + ' · ' + tab.label;
    out.querySelector('.rpt-head .muted').textContent = label;
    // One handler for the whole report: a long ledger draws more rows as it is scrolled.
    out.onclick = (ev) => {
      const tr = ev.target.closest('tr.click[data-href]');
      if (tr) location.hash = tr.dataset.href;
    };
    res.after?.(out);
    current = res;
  };

  const el = form.elements;
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const q = { year: el.year.value };
    if (el.from) Object.assign(q, { from: el.from.value, to: el.to.value });
    if (el.as_of) q.as_of = el.as_of.value;
    if (el.basis) q.basis = el.basis.value;
    const acct = el.account ? el.account.value : '';
    goTo(hashFor('reports/' + tab.key + (acct ? ':' + acct : ''), q), redraw);
  });
  el.year.addEventListener('change', () => {
    const y = el.year.value;
    if (tab.key === 'limits') return goTo(hashFor('reports/limits', { year: y }), redraw);
    if (el.from) { el.from.value = yearStart(y); el.to.value = yearEnd(y); }
    if (el.as_of) el.as_of.value = yearEnd(y);
  });
  const wholeYear = (y) => goTo(hashFor('reports/' + tab.key, { year: y, from: yearStart(y), to: yearEnd(y), ...(el.basis ? { basis: el.basis.value } : {}) }), redraw);
  el.basis?.addEventListener('change', () => form.requestSubmit());
  form.querySelector('.thisyear')?.addEventListener('click', () => wholeYear(new Date().getFullYear()));
  form.querySelector('.lastyear')?.addEventListener('click', () => wholeYear(new Date().getFullYear() - 1));

  // A report read a page at a time reads the rest first, with progress on the button; false when
  // that failed (and was said).
  const readRest = async (btn) => {
    if (!current?.loadAll) return true;
    const label = btn.textContent;
    btn.disabled = true;
    try {
      await current.loadAll((n, count) => {
        btn.textContent = L('正在准备…… {0}%', 'Preparing… {0}%', Math.floor((n * 100) / count));
      });
      return true;
    } catch (err) {
      if (err.status !== 401) toast(err && err.message ? err.message : String(err), true);
      return false;
    } finally {
      btn.disabled = false;
      btn.textContent = label;
    }
  };
  view.querySelector('.print').addEventListener('click', async (ev) => {
    if (await readRest(ev.currentTarget)) window.print();
  });
  view.querySelector('.export').addEventListener('click', async (ev) => {
    if (!current) return toast(L('先点「查看」生成报表', 'Run the report first'), true);
    if (!(await readRest(ev.currentTarget))) return;
    exportRows([tab.key, info.name, today()].join('-') + '.csv', current.rows);
  });

  for (const [cls, action] of [['.closey', 'close'], ['.reopeny', 'reopen']]) {
    view.querySelector(cls)?.addEventListener('click', async (ev) => {
      const y = view.querySelector('select[name=cyear]').value;
      const btn = ev.currentTarget;
      btn.disabled = true;
      const post = (year) => api('/api/books/' + encodeURIComponent(info.id) + '/years/' + encodeURIComponent(year) + '/' + action, { method: 'POST' });
      try {
        try {
          await post(y);
        } catch (err) {
          // Years close in order: offer to close the open earlier ones first, the earliest first.
          if (err.key !== 'err.earlier_year_open' || !window.confirm(L('{0} 年还没有结账。要从 {0} 年起按顺序结账到 {1} 年吗？',
            'The year {0} is not closed yet. Close every year in order from {0} to {1}?', err.args[0], y))) throw err;
          for (let open = err.args[0], n = 0; ; n++) {
            await post(open);
            try {
              await post(y);
              break;
            } catch (next) {
              if (next.key !== 'err.earlier_year_open' || n > 300) throw next;
              open = next.args[0];
            }
          }
        }
        await loadBook(info.id);
        toast(T('saved'));
        redraw();
      } catch (err) {
        btn.disabled = false;
        if (err.status !== 401) toast(err.message, true);
      }
    });
  }

  if (tab.key !== 'ledger' || account) await run();
}

export const PAGES = { reports: reportsPage };
