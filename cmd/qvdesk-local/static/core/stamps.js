// Saves over a thing changed elsewhere: every stored thing a page reads carries a "stamp", and a
// save sends back the stamp it was made from; the server refuses it (409 "err.conflict") when
// another window has saved the thing since. This window's own saves never refuse each other: a
// stamp it has itself saved over is taken as the stamp its save got back. The offer to load the
// thing again under that refusal goes with the error message (util.js), which every page imports:
// this file imports nothing, so every file can take the stamps from here.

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
