// The export check: every exported file is first confirmed with the password (the server logs it
// as an export), then the CSV files made in the browser are saved here.
import { S, L, T, api, esc, openModal, closeModal, showErr, toast, withBusy } from './util.js';

// The server accepts an export description of 1 to 120 bytes of UTF-8.
const WHAT_MAX_BYTES = 120;

// Cuts a text to at most max bytes of UTF-8 without splitting a character, so that a long book
// name in a file name still passes the server's check.
export function cutUtf8(text, max) {
  const enc = new TextEncoder();
  let out = '';
  let used = 0;
  for (const ch of String(text)) {
    const n = enc.encode(ch).length;
    if (used + n > max) break;
    out += ch;
    used += n;
  }
  return out;
}

// Resolves to the export ticket after a successful check, or to null when the dialog is cancelled
// or closed in any other way (close button, backdrop, Escape, another dialog).
export function verifyExport(what) {
  const desc = cutUtf8(String(what ?? '').trim(), WHAT_MAX_BYTES);
  return new Promise((resolve) => {
    let settled = false;
    let watcher = null;
    const settle = (v) => {
      if (settled) return;
      settled = true;
      if (watcher) watcher.disconnect();
      resolve(v);
    };
    const body = openModal('<h3>' + esc(L('导出前验证身份', 'Verify before exporting')) + '</h3>' +
      '<p>' + esc(L('导出的文件不再加密，所以每次导出都要重新验证身份，并会记录在日志里。',
        'An exported file is no longer encrypted, so every export needs a fresh check and is recorded in the log.')) + '</p>' +
      '<p class="muted">' + esc(L('导出内容：', 'Exporting: ')) + '<b class="what"></b></p>' +
      '<form class="stack verifyexp"><label class="fld"><span>' + esc(L('本机版密码', 'Local password')) + '</span>' +
      '<input type="password" name="password" autocomplete="current-password" required></label>' +
      '<div class="err" hidden></div><div class="actions">' +
      '<button type="button" class="btn cancel">' + esc(L('取消', 'Cancel')) + '</button>' +
      '<button type="submit" class="btn primary">' + esc(T('verify')) + '</button></div></form>');
    body.querySelector('.what').textContent = desc;
    const form = body.querySelector('form');
    form.elements.password.focus();
    form.querySelector('.cancel').addEventListener('click', () => {
      closeModal();
      settle(null);
    });
    // However the dialog goes away, a check that did not finish counts as cancelled.
    watcher = new MutationObserver(() => { if (!form.isConnected) settle(null); });
    watcher.observe(document.body, { childList: true, subtree: true });
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      try {
        const r = await withBusy(form, () => api('/api/books/' + encodeURIComponent(S.book.info.id) + '/export/verify', {
          method: 'POST', body: { password: form.elements.password.value, what: desc, method: 'password' },
        }));
        form.elements.password.value = '';
        settle(r && r.ticket ? String(r.ticket) : null);
        closeModal();
      } catch (err) {
        showErr(form, err);
      }
    });
  });
}

// A plain decimal number stays a number in spreadsheets; only text can carry a formula.
const PLAIN_NUMBER = /^-?\d+(\.\d+)?$/;
// Leading characters that spreadsheet programs read as the start of a formula.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvCell(v) {
  let s = v === null || v === undefined ? '' : String(v);
  if (FORMULA_START.test(s) && !PLAIN_NUMBER.test(s)) s = "'" + s;
  return '"' + s.replace(/"/g, '""') + '"';
}

// Every cell quoted, cells joined by commas and rows by CR LF; an empty row is an empty line.
export function csvText(rows) {
  return (rows || []).map((r) => (r || []).map(csvCell).join(',')).join('\r\n');
}

export function saveFile(name, blob) {
  const a = document.createElement('a');
  const url = URL.createObjectURL(blob);
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
}

// Checks the password with the file name as the description, then saves the rows as a CSV file.
// Resolves true when saved, false when the check was cancelled.
export async function exportRows(filename, rows) {
  const ticket = await verifyExport(filename);
  if (!ticket) return false;
  const blob = new Blob(['\uFEFF' + csvText(rows)], { type: 'text/csv;charset=utf-8' });
  saveFile(filename, blob);
  toast(L('已导出，已记录在日志里', 'Exported and logged'));
  return true;
}
