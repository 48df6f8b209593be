// The screens before the shell: first-run setup, the recovery code shown once, its confirmation,
// unlock (password or recovery code) and the forced password change.
import { T, esc, api, toast, showErr, withBusy, keepSecret } from '../core/util.js';
import { bare } from './frame.js';
import { lockedNote, lockedNoteText } from './lockwatch.js';
import { restart } from '../core/nav.js';

function pwField(name, label, auto) {
  return '<label class="fld"><span>' + esc(label) + '</span><input type="password" name="' + name +
    '" autocomplete="' + auto + '" required></label>';
}

export function setupScreen() {
  const card = bare('<h2>' + esc(T('setup_title')) + '</h2><p>' + esc(T('setup_intro')) + '</p>' +
    '<form class="stack">' + pwField('pw', T('password'), 'new-password') + pwField('pw2', T('password_again'), 'new-password') +
    '<p class="muted small">' + esc(T('password_rule')) + '</p><div class="err" hidden></div>' +
    '<button type="submit" class="btn primary">' + esc(T('create')) + '</button></form>', setupScreen);
  const form = card.querySelector('form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const pw = form.elements.pw.value;
    if (pw !== form.elements.pw2.value) return showErr(form, new Error(T('password_mismatch')));
    try {
      const r = await withBusy(form, () => api('/api/setup', { method: 'POST', body: { password: pw } }));
      keepSecret(r);
      recoveryShowScreen(r.recovery_code, recoveryConfirmScreen);
    } catch (err) {
      showErr(form, err);
    }
  });
}

export function recoveryShowScreen(code, next) {
  const card = bare('<h2>' + esc(T('recovery_title')) + '</h2><p>' + esc(T('recovery_intro')) + '</p>' +
    '<div id="code" class="recovery"></div>' +
    '<div class="row noprint"><button type="button" class="btn copy">' + esc(T('copy')) + '</button>' +
    '<button type="button" class="btn print">' + esc(T('print')) + '</button></div>' +
    '<label class="check noprint"><input type="checkbox" class="saved"> <span>' + esc(T('recovery_saved')) + '</span></label>' +
    '<div class="row noprint"><button type="button" class="btn primary next" disabled>' + esc(T('verify')) + ' →</button></div>',
  () => recoveryShowScreen(code, next));
  const box = card.querySelector('#code');
  const groups = String(code).split('-');
  groups.forEach((g, i) => {
    const span = document.createElement('span');
    span.className = 'grp';
    span.textContent = g;
    box.append(span);
    const n = i + 1;
    if (n === 4 && n < groups.length) box.append(document.createElement('br'));
    else if (n < groups.length) box.append('-');
  });
  card.querySelector('.copy').addEventListener('click', async () => {
    if (!navigator.clipboard) return;
    try {
      await navigator.clipboard.writeText(code);
      toast(T('copied'));
    } catch {
      // the code stays on screen to be written down
    }
  });
  card.querySelector('.print').addEventListener('click', () => window.print());
  const tick = card.querySelector('.saved');
  const go = card.querySelector('.next');
  tick.addEventListener('change', () => { go.disabled = !tick.checked; });
  go.addEventListener('click', () => next());
}

function codeField() {
  return '<label class="fld"><span>' + esc(T('recovery_code')) + '</span><input type="text" name="code" ' +
    'autocomplete="off" spellcheck="false" autocapitalize="characters" placeholder="XXXX-XXXX-…" required></label>';
}

// Set by "Later" on the confirmation screen: the shell opens although the code is unconfirmed
// (the key-backup card stays due) until the page is loaded again.
let putOff = false;
export function confirmPutOff() {
  return putOff;
}

// The ways on from the confirmation screen for a code that was never seen or not kept: a new code
// (the password asked again), or the books now and the confirmation later.
function confirmWaysOn(card) {
  const ways = document.createElement('div');
  ways.className = 'stack recways';
  ways.innerHTML = '<div class="row"><button type="button" class="linkbtn small lost">' + esc(T('recovery_lost')) + '</button>' +
    '<button type="button" class="linkbtn small later">' + esc(T('recovery_later')) + '</button></div>' +
    '<form class="stack renew" hidden><p class="muted small">' + esc(T('recovery_lost_intro')) + '</p>' +
    '<label class="fld"><span>' + esc(T('password')) + '</span><input type="password" name="password" autocomplete="current-password" required></label>' +
    '<div class="err" hidden></div><button type="submit" class="btn">' + esc(T('new_recovery')) + '</button></form>' +
    '<p class="muted small">' + esc(T('recovery_later_note')) + '</p>';
  card.append(ways);
  const renew = ways.querySelector('.renew');
  ways.querySelector('.lost').addEventListener('click', () => {
    renew.hidden = false;
    renew.elements.password.focus();
  });
  ways.querySelector('.later').addEventListener('click', () => {
    putOff = true;
    restart();
  });
  renew.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      const r = await withBusy(renew, () => api('/api/recovery/new', { method: 'POST', body: { password: renew.elements.password.value } }));
      recoveryShowScreen(r.recovery_code, recoveryConfirmScreen);
    } catch (err) {
      showErr(renew, err);
    }
  });
}

export function recoveryConfirmScreen() {
  const card = bare('<h2>' + esc(T('recovery_confirm_title')) + '</h2><p>' + esc(T('recovery_confirm_intro')) + '</p>' +
    '<form class="stack">' + codeField() + '<div class="err" hidden></div>' +
    '<button type="submit" class="btn primary">' + esc(T('verify')) + '</button></form>', recoveryConfirmScreen);
  confirmWaysOn(card);
  const form = card.querySelector('form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      await withBusy(form, () => api('/api/recovery/verify', { method: 'POST', body: { code: form.elements.code.value.trim() } }));
      toast(T('verified_ok'));
      restart();
    } catch (err) {
      showErr(form, err);
    }
  });
}

// Books saved by a newer version: this one reads nothing of them and offers nothing but the way back.
export function newerScreen(version) {
  bare('<h2>' + esc(T('newer_title')) + '</h2><p class="newer">' + esc(T('err.newer_version', version)) + '</p>',
    () => newerScreen(version));
}

export function unlockScreen(useRec) {
  // Until the owner unlocks, the screen says why the page locked and what it dropped.
  const note = lockedNoteText(lockedNote());
  const field = useRec
    ? codeField()
    : '<label class="fld"><span>' + esc(T('password')) + '</span><input type="password" name="password" ' +
      'autocomplete="current-password" required></label>';
  const card = bare('<h2>' + esc(T('unlock_title')) + '</h2>' +
    (note ? '<p class="notice bad lockednote" id="lockednote">' + esc(note) + '</p>' : '') + '<form class="stack">' + field +
    '<div class="err" hidden></div><button type="submit" class="btn primary">' + esc(T('unlock')) + '</button>' +
    '<button type="button" class="linkbtn small swap">' + esc(T(useRec ? 'use_password' : 'forgot')) + '</button></form>',
  () => unlockScreen(useRec));
  const form = card.querySelector('form');
  const input = useRec ? form.elements.code : form.elements.password;
  // Read out with the field that takes the focus.
  if (note) input.setAttribute('aria-describedby', 'lockednote');
  if (!useRec) input.focus();
  card.querySelector('.swap').addEventListener('click', () => unlockScreen(!useRec));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = useRec ? { recovery_code: form.elements.code.value.trim() } : { password: form.elements.password.value };
    try {
      keepSecret(await withBusy(form, () => api('/api/unlock', { method: 'POST', body })));
      restart();
    } catch (err) {
      showErr(form, err);
    }
  });
}

export function resetScreen() {
  const card = bare('<h2>' + esc(T('reset_title')) + '</h2><p>' + esc(T('reset_intro')) + '</p><form class="stack">' +
    pwField('pw', T('new_password'), 'new-password') + pwField('pw2', T('password_again'), 'new-password') +
    '<p class="muted small">' + esc(T('password_rule')) + '</p><div class="err" hidden></div>' +
    '<button type="submit" class="btn primary">' + esc(T('save')) + '</button></form>', resetScreen);
  const form = card.querySelector('form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const pw = form.elements.pw.value;
    if (pw !== form.elements.pw2.value) return showErr(form, new Error(T('password_mismatch')));
    try {
      keepSecret(await withBusy(form, () => api('/api/password', { method: 'POST', body: { new: pw } })));
      toast(T('saved'));
      restart();
    } catch (err) {
      showErr(form, err);
    }
  });
}
