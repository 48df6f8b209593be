// The vendor a payment is for: a list of the book's vendors beside the payee, which the 1099
// report goes by before the payee's name (a vendor renamed, two vendors of one name). Used by the
// transaction dialog and the bank review list.
import { S, L, esc, openModal, closeModal, toast, showErr } from './util.js';
import { rec } from './crud.js';

// The book types that keep vendors.
const TYPES = ['sole_prop', 'smllc', 'mmllc', 'nonprofit'];

// The book's vendors by name into S.vendors (none where the book keeps none, or on a failure).
export async function loadVendors() {
  S.vendors = [];
  if (!TYPES.includes(S.book?.info?.type)) return S.vendors;
  try {
    const list = await rec.list('vendor');
    S.vendors = (Array.isArray(list) ? list : []).map((v) => ({ id: String(v.id), name: String(v.name || ''), last4: v.tin_last4 || '' }))
      .sort((a, b) => a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
  } catch {
    S.vendors = [];
  }
  return S.vendors;
}

// A vendor as the list shows it: two of one name are told apart by their TIN's last four.
export function vendorLabel(v) {
  return v.name + (v.last4 ? ' ••' + v.last4 : '');
}

// The vendors named as the text is, ignoring case and the spaces around it.
export function sameName(text) {
  const t = String(text || '').trim().toLowerCase();
  return t ? (S.vendors || []).filter((v) => v.name.trim().toLowerCase() === t) : [];
}

// The options of the list: "by the payee's name" first, then every vendor; a vendor no longer kept
// stays choosable as its id.
export function vendorOptions(selected) {
  const sel = String(selected || '');
  const opt = (value, text) => '<option value="' + esc(value) + '"' + (value === sel ? ' selected' : '') + '>' + esc(text) + '</option>';
  let out = opt('', L('— 按收款人名称 —', '— by the payee\'s name —'));
  for (const v of S.vendors || []) out += opt(v.id, vendorLabel(v));
  if (sel && !(S.vendors || []).some((v) => v.id === sel)) out += opt(sel, sel);
  return out;
}

// The field of a form; nothing when the book has no vendors.
export function vendorFieldHtml(name, selected) {
  if (!S.vendors?.length) return '';
  return '<label class="fld vendorpick"><span>' + esc(L('供应商（1099 用）', 'Vendor (for the 1099)')) + '</span><select name="' +
    esc(name) + '">' + vendorOptions(selected) + '</select><small class="help vendorhint" hidden></small></label>';
}

// Keeps the payee and the vendor in step: a vendor chosen fills an empty payee with its name, and a
// payee that two vendors share asks which one was paid.
export function bindVendorPick(form, payeeName = 'payee', vendorName = 'vendor') {
  const sel = form.elements[vendorName];
  const payee = form.elements[payeeName];
  if (!sel || !payee) return;
  const hint = sel.closest('label')?.querySelector('.vendorhint');
  const check = () => {
    if (!hint) return;
    const n = sel.value ? 0 : sameName(payee.value).length;
    hint.hidden = n < 2;
    hint.textContent = n < 2 ? '' : L('有 {0} 个供应商叫这个名字：请选付给了哪一个，1099 才会算进去。',
      '{0} vendors have this name: choose which one was paid, so that its 1099 counts it.', n);
  };
  sel.addEventListener('change', () => {
    const v = (S.vendors || []).find((x) => x.id === sel.value);
    if (v && !payee.value.trim()) payee.value = v.name;
    check();
  });
  payee.addEventListener('input', check);
  check();
}

// ---- the bank review list ---------------------------------------------------------------------

// The button of a statement line: the vendor chosen for it, or a way to choose one; nothing when
// the book has no vendors.
export function vendorBadgeHtml(t) {
  if (!S.vendors?.length) return '';
  const v = t.vendor ? S.vendors.find((x) => x.id === t.vendor) : null;
  return '<div class="vendorrow"><button type="button" class="linkbtn small vendorbtn">👤 ' +
    esc(v ? vendorLabel(v) : t.vendor ? t.vendor : L('选供应商（1099）…', 'Choose the vendor (1099)…')) + '</button></div>';
}

// Choosing the vendor of a statement line, and of the other lines of the list that read the same,
// sets them on the lines (the entries they post then name it); after() then shows the list again.
export function chooseVendor(t, txns, after) {
  const desc = String(t.description || t.payee || '');
  const alike = desc ? txns.filter((x) => x.id !== t.id && String(x.description || x.payee || '') === desc) : [];
  const body = openModal('<h3>' + esc(L('这笔付款给了哪个供应商', 'Which vendor was paid')) + '</h3>' +
    '<form class="stack vendorform"><p class="small muted desc"></p>' +
    '<label class="fld"><span>' + esc(L('供应商', 'Vendor')) + '</span><select name="vendor">' + vendorOptions(t.vendor) + '</select></label>' +
    (alike.length ? '<label class="check"><input type="checkbox" name="alike" checked> <span>' +
      esc(L('摘要相同的其他 {0} 笔也选这个供应商', 'The other {0} lines with this description too', alike.length)) + '</span></label>' : '') +
    '<div class="err" hidden></div><div class="actions"><button type="submit" class="btn primary">' + esc(L('保存', 'Save')) +
    '</button></div></form>');
  body.querySelector('.desc').textContent = [t.date, desc].filter(Boolean).join(' · ');
  const form = body.querySelector('form');
  form.elements.vendor.focus();
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const vendor = form.elements.vendor.value;
    const ids = [t.id, ...(form.elements.alike?.checked ? alike.map((x) => x.id) : [])];
    const done = form.querySelector('button[type=submit]');
    done.disabled = true;
    try {
      for (const id of ids) await rec.act('bank_update', { id, vendor });
      closeModal();
      toast(L('已保存', 'Saved'));
      await after();
    } catch (err) {
      showErr(form, err);
    } finally {
      done.disabled = false;
    }
  });
}
