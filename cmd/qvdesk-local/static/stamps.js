// Saves over a thing changed elsewhere: every stored thing a page reads carries a "stamp", and a
// save sends back the stamp it was made from; the server refuses it (409 "err.conflict") when
// another window has saved the thing since. This window's own saves never refuse each other: a
// stamp it has itself saved over is taken as the stamp its save got back.
import { T, esc, closeModal } from './util.js';
import { render } from './nav.js';

// key ("entry/<id>", "<kind>/<id>", "account/<id>") → { old: stamps this window saved over, now }.
const mine = new Map();

// The stamp to send for a thing read with `read` (undefined when the page read none).
export function stampFor(key, read) {
  if (!read) return read;
  const m = mine.get(key);
  return m && m.old.has(read) ? m.now : read;
}

// Notes a save of this window: `sent` was the stamp sent, `got` the reply's.
export function noteStamp(key, sent, got) {
  if (!got) return;
  const m = mine.get(key) || { old: new Set(), now: '' };
  if (sent) m.old.add(sent);
  if (m.now && m.now !== got) m.old.add(m.now);
  m.now = got;
  mine.set(key, m);
}

// The body with the stamp to send in place of the one read; as it is without one.
export function withStamp(key, body) {
  if (!body || typeof body !== 'object' || !body.stamp) return body;
  return { ...body, stamp: stampFor(key, body.stamp) };
}

// What the user has typed or chosen in a form since it was drawn, by field name.
function typed(form) {
  const out = [];
  for (const el of form.elements) {
    if (!el.name || el.disabled || el.type === 'file' || el.type === 'password') continue;
    if (el.type === 'checkbox' || el.type === 'radio') {
      if (el.checked !== el.defaultChecked) out.push({ name: el.name, value: el.value, checked: el.checked });
    } else if (el.tagName === 'SELECT') {
      const was = [...el.options].find((o) => o.defaultSelected) || el.options[0];
      if (was && el.value !== was.value) out.push({ name: el.name, value: el.value });
    } else if (el.value !== el.defaultValue) {
      out.push({ name: el.name, value: el.value });
    }
  }
  return out;
}

function putBack(form, kept) {
  for (const k of kept) {
    const els = [...form.elements].filter((el) => el.name === k.name);
    for (const el of els) {
      if ('checked' in k) {
        if (el.value === k.value) el.checked = k.checked;
      } else {
        el.value = k.value;
        el.dispatchEvent(new Event('input', { bubbles: true }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
      }
    }
  }
}

// The form on the page drawn again that holds the same fields, when there is one.
function sameForm(names) {
  for (const f of document.querySelectorAll('form')) {
    const have = new Set([...f.elements].map((el) => el.name).filter(Boolean));
    if (names.every((n) => have.has(n))) return f;
  }
  return null;
}

// Under a refusal "changed elsewhere", offers to load the thing again: the page (or the dialog,
// through qvReload of the form or of an element around it) is drawn from what is stored now, and what the user typed is put back
// into it, to be checked and saved again.
export function offerReload(form, box) {
  if (!form || !box) return;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'btn sm reload';
  btn.innerHTML = esc(T('conflict_reload'));
  box.append(' ', btn);
  btn.addEventListener('click', async () => {
    const kept = typed(form);
    const names = [...new Set(kept.map((k) => k.name))];
    let again = null;
    let host = form;
    while (host && typeof host.qvReload !== 'function') host = host.parentElement;
    if (host) {
      again = await host.qvReload();
    } else {
      const inDialog = !!form.closest('.modal-back');
      if (inDialog) closeModal();
      await render();
      if (!inDialog) again = sameForm(names);
    }
    if (again) putBack(again, kept);
  });
}
