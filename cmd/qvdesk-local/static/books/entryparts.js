// What both forms of the transaction dialog share: the account, class and functional-category
// lists, the buttons, the duplicate warning, saving and deleting an entry.
import { S, T, L, esc, api, acctById, acctLabel, acctOptions, closeModal, toast, money, parseAmount, memoText } from '../core/util.js';
import { rec } from '../core/crud.js';
import { stampFor, noteStamp } from '../core/stamps.js';

const bookPath = () => '/api/books/' + encodeURIComponent(S.book.info.id);

// Functional categories of nonprofit lines: value, Chinese, English.
export const FUNCS = [['', '—', '—'], ['program', '项目服务', 'Program'], ['mgmt', '管理行政', 'Management'], ['fund', '筹款', 'Fundraising']];

export function option(value, text, selected) {
  return '<option value="' + esc(value) + '"' + (String(value) === String(selected) ? ' selected' : '') + '>' + esc(text) + '</option>';
}

// An account list; an inactive account that the entry already uses stays choosable.
export function acctSelect(name, types, selected, extra = '', attrs = ' required') {
  const keep = types ? (a) => types.includes(a.type) : null;
  let opts = acctOptions(keep, selected);
  const a = acctById(selected);
  if (a && a.active === false) opts += option(a.id, acctLabel(a), selected);
  return '<select name="' + esc(name) + '"' + attrs + '>' + opts + extra + '</select>';
}

export function classLabel() {
  return S.book.info.type === 'nonprofit' ? L('基金 / 项目', 'Fund / program') : L('出租屋', 'Property');
}

export function classSelect(name, value) {
  return '<select name="' + esc(name) + '" data-nosearch>' + option('', '—', value) +
    (S.classes || []).map((c) => option(c.id, c.name || c.id, value)).join('') + '</select>';
}

export function funcSelect(name, value) {
  return '<select name="' + esc(name) + '" data-nosearch>' + FUNCS.map((f) => option(f[0], L(f[1], f[2]), value)).join('') + '</select>';
}

export function buttonsHtml(e, simple) {
  if (e?.locked) return '<div class="actions wide"><span class="badge bad">🔒 ' + esc(T('locked_year')) + '</span></div>';
  let h = '<div class="actions wide">';
  if (e) h += '<button type="button" class="btn danger del">' + esc(T('delete')) + '</button>';
  else if (simple) {
    h += '<button type="submit" class="btn" value="next">' + esc(T('save_next')) + '</button>' +
      '<button type="submit" class="btn" value="attach">' + esc(L('保存并添加票据', 'Save & attach receipt')) + '</button>';
  }
  return h + '<button type="submit" class="btn primary" value="save">' + esc(T('save')) + '</button></div>';
}

// An account as the duplicate check names it ("1000 支票账户 / Checking"), in the page's language:
// the chart's account of that code, else the text as it came.
function dupAccount(text) {
  const code = String(text ?? '').split(' ')[0];
  const a = (S.accounts || []).find((x) => x.code === code);
  return a ? acctLabel(a) : String(text ?? '');
}

// Asks before saving what may duplicate an entry already recorded; a failed lookup does not stop
// the save. Resolves true to go on. accounts: the new entry's account ids, so that an equal payment
// to another LLC member is not named.
export async function dupConfirm(date, amount, payee, exclude, accounts = []) {
  let list;
  try {
    list = await rec.calc('dup_check', { date, amount, payee, exclude, accounts: accounts.filter(Boolean).join(',') });
  } catch {
    return true;
  }
  if (!Array.isArray(list) || !list.length) return true;
  const lines = list.slice(0, 4).map((d) => [d.date, d.payee || memoText(d.memo) || '', money(parseAmount(String(d.amount ?? '')) ?? 0),
    Array.isArray(d.accounts) && d.accounts[0] ? '(' + dupAccount(d.accounts[0]) + ')' : ''].filter(Boolean).join(' '));
  return window.confirm(L('这笔可能和下面已记的账重复：', 'This may duplicate a transaction already recorded:') + '\n' +
    lines.join('\n') + '\n' + L('还要保存吗？（以后也可以在「待处理」里处理）', 'Save anyway? (You can also sort it out later under To-do.)'));
}

// The entry as stored now, as the entry list gives it; null when it is gone.
export async function storedEntry(id) {
  const r = await api(bookPath() + '/entries', { query: { totals: 1, open: id, limit: 1 } });
  return r && r.open ? r.open : null;
}

export async function putEntry(e, body) {
  if (!e) return api(bookPath() + '/entries', { method: 'POST', body });
  // The stamp of the entry as this page read it: a save over a change made in another window is
  // refused.
  const key = 'entry/' + e.id;
  const stamp = stampFor(key, e.stamp);
  const saved = await api(bookPath() + '/entries/' + encodeURIComponent(e.id), { method: 'PUT', body: stamp ? { ...body, stamp } : body });
  noteStamp(key, stamp, saved?.stamp);
  return saved;
}

export function bindDelete(form, st) {
  form.querySelector('.del')?.addEventListener('click', async () => {
    if (!window.confirm(T('confirm_delete_entry'))) return;
    try {
      await api(bookPath() + '/entries/' + encodeURIComponent(st.e.id), { method: 'DELETE' });
      st.unshown = false;
      closeModal();
      toast(T('deleted'));
      if (st.done) st.done();
    } catch (err) {
      toast(err.message, true);
    }
  });
}
