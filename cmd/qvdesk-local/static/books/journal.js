// The journal tab of the transaction dialog: any number of lines, each with a debit or a credit,
// saved only while debits and credits balance.
import { S, T, L, esc, money, plain, parseAmount, closeModal, toast, showErr, withBusy } from '../core/util.js';
import { STR } from '../core/i18n.js';
import {
  acctSelect, classLabel, classSelect, funcSelect, buttonsHtml, dupConfirm, putEntry, bindDelete,
} from './entryparts.js';
import { vendorFieldHtml, bindVendorPick } from '../core/vendorpick.js';

// An amount as typed, in dollars, read as the server reads it; anything unreadable counts as 0.
function num(text) {
  const c = parseAmount(text);
  return c === null ? 0 : c / 100;
}

const np = () => S.book.info.type === 'nonprofit';

function lineHtml(l) {
  return '<tr class="jline" data-person="' + esc(l.person || '') + '">' +
    '<td>' + acctSelect('account', null, l.account, '', ' aria-label="' + esc(T('account')) + '"') + '</td>' +
    // The placeholders name the columns where a narrow window stacks the line without its head.
    '<td><input type="text" name="debit" inputmode="decimal" aria-label="' + esc(T('debit')) + '" placeholder="' + esc(T('debit')) +
    '" value="' + esc(l.debit) + '"></td>' +
    '<td><input type="text" name="credit" inputmode="decimal" aria-label="' + esc(T('credit')) + '" placeholder="' + esc(T('credit')) +
    '" value="' + esc(l.credit) + '"></td>' +
    '<td><input type="text" name="lmemo" maxlength="300" aria-label="' + esc(T('memo')) + '" placeholder="' + esc(T('memo')) +
    '" value="' + esc(l.memo) + '"></td>' +
    (S.classes?.length ? '<td>' + classSelect('lclass', l.class) + '</td>' : '') +
    (np() ? '<td>' + funcSelect('lfunc', l.func) + '</td>' : '') +
    '<td><button type="button" class="btn sm rm" aria-label="' + esc(L('删除这一行', 'Remove line')) + '">×</button></td></tr>';
}

const blank = () => ({ account: '', debit: '', credit: '', memo: '', class: '', func: '', person: '' });

// A stored entry's lines as this form shows them.
export function linesOf(e) {
  return e.lines.map((l) => ({
    account: l.account, debit: Number(l.debit) ? plain(l.debit) : '', credit: Number(l.credit) ? plain(l.credit) : '',
    memo: l.memo || '', class: l.class || '', func: l.func || '', person: l.person || '',
  }));
}

// The lines as typed, empty ones too.
export function readLines(form) {
  return [...form.querySelectorAll('tr.jline')].map((tr) => {
    const v = (n) => tr.querySelector('[name=' + n + ']')?.value ?? '';
    return {
      account: v('account'), debit: v('debit'), credit: v('credit'), memo: v('lmemo'), class: v('lclass'), func: v('lfunc'),
      person: tr.dataset.person || '',
    };
  });
}

// The lines the dialog's draft holds (typed here before, or the entry's), else its amount and
// accounts from another tab as one debit and one credit.
function draftLines(draft) {
  if (draft.lines) return draft.lines;
  if (!draft.amount && !draft.debit && !draft.credit) return [blank(), blank()];
  const line = (account, side) => ({ ...blank(), account: account || '', [side]: draft.amount || '', class: draft.cls || '' });
  return [{ ...line(draft.debit, 'debit'), func: draft.func || '' }, line(draft.credit, 'credit')];
}

export function journalHtml(st) {
  const { e, draft } = st;
  const lines = draftLines(draft);
  const cols = 5 + (S.classes?.length ? 1 : 0) + (np() ? 1 : 0);
  return '<form class="jform"><fieldset class="plain"' + (e?.locked ? ' disabled' : '') + '><div class="grid2">' +
    '<label class="fld"><span>' + esc(T('date')) + '</span><input type="date" name="date" required value="' + esc(draft.date) + '"></label>' +
    '<label class="fld"><span>' + esc(T('payee')) + '</span><input type="text" name="payee" maxlength="120" value="' + esc(draft.payee) + '"></label>' +
    vendorFieldHtml('vendor', draft.vendor) +
    '<label class="fld wide"><span>' + esc(T('memo')) + '</span><input type="text" name="memo" maxlength="300" value="' + esc(draft.memo) + '"></label>' +
    '</div><table class="list jlines"><thead><tr><th>' + esc(T('account')) + '</th><th class="num">' + esc(T('debit')) +
    '</th><th class="num">' + esc(T('credit')) + '</th><th>' + esc(T('memo')) + '</th>' +
    (S.classes?.length ? '<th>' + esc(classLabel()) + '</th>' : '') +
    (np() ? '<th>' + esc(L('功能类别', 'Functional category')) + '</th>' : '') + '<th></th></tr></thead><tbody>' +
    lines.map(lineHtml).join('') + '</tbody><tfoot><tr><td colspan="' + (cols - 2) + '">' +
    '<button type="button" class="btn sm addline">＋ ' + esc(T('add_line')) + '</button></td>' +
    '<td colspan="2" class="jbal num"></td></tr></tfoot></table></fieldset>' +
    '<div class="err" hidden></div>' + buttonsHtml(e, false) + '</form>';
}

function sums(form) {
  let dr = 0;
  let cr = 0;
  for (const tr of form.querySelectorAll('tr.jline')) {
    dr += num(tr.querySelector('[name=debit]').value);
    cr += num(tr.querySelector('[name=credit]').value);
  }
  return { dr, cr };
}

// The line number as shown (from 1) of the first amount the server would refuse, or 0.
function badAmountRow(form) {
  const rows = [...form.querySelectorAll('tr.jline')];
  const at = rows.findIndex((tr) => ['debit', 'credit'].some((n) => parseAmount(tr.querySelector('[name=' + n + ']').value) === null));
  return at + 1;
}

function refresh(form) {
  const rows = form.querySelectorAll('tr.jline');
  for (const b of form.querySelectorAll('.rm')) b.hidden = rows.length <= 2;
  for (const inp of form.querySelectorAll('tr.jline [name=debit], tr.jline [name=credit]')) {
    if (parseAmount(inp.value) === null) inp.setAttribute('aria-invalid', 'true');
    else inp.removeAttribute('aria-invalid');
  }
  const { dr, cr } = sums(form);
  const diff = dr - cr;
  const bad = badAmountRow(form);
  const ok = !bad && Math.abs(diff) < 0.005 && dr > 0;
  const bal = form.querySelector('.jbal');
  bal.className = 'jbal num ' + (ok ? 'good-text' : 'bad-text');
  // An unreadable amount counts as nothing; the footer says which line holds it rather than show
  // a difference that seems to come from nowhere.
  bal.textContent = ok ? '✔ ' + T('balanced')
    : bad ? L('第 {0} 行：' + STR['err.bad_amount'][0], 'Line {0}: ' + STR['err.bad_amount'][1], bad)
      : T('difference') + ' ' + money(Math.round(diff * 100));
  const save = form.querySelector('button[type=submit][value=save]');
  if (save) save.disabled = !ok;
}

export function bindJournal(form, st) {
  const tbody = form.querySelector('tbody');
  bindVendorPick(form);
  form.addEventListener('input', (ev) => {
    const t = ev.target;
    const tr = t.closest && t.closest('tr.jline');
    if (tr && t.name === 'debit' && t.value !== '') tr.querySelector('[name=credit]').value = '';
    if (tr && t.name === 'credit' && t.value !== '') tr.querySelector('[name=debit]').value = '';
    refresh(form);
  });
  form.querySelector('.addline').addEventListener('click', () => {
    tbody.insertAdjacentHTML('beforeend', lineHtml(blank()));
    refresh(form);
  });
  tbody.addEventListener('click', (ev) => {
    const b = ev.target.closest && ev.target.closest('.rm');
    if (!b || tbody.querySelectorAll('tr.jline').length <= 2) return;
    b.closest('tr').remove();
    refresh(form);
  });
  bindDelete(form, st);
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const el = form.elements;
    const lines = [];
    // rowOf[i]: the line number as shown of the i-th line sent (empty lines are not sent).
    const rowOf = [];
    const shown = [...form.querySelectorAll('tr.jline')];
    for (const [i, tr] of shown.entries()) {
      const v = (n) => tr.querySelector('[name=' + n + ']')?.value ?? '';
      const l = { account: v('account'), debit: v('debit').trim(), credit: v('credit').trim(), memo: v('lmemo') };
      if (!l.account && !l.debit && !l.credit) continue;
      if (!l.account) {
        // Named by its line here; the server would only say that it knows no such account.
        showErr(form, new Error(L('第 {0} 行还没有选科目', 'Line {0} has no account', i + 1)));
        tr.querySelector('.ss input, select[name=account]')?.focus();
        return;
      }
      if (v('lclass')) l.class = v('lclass');
      if (v('lfunc')) l.func = v('lfunc');
      if (tr.dataset.person) l.person = tr.dataset.person;
      lines.push(l);
      rowOf.push(i + 1);
    }
    const body = { date: el.date.value, payee: el.payee.value, memo: el.memo.value, lines };
    if (el.vendor) body.vendor = el.vendor.value;
    try {
      await withBusy(form, async () => {
        if (!(await dupConfirm(body.date, sums(form).dr.toFixed(2), body.payee, st.e?.id || '', lines.map((l) => l.account)))) return;
        await putEntry(st.e, body);
        st.unshown = false;
        closeModal();
        toast(T('saved'));
        if (st.done) st.done();
      });
    } catch (err) {
      // The server counts only the lines sent; the message names the line as shown.
      const n = Number(err?.args?.[0]);
      if ((err?.key === 'err.line_one_side' || err?.key === 'err.unknown_account') && rowOf[n - 1]) {
        err.message = T(err.key, [rowOf[n - 1]]);
      }
      showErr(form, err);
      refresh(form);
    }
  });
  refresh(form);
}
