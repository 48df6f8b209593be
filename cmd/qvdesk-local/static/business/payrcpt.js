// Payment receipts of business books: the dialog that keeps the receipt a helper or contractor
// signs for one payment, the signature pad, and the button the transaction dialog shows for
// expense entries. No page of its own: loading this file sets the button hooks of extras.js.
import { S, L, esc, $, today, toast, openModal, closeModal, showErr, money, parseAmount, send, payerName } from '../core/util.js';
import { rec, uploadBlob } from '../core/crud.js';
import { extras } from '../core/extras.js';

export const METHODS = [
  ['cash', '现金', 'Cash'], ['zelle', 'Zelle', 'Zelle'], ['check', '支票', 'Check'], ['venmo', 'Venmo', 'Venmo'], ['other', '其他', 'Other'],
];
export const BIZ_TYPES = ['sole_prop', 'smllc', 'mmllc'];

const NEW_VENDOR = '__new';
// Record ids the server accepts in a path; "." and ".." would walk the path instead.
const RECORD_ID = /^[A-Za-z0-9_.-]{1,64}$/;
const safeId = (id) => typeof id === 'string' && RECORD_ID.test(id) && id !== '.' && id !== '..';

const prNo = (n) => 'PR-' + String(Number(n) || 0).padStart(4, '0');

// The entry's amount in cents: a number is cents already, a decimal text is read as an amount.
function centsOf(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string') return parseAmount(v) ?? 0;
  return 0;
}

const debits = (e) => (e?.lines || []).reduce((s, l) => s + (Number(l.debit) || 0), 0);

// Taxes withheld from the payment, in cents: what the entry credits to the payroll liabilities
// account 2200 or an account under it, net of debits, never past the payment (as the PDF reads it).
function withheld(e, total) {
  const owed = new Set((S.accounts || []).filter((a) => a.code === '2200' || a.parent === '2200').map((a) => a.id));
  const net = (e?.lines || []).reduce((s, l) => s + (owed.has(l.account) ? (Number(l.credit) || 0) - (Number(l.debit) || 0) : 0), 0);
  return Math.min(Math.max(net, 0), total);
}

export function payReceiptButton(entry) {
  // Wages are paid to employees through a pay run, never to a helper against a receipt.
  if (!entry || entry.source === 'payroll' || !BIZ_TYPES.includes(S.book?.info?.type)) return '';
  return '<button type="button" class="btn" id="payrc">🧾 ' + esc(L('付款收据（临时工 / 承包商）', 'Payment receipt (helper / contractor)')) + '</button>';
}

export function bindPayReceiptButton(body, entry, done) {
  const b = body.querySelector('#payrc');
  if (b) b.addEventListener('click', () => payReceiptModal({ ...entry, amount: debits(entry) }, done).catch((err) => toast(err.message, true)));
}

// The receipt's PDF from the server; any answer but success is a failure.
async function pdfBlob(rid) {
  const fail = () => new Error(L('生成收据失败', 'Could not create the receipt'));
  if (!safeId(rid)) throw fail();
  let res;
  try {
    res = await send('/api/books/' + encodeURIComponent(S.book.info.id) + '/pdf/payreceipt/' + encodeURIComponent(rid), { credentials: 'same-origin' });
  } catch {
    throw fail();
  }
  if (!res.ok) throw fail();
  return res.blob();
}

// Opens the PDF in a new window, or saves it when the browser blocks the window.
function openPDF(blob) {
  const url = URL.createObjectURL(blob);
  const w = window.open(url, '_blank');
  if (!w) {
    const a = document.createElement('a');
    a.href = url;
    a.download = 'payment-receipt.pdf';
    document.body.append(a);
    a.click();
    a.remove();
  }
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function option(value, text, selected) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  if (selected) o.selected = true;
  return o;
}

export async function payReceiptModal(entry, done, signNow = false) {
  const finish = typeof done === 'function' ? done : () => {};
  const [all, vendorList, payerList] = await Promise.all([
    rec.calc('payrcpts'),
    rec.list('vendor').catch(() => []),
    rec.calc('payers').catch(() => []),
  ]);
  let r = (Array.isArray(all) ? all : []).find((x) => x.entry === entry.id) || null;
  if (r && signNow) return signModal(r, finish);
  const vendors = Array.isArray(vendorList) ? vendorList : [];
  const payers = Array.isArray(payerList) ? payerList : [];
  const contractors = vendors.filter((v) => v.is_1099 || (r && v.id === r.vendor));

  // Who paid: as stored, or for a new receipt the payer whose loan or capital account the entry credits.
  let paidBy = r ? r.paid_by || '' : '';
  if (!r) {
    for (const l of entry.lines || []) {
      if (!(Number(l.credit) > 0)) continue;
      for (const p of payers) if (l.account && (p.loan === l.account || p.capital === l.account)) paidBy = p.id;
    }
  }
  const payeeLower = String(entry.payee || '').trim().toLowerCase();
  const chosenVendor = r ? r.vendor || '' : contractors.find((v) => String(v.name || '').trim().toLowerCase() === payeeLower && payeeLower)?.id || '';

  const fld = (label, input, cls) => '<label class="fld' + (cls ? ' ' + cls : '') + '"><span>' + esc(label) + '</span>' + input + '</label>';
  const body = openModal('<h3 class="mtitle"></h3><p class="muted prhead"></p><form class="prform grid2">' +
    fld(L('收款人', 'Contractor'), '<select name="vendor"></select>', 'wide') +
    fld(L('收款人姓名', 'Payee name'), '<input type="text" name="payee" maxlength="100">', 'wide payeefld') +
    fld(L('工作内容', 'Work performed'), '<input type="text" name="work" maxlength="300">', 'wide') +
    fld(L('活动 / 订单', 'Event / order'), '<input type="text" name="event" maxlength="120">') +
    fld(L('付款方式', 'Payment method'), '<select name="method">' + METHODS.map(([v, zh, en]) => '<option value="' + v + '">' + esc(L(zh, en)) + '</option>').join('') + '</select>') +
    fld(L('支票号 / 参考号', 'Check / reference no.'), '<input type="text" name="method_ref" maxlength="40">') +
    (payers.length ? fld(L('谁付的', 'Who paid'), '<select name="paid_by"></select>') : '') +
    '<p class="muted small wide signedline" hidden></p>' +
    '<p class="muted small wide">' + esc(L('收款人可以直接在这个屏幕上用鼠标或触控板签名。', 'The payee can sign on this screen with a mouse or trackpad.')) + '</p>' +
    '<div class="err wide" hidden></div><div class="actions wide">' +
    '<button type="button" class="btn openpdf">' + esc(L('打开收据 PDF（可打印手签）', 'Open receipt PDF (print to sign by hand)')) + '</button>' +
    '<button type="button" class="btn signnow"></button>' +
    '<button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  const form = $('form', body);
  const el = form.elements;
  const head = () => {
    $('.mtitle', body).textContent = '🧾 ' + L('付款收据', 'Payment receipt') + (r ? ' · ' + prNo(r.no) : '');
    $('.signnow', form).textContent = r && r.sig_blob ? L('重新签名', 'Sign again') : L('现场签名', 'Sign now');
    const line = $('.signedline', form);
    line.hidden = !(r && r.sig_blob);
    line.textContent = r && r.sig_blob ? L('已签名：', 'Signed by ') + (r.signer || '') + ' · ' + (r.signed_at || '') : '';
  };
  head();
  // What the payee received: the payment less the taxes withheld from it.
  const total = centsOf(entry.amount);
  const held = withheld(entry, total);
  const amount = held > 0
    ? L('实收 ', 'Received ') + money(total - held) + ' · ' + L('代扣税款 ', 'withheld for taxes ') + money(held) + ' · ' + L('付款总额 ', 'payment ') + money(total)
    : money(total);
  $('.prhead', body).textContent = [entry.date || '', amount, entry.payee || ''].filter(Boolean).join(' · ');

  el.vendor.append(option('', L('不在名单里，手填姓名', 'Not listed — type the name'), false));
  for (const v of contractors) {
    el.vendor.append(option(v.id, v.name + (v.w9_blob ? '' : ' · ' + L('缺 W-9', 'no W-9')), v.id === chosenVendor));
  }
  el.vendor.append(option(NEW_VENDOR, '＋ ' + L('新外包人员（加进 1099 名单）', 'New contractor (add to the 1099 list)'), false));
  el.payee.value = r ? r.payee || '' : entry.payee || '';
  el.work.value = r ? r.work || '' : '';
  el.event.value = r ? r.event || '' : entry.memo || '';
  el.method.value = r && METHODS.some((m) => m[0] === r.method) ? r.method : 'cash';
  el.method_ref.value = r ? r.method_ref || '' : '';
  if (el.paid_by) {
    el.paid_by.append(option('', L('公司账户付款', 'Paid from the business'), false));
    for (const p of payers) el.paid_by.append(option(p.id, L('成员个人代付：', 'Paid personally by ') + payerName(p), p.id === paidBy));
  }
  const listed = () => el.vendor.value !== '' && el.vendor.value !== NEW_VENDOR;
  const syncPayee = () => { $('.payeefld', form).hidden = listed(); };
  el.vendor.addEventListener('change', syncPayee);
  syncPayee();

  // Writes the receipt (first the new contractor, when one is asked for) and keeps what was stored.
  const save = async () => {
    let vendor = el.vendor.value;
    if (vendor === NEW_VENDOR) {
      const name = el.payee.value.trim();
      if (!name) throw new Error(L('请填收款人姓名', 'Enter the payee name'));
      const v = await rec.put('vendor', 'new', { name, is_1099: true, kind: 'nec', tin_last4: '', address: '', email: '', note: '' });
      vendor = v.id;
      // A second try of a failed save uses this contractor instead of making another.
      el.vendor.insertBefore(option(v.id, v.name + ' · ' + L('缺 W-9', 'no W-9'), true), el.vendor.lastElementChild);
      el.vendor.value = v.id;
      syncPayee();
    }
    const stored = r ? { ...r } : {};
    r = await rec.put('payrcpt', r ? r.id : 'new', {
      ...stored,
      entry: entry.id,
      vendor,
      payee: el.payee.value,
      work: el.work.value,
      event: el.event.value,
      method: el.method.value,
      method_ref: el.method_ref.value,
      paid_by: el.paid_by ? el.paid_by.value : '',
    });
    head();
    return r;
  };
  const busy = async (fn) => {
    const btns = Array.from(form.querySelectorAll('button'));
    for (const b of btns) b.disabled = true;
    form.classList.add('busy');
    try {
      await fn();
    } catch (err) {
      showErr(form, err);
    } finally {
      form.classList.remove('busy');
      for (const b of btns) b.disabled = false;
    }
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    busy(async () => {
      await save();
      closeModal();
      toast(L('已保存', 'Saved'));
      finish();
    });
  });
  $('.openpdf', form).addEventListener('click', () => busy(async () => {
    const saved = await save();
    openPDF(await pdfBlob(saved.id));
  }));
  $('.signnow', form).addEventListener('click', () => busy(async () => {
    const saved = await save();
    signModal(saved, finish);
  }));
}

// The signature pad. Each step is written as it completes, so a failure midway leaves a signed
// receipt that signing again completes.
function signModal(r, done) {
  const body = openModal('<h3>✍️ ' + esc(L('收款人签名', 'Payee signature')) + ' · ' + esc(prNo(r.no)) + '</h3>' +
    '<form class="signform stack"><div class="sigwrap"><canvas class="sigpad" width="640" height="220" aria-label="' +
    esc(L('签名区', 'Signature area')) + '"></canvas></div>' +
    '<label class="fld"><span>' + esc(L('签名人姓名', 'Signer name')) + '</span><input type="text" name="signer" required maxlength="100"></label>' +
    '<div class="err" hidden></div><div class="actions">' +
    '<button type="button" class="btn clearsig">' + esc(L('清除', 'Clear')) + '</button>' +
    '<button type="button" class="btn cancelsig">' + esc(L('取消', 'Cancel')) + '</button>' +
    '<button type="submit" class="btn primary">' + esc(L('确认签名', 'Confirm signature')) + '</button></div></form>');
  const form = $('form', body);
  form.elements.signer.value = r.payee || '';
  const canvas = $('canvas', form);
  const ctx = canvas.getContext('2d');
  const pen = () => {
    ctx.lineWidth = 2.5;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.strokeStyle = '#111';
  };
  pen();
  let strokes = 0;
  let drawing = false;
  // Pointer position in the drawing's own pixels, whatever size the page shows it at.
  const at = (e) => {
    const b = canvas.getBoundingClientRect();
    return [(e.clientX - b.left) * (canvas.width / b.width), (e.clientY - b.top) * (canvas.height / b.height)];
  };
  canvas.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    drawing = true;
    canvas.setPointerCapture?.(e.pointerId);
    const [x, y] = at(e);
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(x + 0.01, y);
    ctx.stroke();
    strokes += 1;
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drawing) return;
    const [x, y] = at(e);
    ctx.lineTo(x, y);
    ctx.stroke();
  });
  const stop = () => { drawing = false; };
  canvas.addEventListener('pointerup', stop);
  canvas.addEventListener('pointercancel', stop);
  $('.clearsig', form).addEventListener('click', () => {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    pen();
    strokes = 0;
  });
  $('.cancelsig', form).addEventListener('click', () => closeModal());
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (!strokes) return showErr(form, new Error(L('还没有签名', 'No signature yet')));
    const btns = Array.from(form.querySelectorAll('button'));
    for (const b of btns) b.disabled = true;
    form.classList.add('busy');
    try {
      const png = await new Promise((res) => canvas.toBlob(res, 'image/png'));
      if (!png) throw new Error(L('上传失败', 'Upload failed'));
      const sig = await uploadBlob(new File([png], 'signature.png', { type: 'image/png' }));
      let cur = await rec.put('payrcpt', r.id, { ...r, sig_blob: sig.blob, signed_at: today(), signer: form.elements.signer.value });
      const name = prNo(cur.no);
      const pdf = await pdfBlob(cur.id);
      const up = await uploadBlob(new File([pdf], name + '.pdf', { type: 'application/pdf' }));
      const att = await rec.put('attach', 'new', {
        entry: cur.entry, blob: up.blob, mime: 'application/pdf', size: up.size ?? pdf.size, filename: name + ' payment receipt (signed).pdf',
      });
      if (cur.attach && cur.attach !== att.id && safeId(cur.attach)) {
        try { await rec.del('attach', cur.attach); } catch { /* an attachment already gone is fine */ }
      }
      cur = await rec.put('payrcpt', cur.id, { ...cur, attach: att.id });
      closeModal();
      toast(L('已签名，收据已存为这笔账的票据', 'Signed. The receipt is attached to this transaction'));
      done();
    } catch (err) {
      showErr(form, err);
    } finally {
      form.classList.remove('busy');
      for (const b of btns) b.disabled = false;
    }
  });
}

extras.payReceiptButton = payReceiptButton;
extras.bindPayReceiptButton = bindPayReceiptButton;
