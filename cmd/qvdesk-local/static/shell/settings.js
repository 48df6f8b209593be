// The settings page: auto-lock, key backup, password, recovery code, migration, the open book's
// name and deletion, and the about card.
import {
  S, T, L, esc, api, send, toast, showErr, withBusy, GUARD_HEADER, GUARD_VALUE, keepSecret, withSecret,
} from '../core/util.js';
import { backupCard, bindBackupCard } from './home.js';
import { recoveryShowScreen, recoveryConfirmScreen } from './screens.js';
import { loadBook } from '../core/openbook.js';
import { refreshBooks, render, go } from '../core/nav.js';

function field(name, label, type = 'text', extra = '') {
  return '<label class="fld"><span>' + esc(label) + '</span><input type="' + type + '" name="' + name + '" ' + extra + '></label>';
}

const pw = (name, label, auto = 'current-password') => field(name, label, 'password', 'autocomplete="' + auto + '" required');

function b64utf8(s) {
  let bin = '';
  for (const b of new TextEncoder().encode(s)) bin += String.fromCharCode(b);
  return btoa(bin);
}

// A failed reply becomes an error worded from its message key.
function errorOf(status, data) {
  const err = new Error(T((data && data.error) || 'err.internal', (data && data.args) || []));
  err.status = status;
  err.key = (data && data.error) || 'err.internal';
  return err;
}

async function replyError(res) {
  let data = null;
  try { data = await res.json(); } catch { data = null; }
  return errorOf(res.status, data);
}

const mb = (bytes) => (bytes / 1048576).toFixed(bytes < 10485760 ? 1 : 0);

// How far a file has come, for the line under its form.
function sizeDone(done, total) {
  if (!total) return L('{0} MB', '{0} MB', mb(done));
  return L('{0}%（{1} / {2} MB）', '{0}% ({1} of {2} MB)', Math.floor((done * 100) / total), mb(done), mb(total));
}

// Sends the migration file with XMLHttpRequest, whose upload reports its progress as it goes
// (fetch reports none); `progress(sent, total)` hears of it, and `progress(null)` once all is
// sent and the program reads it. The reply's status and JSON body.
function uploadMigration(file, headers, progress) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/api/migrate/import');
    for (const [k, v] of Object.entries(headers)) xhr.setRequestHeader(k, v);
    xhr.upload.addEventListener('progress', (e) => progress(e.loaded, e.lengthComputable ? e.total : file.size));
    xhr.upload.addEventListener('load', () => progress(null));
    xhr.addEventListener('load', () => {
      let data = null;
      try { data = JSON.parse(xhr.responseText); } catch { data = null; }
      resolve({ status: xhr.status, data });
    });
    // No answer at all: the program has stopped (a failed request is answered with a status).
    xhr.addEventListener('error', () => reject(errorOf(0, { error: 'err.not_running' })));
    xhr.send(file);
  });
}

// A download read as it arrives, its progress told to `progress(received, total)`.
async function receive(res, progress) {
  const total = Number(res.headers.get('Content-Length')) || 0;
  if (!res.body) return res.blob();
  const reader = res.body.getReader();
  const parts = [];
  let got = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    got += value.length;
    progress(got, total);
  }
  return new Blob(parts, { type: res.headers.get('Content-Type') || 'application/octet-stream' });
}

// The progress line of a form: shown with a text, hidden with none.
function showProgress(form, text) {
  const line = form.querySelector('.migprog');
  line.textContent = text || '';
  line.hidden = !text;
}

function fileName(res) {
  const cd = res.headers.get('Content-Disposition') || '';
  const m = /filename\*?=(?:UTF-8'')?"?([^";]+)"?/i.exec(cd);
  if (!m) return 'qvdesk.qvmig';
  try { return decodeURIComponent(m[1]); } catch { return m[1]; }
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 2000);
}

function bookCardHtml() {
  if (!S.book) return '';
  return '<div class="card bookset"><h3 class="bname"></h3>' +
    '<form class="row rename">' + field('name', T('book_name'), 'text', 'maxlength="80" required') +
    '<button type="submit" class="btn">' + esc(T('rename')) + '</button></form>' +
    '<p class="muted small">' + esc(L(
      '要交给会计师或税务稽查人员的资料，请用报税整理页面的「审计文件包」。出于安全考虑，本软件不提供一键导出全部明文数据。',
      'For an accountant or a tax examiner, use the audit file package on the tax preparation page. For safety there is no one-click plain-text export of all data.')) + '</p>' +
    '<div class="danger-zone"><h4>' + esc(T('danger')) + '</h4><p class="small">' + esc(T('delete_book_note')) + '</p>' +
    '<form class="stack delbook">' + field('confirm', T('book_name'), 'text', 'autocomplete="off" required') +
    pw('password', T('password')) + '<div class="err" hidden></div>' +
    '<button type="submit" class="btn danger">' + esc(T('delete_book')) + '</button></form></div></div>';
}

// A link of an imported book's record to a book that was not in the migration file, which the
// import removed.
function droppedLinkText(name, d) {
  const book = String(d.book || '').slice(0, 8);
  if (d.kind === 'taxprofile') {
    return L('{0}：{1} 年的报税资料关联的账本（在原来的电脑上编号 {2}…）不在迁移文件里，这个关联已取消。',
      '{0}: the {1} tax profile linked a book (numbered {2}… on the other computer) that is not in the file; the link was removed.',
      name, d.id, book);
  }
  return L('{0}：记录 {1} {2} 关联的账本（在原来的电脑上编号 {3}…）不在迁移文件里，这个关联已取消。',
    '{0}: record {1} {2} linked a book (numbered {3}… on the other computer) that is not in the file; the link was removed.',
    name, d.kind, d.id, book);
}

// How to back up the books themselves, beside the key backup that is no copy of them.
function booksBackupCard() {
  return '<div class="card booksbackup"><h3>💾 ' + esc(T('books_backup_title')) + '</h3>' +
    '<p>' + esc(T('books_backup_note', S.status?.data_dir || '')) + '</p>' +
    '<p>' + esc(T('books_backup_copy')) + '</p><p>' + esc(T('books_backup_update')) + '</p><p>' +
    esc(T('books_backup_restore')) + '</p></div>';
}

export async function settingsPage() {
  // The view of this drawing, taken before any wait (a newer drawing has a view of its own).
  const view = document.getElementById('view');
  S.status = await api('/api/status');
  const idle = S.status.settings?.idle_minutes ?? 15;
  view.innerHTML = '<h2>' + esc(T('nav_settings')) + '</h2>' +
    '<div class="card"><h3>' + esc(T('lang')) + ' · ' + esc(T('auto_lock')) + '</h3><form class="row idle">' +
    field('idle', T('auto_lock'), 'number', 'min="1" max="240" step="1" required value="' + esc(idle) + '"') +
    '<button type="submit" class="btn">' + esc(T('save')) + '</button></form></div>' +
    backupCard() + booksBackupCard() +
    '<div class="card"><h3>' + esc(T('change_password')) + '</h3><form class="stack password">' +
    pw('current', T('current_password')) + pw('pw', T('new_password'), 'new-password') +
    pw('pw2', T('password_again'), 'new-password') + '<p class="muted small">' + esc(T('password_rule')) + '</p>' +
    '<div class="err" hidden></div><button type="submit" class="btn primary">' + esc(T('save')) + '</button></form></div>' +
    '<div class="card"><h3>' + esc(T('new_recovery')) + '</h3><p class="muted small">' + esc(T('new_recovery_note')) + '</p>' +
    '<form class="stack newrec">' + pw('password', T('current_password')) + '<div class="err" hidden></div>' +
    '<button type="submit" class="btn">' + esc(T('new_recovery')) + '</button></form></div>' +
    '<div class="card"><h3>' + esc(L('迁移到另一台电脑或网页版', 'Move to another computer or the web version')) + '</h3>' +
    '<p class="small">' + esc(L(
      '所有账本连同票据和文件会打包成一个加密的 .qvmig 文件，在另一台电脑的设置页导入。迁移密码是新设的，只用于这个文件。生成和导入都要先验证身份，两边的日志都会记录。',
      'Every book with its receipts and files is packed into one encrypted .qvmig file, which you import on the other computer under Settings. The migration password is new and serves only this file. Creating and importing both need the identity check and are recorded in the log on both sides.')) + '</p>' +
    '<p class="small migstay">' + esc(L(
      '一个迁移文件最大 500 MB（大约放得下 375 MB 的票据和文件）；更多的话，请先关掉本机版，再复制整个数据目录搬过去。改过的税表（taxdata-local.json、benefits-local.json）和设置（语言、自动锁定）不在迁移文件里，会留在这台电脑上：请在另一台电脑上重新设置，或者在两边都关掉本机版时，把这两个文件复制到那边的数据目录。',
      'A migration file holds at most 500 MB (about 375 MB of receipts and files); for more, stop the program and move a copy of the whole data directory instead. Edited tax tables (taxdata-local.json, benefits-local.json) and the settings (language, auto-lock) are not in the file and stay on this computer: set them again on the other computer, or copy those two files into its data directory while the program is stopped on both.')) + '</p>' +
    '<form class="stack migexp">' + pw('password', L('本机版密码', 'Local password')) +
    pw('passphrase', L('迁移密码（新设）', 'Migration password (new)'), 'new-password') + '<div class="err" hidden></div>' +
    '<p class="muted small migprog" role="status" hidden></p>' +
    '<button type="submit" class="btn">' + esc(L('生成迁移文件', 'Create migration file')) + '</button></form>' +
    '<h4>' + esc(L('导入迁移文件', 'Import a migration file')) + '</h4><p class="small">' + esc(L(
      '导入另一台电脑的本机版生成的 .qvmig 文件。每个账本都会在这里成为一个新账本；同一个文件不要导入两次。',
      'Imports a .qvmig file made by the local version on another computer. Each book becomes a new book here; do not import the same file twice.')) + '</p>' +
    '<form class="stack migimp"><label class="fld"><span>.qvmig</span><input type="file" name="file" accept=".qvmig" required></label>' +
    pw('passphrase', L('迁移密码', 'Migration password'), 'off') +
    pw('password', L('这台电脑的本机版密码', 'This computer’s local password')) + '<div class="err" hidden></div>' +
    '<p class="muted small migprog" role="status" hidden></p>' +
    '<button type="submit" class="btn">' + esc(L('导入', 'Import')) + '</button></form></div>' +
    bookCardHtml() +
    '<div class="card"><h3>' + esc(T('about')) + '</h3><p>' + esc(T('app_name')) + ' · ' + esc(T('local_edition')) + ' · ' +
    esc(T('version')) + ' ' + esc(S.status.version) + '</p><p class="muted small">' + esc(T('data_dir_note')) + '</p>' +
    '<p class="muted small">' + esc(T('disclaimer')) + '</p></div>';

  bindBackupCard(view);

  const idleForm = view.querySelector('form.idle');
  idleForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      const s = await api('/api/settings', { method: 'PUT', body: { idle_minutes: Number(idleForm.elements.idle.value) } });
      if (S.status) S.status.settings = s;
      toast(T('saved'));
    } catch (err) {
      toast(err.message, true);
    }
  });

  const pwForm = view.querySelector('form.password');
  pwForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    const f = pwForm.elements;
    if (f.pw.value !== f.pw2.value) return showErr(pwForm, new Error(T('password_mismatch')));
    try {
      // The change starts a new session (whatever held the old one meets the lock): its secret
      // is kept, and the status gives the new key of the attachments' addresses.
      keepSecret(await withBusy(pwForm, () => api('/api/password', { method: 'POST', body: { current: f.current.value, new: f.pw.value } })));
      S.status = await api('/api/status');
      pwForm.reset();
      pwForm.querySelector('.err').hidden = true;
      toast(T('saved'));
    } catch (err) {
      showErr(pwForm, err);
    }
  });

  const recForm = view.querySelector('form.newrec');
  recForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      const r = await withBusy(recForm, () => api('/api/recovery/new', { method: 'POST', body: { password: recForm.elements.password.value } }));
      recoveryShowScreen(r.recovery_code, recoveryConfirmScreen);
    } catch (err) {
      showErr(recForm, err);
    }
  });

  // Making the file and then receiving it each show how far they are.
  const expForm = view.querySelector('form.migexp');
  expForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    expForm.querySelector('.err').hidden = true;
    try {
      const [blob, name] = await withBusy(expForm, async () => {
        showProgress(expForm, L('正在生成迁移文件……', 'Making the migration file…'));
        const res = await send('/api/migrate/export', {
          method: 'POST',
          credentials: 'same-origin',
          headers: { 'Content-Type': 'application/json', [GUARD_HEADER]: GUARD_VALUE },
          body: JSON.stringify({ password: expForm.elements.password.value, passphrase: expForm.elements.passphrase.value }),
        });
        if (!res.ok) throw await replyError(res);
        const got = await receive(res, (done, total) =>
          showProgress(expForm, L('正在下载迁移文件：', 'Downloading the migration file: ') + sizeDone(done, total)));
        return [got, fileName(res)];
      }).finally(() => showProgress(expForm, ''));
      download(blob, name);
      expForm.reset();
      toast(L('已下载。请记住迁移密码。', 'Downloaded. Remember the migration password.'));
    } catch (err) {
      if (err.key !== 'locked') showErr(expForm, err);
    }
  });

  const impForm = view.querySelector('form.migimp');
  impForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    const f = impForm.elements;
    const file = f.file.files[0];
    if (!file) return;
    impForm.querySelector('.err').hidden = true;
    try {
      // A large file takes a while to send and then to read: the line under the form says how far
      // it is.
      const reply = await withBusy(impForm, () => uploadMigration(file, {
        ...withSecret({ 'Content-Type': 'application/octet-stream' }),
        [GUARD_HEADER]: GUARD_VALUE,
        'X-Migrate-Pass': b64utf8(f.passphrase.value),
        'X-Confirm-Pass': b64utf8(f.password.value),
      }, (sent, total) => showProgress(impForm, sent === null
        ? L('文件已发送，正在读取并写入账本……', 'File sent; reading it and writing the books…')
        : L('正在发送迁移文件：', 'Sending the migration file: ') + sizeDone(sent, total)))
      ).finally(() => showProgress(impForm, ''));
      if (reply.status !== 200) {
        // The upload goes past `send`: a lost session locks the app here as `send` does elsewhere.
        if (reply.status === 401 && reply.data?.error === 'locked') document.dispatchEvent(new Event('qv-locked'));
        throw errorOf(reply.status, reply.data);
      }
      const r = reply.data;
      impForm.reset();
      const books = (r && r.books) || [];
      const zh = '导入完成：\n' + books.map((b) => b.name + '：' + b.events + ' 条记录、' + b.files + ' 个文件').join('\n');
      const en = 'Imported:\n' + books.map((b) => b.name + ': ' + b.events + ' records, ' + b.files + ' files').join('\n');
      const dropped = books.flatMap((b) => (b.links_dropped || []).map((d) => droppedLinkText(b.name, d)));
      window.alert([L(zh, en), ...dropped].join('\n\n'));
      await refreshBooks();
      render();
    } catch (err) {
      if (err.key !== 'locked') showErr(impForm, err);
    }
  });

  if (S.book) bindBookCard(view);
}

function bindBookCard(view) {
  const id = S.book.info.id;
  view.querySelector('.bname').textContent = S.book.info.name;
  const ren = view.querySelector('form.rename');
  ren.elements.name.value = S.book.info.name;
  ren.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      await api('/api/books/' + encodeURIComponent(id), { method: 'PATCH', body: { name: ren.elements.name.value } });
      await loadBook(id);
      await refreshBooks();
      toast(T('saved'));
      render();
    } catch (err) {
      if (err.key !== 'locked') toast(err.message, true);
    }
  });

  const del = view.querySelector('form.delbook');
  del.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = { confirm: del.elements.confirm.value, password: del.elements.password.value };
    const path = '/api/books/' + encodeURIComponent(id) + '/delete';
    try {
      try {
        await withBusy(del, () => api(path, { method: 'POST', body }));
      } catch (err) {
        if (err.key !== 'err.retention') throw err;
        const until = (err.args && err.args[0]) || '';
        const ok = window.confirm(L(
          '这些账目还在报税资料保存期内（一般到 ' + until + '），美国国税局（IRS）稽查时需要它们。确定还要删除吗？删除后不能恢复。',
          'These records are still within the tax retention period (generally until ' + until + ') and are needed in an IRS audit. Delete anyway? This cannot be undone.'));
        if (!ok) return;
        await withBusy(del, () => api(path, { method: 'POST', body: { ...body, retention_ack: true } }));
      }
      S.book = null;
      S.accounts = [];
      S.closed = [];
      await refreshBooks();
      toast(T('deleted'));
      go('#/home');
    } catch (err) {
      if (err.key !== 'locked') showErr(del, err);
    }
  });
}
