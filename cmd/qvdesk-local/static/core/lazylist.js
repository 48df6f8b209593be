// Long lists are drawn a stretch at a time: the first stretch with the page, each next one as the
// reader nears the end (scrolling, or tabbing onto the last rows), so a list of thousands of rows
// shows its first rows at once and lays out only what has come into view.
import { L } from './util.js';

// How far below the window the end of a list may be when its next stretch is drawn.
const AHEAD = '0px 0px 1200px 0px';

// Puts a "loading more" line after `anchor` (the element that ends the list as drawn so far) and
// calls `more()` whenever that line comes near the window; `more` appends the next stretch and
// resolves true while rows remain. A failure stays on the line. Returns a function that stops it.
export function drawOnScroll(anchor, more) {
  const line = document.createElement('p');
  line.className = 'more muted small no-print';
  line.setAttribute('role', 'status');
  line.textContent = L('正在加载更多……', 'Loading more…');
  anchor.after(line);
  let busy = false;
  const io = new IntersectionObserver(async (seen) => {
    if (busy || !seen.some((s) => s.isIntersecting)) return;
    busy = true;
    let left;
    try {
      left = await more();
    } catch (err) {
      line.textContent = err && err.message ? err.message : String(err);
      line.classList.add('bad-text');
      io.disconnect();
      return;
    } finally {
      busy = false;
    }
    if (!left || !line.isConnected) {
      io.disconnect();
      line.remove();
      return;
    }
    // Still near after the new rows (a tall window): observing afresh reports it once more.
    io.unobserve(line);
    io.observe(line);
  }, { rootMargin: AHEAD });
  io.observe(line);
  return () => {
    io.disconnect();
    line.remove();
  };
}

// A paced stretch holds at least this many rows, and the pace is measured afresh after a pause this
// long (ms): the reader stopped, and the computer may be busier or idler when they go on.
const FEWEST = 3;
const PAUSE = 1000;

// The same over rows the page already holds: draws `first` of them now through `draw(from, to)`
// (which appends rows from..to-1) and the rest `step` at a time as they come near. A list that
// already shows its first `drawn` rows (a list brought up to date in place) goes on after them.
// With a `budget` (ms) each stretch is laid out at once, in its own task, and the next holds as
// many rows as fit the budget at the pace just measured (from FEWEST to `step`, at most twice the
// last), so a slow computer draws a few rows a frame and never blocks the page for long.
export function drawInStretches(anchor, total, draw, { first = 30, step = 60, drawn = 0, budget = 0 } = {}) {
  let done = Math.min(Math.max(first, drawn), total);
  if (done > drawn) draw(drawn, done);
  if (done >= total) return () => {};
  let size = budget ? FEWEST : step;
  let last = -Infinity;
  return drawOnScroll(anchor, async () => {
    const t0 = performance.now();
    if (budget && t0 - last > PAUSE) size = FEWEST;
    const to = Math.min(done + size, total);
    draw(done, to);
    if (budget) {
      // Lays the new rows out now, so that their layout is part of this task and of the pace.
      anchor.getBoundingClientRect();
      last = performance.now();
      const perRow = Math.max(last - t0, 1) / (to - done);
      size = Math.max(FEWEST, Math.min(step, size * 2, Math.floor(budget / perRow)));
    }
    done = to;
    return done < total;
  });
}
