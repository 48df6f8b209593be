// Record, calculation and action calls of the open book, forms built from field descriptions,
// the list card of one record kind, and attachment upload and addresses.
import {
  S, L, T, api, esc, money, acctOptions, openModal, closeModal, toast, showErr, send, commasGroupThousands, parseAmount,
  fieldError, GUARD_HEADER, GUARD_VALUE, ApiError,
} from './util.js';
import { withStamp, noteStamp } from './stamps.js';

export const STATES = ('AL AK AZ AR CA CO CT DE DC FL GA HI ID IL IN IA KS KY LA ME MD MA MI MN MS MO ' +
  'MT NE NV NH NJ NM NY NC ND OH OK OR PA RI SC SD TN TX UT VT VA WA WV WI WY').split(' ');

function bookPath() {
  const id = S.book?.info?.id;
  return '/api/books/' + encodeURIComponent(id || '');
}

const seg = (s) => encodeURIComponent(String(s));

export const rec = {
  list: (kind) => api(bookPath() + '/rec/' + seg(kind)),
  put: (kind, id, body) => putRec(kind, id, body),
  del: (kind, id) => api(bookPath() + '/rec/' + seg(kind) + '/' + seg(id), { method: 'DELETE' }),
  calc: (name, query) => api(bookPath() + '/calc/' + seg(name), { query: query || {} }),
  act: (name, body) => api(bookPath() + '/act/' + seg(name), { method: 'POST', body: body || {} }),
};

// A record saved carries the stamp it was read with (a page sends back the record it read), so a
// save over a change made in another window is refused.
async function putRec(kind, id, body) {
  const key = kind + '/' + (id || 'new');
  const sent = id && id !== 'new' ? withStamp(key, body) : body;
  const got = await api(bookPath() + '/rec/' + seg(kind) + '/' + seg(id || 'new'), { method: 'PUT', body: sent });
  if (got && got.id !== undefined) noteStamp(kind + '/' + got.id, sent?.stamp, got.stamp);
  else if (id && id !== 'new') noteStamp(key, sent?.stamp, got?.stamp);
  return got;
}

function labelText(label) {
  if (Array.isArray(label)) return L(label[0], label[1]);
  return label === undefined || label === null ? '' : String(label);
}

function getPath(obj, k) {
  let v = obj;
  for (const part of String(k).split('.')) {
    if (v === null || v === undefined || typeof v !== 'object') return undefined;
    v = v[part];
  }
  return v;
}

function setPath(obj, k, value) {
  const parts = String(k).split('.');
  let o = obj;
  for (const part of parts.slice(0, -1)) {
    if (o[part] === null || typeof o[part] !== 'object') o[part] = {};
    o = o[part];
  }
  o[parts[parts.length - 1]] = value;
}

export function fieldHtml(f, value) {
  let v = value;
  if (v === undefined || v === null || v === '') v = f.def;
  if (v === undefined || v === null) v = '';
  const name = ' name="' + esc(f.k) + '"';
  const req = f.req ? ' required' : '';
  const text = esc(labelText(f.label));
  const help = f.help ? '<small class="help">' + esc(labelText(f.help)) + '</small>' : '';
  const cls = 'fld' + (f.wide ? ' wide' : '');
  const open = '<label class="' + cls + '" data-k="' + esc(f.k) + '">';
  let input;
  switch (f.type) {
    case 'check':
      return '<label class="' + cls + ' check" data-k="' + esc(f.k) + '"><input type="checkbox"' + name +
        (v ? ' checked' : '') + '> <span>' + text + '</span></label>';
    case 'textarea':
      input = '<textarea rows="3"' + name + req + '>' + esc(v) + '</textarea>';
      break;
    case 'select':
      input = '<select' + name + req + '>' + (f.options || []).map((o) =>
        '<option value="' + esc(o[0]) + '"' + (String(o[0]) === String(v) ? ' selected' : '') + '>' +
        esc(L(o[1], o[2] ?? o[1])) + '</option>').join('') + '</select>';
      break;
    case 'money': {
      const shown = v === '' || Number(v) === 0 ? '' : v;
      input = '<input type="text" inputmode="decimal" placeholder="0.00"' + name + req + ' value="' + esc(shown) + '">';
      break;
    }
    case 'pct':
      input = '<input type="text" inputmode="decimal" placeholder="%"' + name + req + ' value="' + esc(v) + '">';
      break;
    case 'number':
      input = '<input type="text" inputmode="decimal"' + name + req + ' value="' + esc(v) + '">';
      break;
    case 'date':
      input = '<input type="date"' + name + req + ' value="' + esc(v) + '">';
      break;
    case 'account':
      input = '<select' + name + req + '>' + acctOptions(f.filter, v) + '</select>';
      break;
    case 'state':
      input = '<select' + name + req + '><option value="">—</option>' + STATES.map((s) =>
        '<option value="' + s + '"' + (s === v ? ' selected' : '') + '>' + s + '</option>').join('') + '</select>';
      break;
    default:
      input = '<input type="text"' + name + req + (f.max ? ' maxlength="' + Number(f.max) + '"' : '') +
        ' value="' + esc(v) + '">';
  }
  return open + '<span>' + text + '</span>' + input + help + '</label>';
}

function numberOf(text) {
  const t = String(text).replace(/[,%$]/g, '').trim();
  if (t === '') return 0;
  const n = Number(t);
  return Number.isFinite(n) ? n : 0;
}

function inputFor(form, k) {
  return Array.from(form.elements).find((el) => el.name === k) || null;
}

export function readForm(form, fields, base) {
  const out = base ? structuredClone(base) : {};
  for (const f of fields) {
    const el = inputFor(form, f.k);
    if (!el) continue;
    let v;
    switch (f.type) {
      case 'check': v = el.checked; break;
      case 'money': {
        // Commas go only where they separate thousands; others stay, so that the server refuses
        // "12,34" instead of storing 1,234.00.
        const t = el.value.trim();
        v = (commasGroupThousands(t) ? t.replace(/[$,]/g, '') : t.replace(/\$/g, '')) || '0';
        break;
      }
      case 'number':
      case 'pct': v = numberOf(el.value); break;
      default:
        if (f.num) {
          const n = Number(el.value);
          v = el.value.trim() !== '' && Number.isFinite(n) ? n : 0;
        } else {
          v = el.value;
        }
    }
    setPath(out, f.k, v);
  }
  return out;
}

// The first shown field whose text the server would refuse (words in a number, an amount it
// cannot read), with a message that names the field; null when every field reads.
export function badField(form, fields) {
  for (const f of fields) {
    const el = inputFor(form, f.k);
    if (!el || el.closest('[hidden]') || el.disabled) continue;
    const t = String(el.value ?? '').trim();
    if (t === '') continue;
    const label = labelText(f.label);
    if ((f.type === 'number' || f.type === 'pct' || f.num) && !Number.isFinite(Number(t.replace(/[,%$\s]/g, '')))) {
      return { el, msg: L('「{0}」要填数字，例如 6.5', '“{0}” takes a number, such as 6.5', label) };
    }
    if (f.type === 'money' && parseAmount(t) === null) return { el, msg: label + L('：', ': ') + T('err.bad_amount') };
  }
  return null;
}

function applyShow(form, fields, value) {
  const now = readForm(form, fields, value);
  for (const f of fields) {
    if (!f.show) continue;
    const box = Array.from(form.querySelectorAll('[data-k]')).find((el) => el.dataset.k === f.k);
    if (!box) continue;
    box.hidden = !f.show(now);
    // A hidden required input would block the browser's submit with nothing to show the user.
    for (const el of box.querySelectorAll('input, select, textarea')) {
      if (box.hidden && el.required) {
        el.required = false;
        el.dataset.hiddenReq = '1';
      } else if (!box.hidden && el.dataset.hiddenReq) {
        el.required = true;
        delete el.dataset.hiddenReq;
      }
    }
  }
}

export function formModal(title, fields, value, onSave, opts = {}) {
  const v = value || {};
  const body = openModal(
    '<h3 class="mtitle"></h3><form class="grid2">' + fields.map((f) => fieldHtml(f, getPath(v, f.k))).join('') +
    (opts.extra || '') +
    '<div class="err wide" hidden></div><div class="actions wide">' +
    (opts.onDelete ? '<button type="button" class="btn danger del">' + esc(L('删除', 'Delete')) + '</button>' : '') +
    '<button type="submit" class="btn primary">' + esc(L('保存', 'Save')) + '</button></div></form>');
  body.querySelector('.mtitle').textContent = title || '';
  const form = body.querySelector('form');
  const sync = () => applyShow(form, fields, v);
  form.addEventListener('change', sync);
  form.addEventListener('input', sync);
  sync();
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const bad = badField(form, fields);
    if (bad) {
      fieldError(bad.el, bad.msg);
      return;
    }
    const btn = form.querySelector('button[type=submit]');
    btn.disabled = true;
    try {
      // A save that has its own notice to give returns its text.
      const said = await onSave(readForm(form, fields, v));
      closeModal();
      toast(typeof said === 'string' ? said : L('已保存', 'Saved'));
    } catch (err) {
      showErr(form, err);
    } finally {
      btn.disabled = false;
    }
  });
  if (opts.onDelete) {
    form.querySelector('.del').addEventListener('click', async () => {
      if (!window.confirm(L('确定删除？', 'Delete this?'))) return;
      try {
        await opts.onDelete();
        closeModal();
        toast(L('已删除', 'Deleted'));
      } catch (err) {
        showErr(form, err);
      }
    });
  }
  return body;
}

async function reopen(kind, id, redraw, open) {
  closeModal();
  await redraw();
  const list = await rec.list(kind);
  const fresh = Array.isArray(list) ? list.find((x) => x.id === id) : null;
  return fresh ? open(fresh).querySelector('form') : null;
}

function cellText(c, r) {
  const v = c.v ? c.v(r) : getPath(r, c.k);
  return v === undefined || v === null ? '' : v;
}

export async function crudSection(el, opts) {
  let list = await rec.list(opts.kind);
  if (!Array.isArray(list)) list = [];
  if (opts.filter) list = list.filter(opts.filter);
  if (opts.sort) list = list.slice().sort(opts.sort);
  const cols = opts.columns || [];
  const head = cols.map((c) => '<th' + (c.money ? ' class="num"' : '') + '>' + esc(labelText(c.label)) + '</th>').join('');
  const rows = list.map((r, i) => '<tr class="click" tabindex="0" data-i="' + i + '">' + cols.map((c) => {
    const v = cellText(c, r);
    if (c.money) return '<td class="num">' + esc(money(Math.round((Number(v) || 0) * 100))) + '</td>';
    return '<td class="txt' + (c.nowrap ? ' nowrap' : '') + '">' + esc(v) + '</td>';
  }).join('') + '</tr>').join('');
  el.innerHTML = '<div class="card"><div class="toolbar"><h3></h3><span class="spacer"></span>' +
    '<button type="button" class="btn sm add">＋ ' + esc(L('新增', 'Add')) + '</button></div>' +
    (list.length
      ? '<table class="list"><thead><tr>' + head + '</tr></thead><tbody>' + rows + '</tbody></table>'
      : '<p class="muted empty"></p>') + '</div>';
  el.querySelector('h3').textContent = labelText(opts.title);
  const empty = el.querySelector('.empty');
  if (empty) empty.textContent = opts.empty ? labelText(opts.empty) : L('还没有记录', 'Nothing yet');
  const redraw = async () => {
    await crudSection(el, opts);
    if (opts.after) await opts.after();
  };
  const open = (r) => {
    const body = formModal(labelText(opts.title), opts.fields || [], r, async (obj) => {
      await rec.put(opts.kind, r ? r.id : null, obj);
      await redraw();
    }, r ? { onDelete: async () => { await rec.del(opts.kind, r.id); await redraw(); } } : {});
    // Changed in another window meanwhile: the record as stored now, in a new dialog.
    if (r) body.querySelector('form').qvReload = () => reopen(opts.kind, r.id, redraw, open);
    return body;
  };
  el.querySelector('.add').addEventListener('click', () => open(null));
  for (const tr of el.querySelectorAll('tr.click')) {
    tr.addEventListener('click', () => open(list[Number(tr.dataset.i)]));
  }
  return list;
}

export async function uploadBlob(file) {
  let res;
  try {
    res = await send(bookPath() + '/blobs', {
      method: 'POST',
      credentials: 'same-origin',
      headers: {
        'Content-Type': 'application/octet-stream',
        [GUARD_HEADER]: GUARD_VALUE,
        'X-Mime': file.type || 'application/octet-stream',
      },
      body: file,
    });
  } catch {
    throw new Error(L('上传失败', 'Upload failed'));
  }
  let data = null;
  try { data = await res.json(); } catch { data = null; }
  if (!res.ok || !data || !data.blob) {
    // The lock (raised by `send`): the page goes to the unlock screen, not to "Upload failed".
    if (res.status === 401 && data && data.error === 'locked') throw new ApiError('locked', null, 401);
    if (data && data.error === 'err.bad_file_type') throw new Error(L('不支持这种文件类型', 'Unsupported file type'));
    throw new Error(L('上传失败', 'Upload failed'));
  }
  return data;
}

// The address of an attachment the page shows without its script (a picture, a PDF in its viewer,
// a link that opens it): such a request carries no header of the page's, so the address carries
// the session's view key, which the status gives the signed-in page and which opens attachments
// only, and only beside the session's cookie.
export function blobUrl(blob, mime) {
  return bookPath() + '/blobs/' + seg(blob) + '?mime=' + encodeURIComponent(mime || '') +
    '&view=' + encodeURIComponent(S.status?.view || '');
}
