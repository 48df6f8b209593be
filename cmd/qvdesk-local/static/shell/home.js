// The home page: key backup state, the books with their open buttons, and the new-book form.
import { S, T, L, esc, api, toast, showErr, openModal, closeModal, withBusy, localStorageGet, localDate, typeLabel } from '../core/util.js';
import { loadBook } from '../core/openbook.js';
import { wizardModal } from './wizard.js';
import { refreshBooks, render, go } from '../core/nav.js';

const TYPES = ['personal', 'sole_prop', 'smllc', 'mmllc', 'nonprofit'];
const COUNTRIES = ['US', 'TW', 'CA', 'CN'];

export function backupCard() {
  const r = (S.status?.backups || []).find((b) => b.kind === 'recovery') || { due: true };
  const last = r.last_verified ? localDate(r.last_verified) : T('backup_never');
  return '<div class="card backup"><h3>🔑 ' + esc(T('backup_title')) + '</h3><table class="list"><tbody>' +
    '<tr><td>' + esc(T('backup_recovery')) + '</td><td>' +
    (r.due ? '<span class="bad-text">⚠ ' + esc(T('backup_due')) + '</span>' : '<span class="good-text">✔ ' + esc(T('backup_ok')) + '</span>') +
    '<div class="muted small">' + esc(T('backup_last')) + ': ' + esc(last) + '</div>' +
    (r.due ? '<button type="button" id="verifyRec" class="btn sm">' + esc(T('verify')) + '</button>' : '') +
    '</td></tr><tr><td>' + esc(T('backup_vorrin')) + '</td><td class="muted">' + esc(T('backup_vorrin_soon')) + '</td></tr>' +
    '</tbody></table></div>';
}

// Connects the verify button of a drawn backup card.
export function bindBackupCard(root) {
  root.querySelector('#verifyRec')?.addEventListener('click', verifyModal);
}

export function verifyModal() {
  const body = openModal('<h3>' + esc(T('recovery_confirm_title')) + '</h3><form class="stack">' +
    '<label class="fld"><span>' + esc(T('recovery_code')) + '</span><input type="text" name="code" autocomplete="off" ' +
    'spellcheck="false" placeholder="XXXX-XXXX-…" required></label><div class="err" hidden></div>' +
    '<button type="submit" class="btn primary">' + esc(T('verify')) + '</button></form>');
  const form = body.querySelector('form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      const r = await withBusy(form, () => api('/api/recovery/verify', { method: 'POST', body: { code: form.elements.code.value.trim() } }));
      if (S.status) S.status.backups = r.backups;
      closeModal();
      toast(T('verified_ok'));
      render();
    } catch (err) {
      showErr(form, err);
    }
  });
}

function bookCard(b) {
  const on = S.book?.info?.id === b.id;
  return '<div class="card bookcard' + (on ? ' on' : '') + '"><b>' + esc(b.name) + '</b>' +
    '<div class="muted">' + esc(typeLabel(b.type, b.country)) + ' · ' + esc(T('country_' + b.country)) + ' · ' + esc(b.currency) + '</div>' +
    '<div>' + esc(b.entries ?? 0) + ' ' + esc(T('entries_count')) + '</div>' +
    '<button type="button" class="btn sm open" data-id="' + esc(b.id) + '">' + esc(T('open')) + '</button></div>';
}

export async function homePage() {
  // The view of this drawing, taken before any wait (a newer drawing has a view of its own).
  const view = document.getElementById('view');
  S.status = await api('/api/status');
  const books = S.books || [];
  view.innerHTML = backupCard() +
    '<div class="card"><h3>📚 ' + esc(T('books')) + '</h3>' +
    (books.length ? '<div class="bookgrid">' + books.map(bookCard).join('') + '</div>'
      : '<p class="muted">' + esc(T('no_books')) + '</p>') + '</div>' +
    '<div class="card"><h3>＋ ' + esc(T('new_book')) + '</h3><form class="grid2 newbook">' +
    '<label class="fld"><span>' + esc(T('book_name')) + '</span><input type="text" name="name" maxlength="80" required></label>' +
    '<label class="fld"><span>' + esc(T('book_type')) + '</span><select name="type">' +
    TYPES.map((t) => '<option value="' + t + '">' + esc(T('type_' + t)) + '</option>').join('') + '</select></label>' +
    '<label class="fld"><span>' + esc(T('country')) + '</span><select name="country">' +
    COUNTRIES.map((c) => '<option value="' + c + '">' + esc(T('country_' + c)) + '</option>').join('') + '</select></label>' +
    '<div class="actions"><button type="submit" class="btn primary">' + esc(T('create')) + '</button></div>' +
    '<div class="err wide" hidden></div></form>' +
    '<p class="muted small note">' + esc(T('country_note')) + '</p>' +
    '<button type="button" class="btn sm wizbtn">👋 ' + esc(L('用设置向导建账本', 'Set up with the wizard')) + '</button></div>';
  bindBackupCard(view);
  const afterWizard = async () => {
    try {
      await refreshBooks();
    } catch (err) {
      if (err.status !== 401) toast(err.message, true);
    }
    go('#/overview');
  };
  view.querySelector('.wizbtn').addEventListener('click', () => wizardModal(afterWizard));
  if (!books.length && localStorageGet('qv_wizard_skip') !== '1') wizardModal(afterWizard);
  for (const btn of view.querySelectorAll('.bookcard .open')) {
    btn.addEventListener('click', async () => {
      try {
        await loadBook(btn.dataset.id);
        await refreshBooks();
        go('#/overview');
      } catch (err) {
        if (err.status !== 401) toast(err.message, true);
      }
    });
  }
  const form = view.querySelector('form.newbook');
  const note = view.querySelector('.note');
  form.elements.country.addEventListener('change', () => {
    const c = form.elements.country.value;
    for (const o of form.elements.type.options) o.textContent = typeLabel(o.value, c);
    note.textContent = T(c === 'CN' ? 'country_note_cn' : 'country_note');
  });
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = { name: form.elements.name.value, type: form.elements.type.value, country: form.elements.country.value };
    try {
      const info = await withBusy(form, () => api('/api/books', { method: 'POST', body }));
      await loadBook(info.id);
      await refreshBooks();
      toast(T('saved'));
      go('#/overview');
    } catch (err) {
      showErr(form, err);
    }
  });
}
