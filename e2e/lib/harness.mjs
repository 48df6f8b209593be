// Starts qvdesk-local on a temporary data directory and a free port, drives Debian's chromium
// through playwright-core, and watches every page for console errors and policy violations.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const PASSWORD = 'correct horse 42';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The running program with its address; stop() ends it and removes its data directory (one it
// made itself: a directory given as `data` is the caller's). A `port` given starts it there (a
// program started again where the page knew it).
export async function startServer({ data: given = '', port: at = 0 } = {}) {
  const bin = process.env.QV_BIN;
  if (!bin) throw new Error('QV_BIN must name the qvdesk-local binary');
  const data = given || mkdtempSync(join(tmpdir(), 'qv-e2e-data-'));
  const port = at || await freePort();
  const proc = spawn(bin, ['--no-browser', '--data', data, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  let exited = null;
  proc.on('exit', (code) => { exited = code; });

  // The program takes the first free port from the one given; the banner names the one it took.
  // The limit only keeps a program that never answers from hanging the run; a busy machine may
  // take a while to start it.
  const deadline = Date.now() + 60000;
  let base = null;
  while (Date.now() < deadline) {
    if (exited !== null) throw new Error('qvdesk-local exited with ' + exited + ':\n' + out);
    const m = /http:\/\/(127\.0\.0\.1:\d+)\//.exec(out);
    const addr = m ? m[1] : '127.0.0.1:' + port;
    try {
      const r = await fetch('http://' + addr + '/api/status');
      if (r.ok) {
        base = 'http://' + addr;
        break;
      }
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  if (!base) {
    proc.kill('SIGKILL');
    throw new Error('qvdesk-local did not answer in time:\n' + out);
  }
  return {
    base,
    data,
    output: () => out,
    async stop() {
      if (exited === null) {
        const done = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        const t = setTimeout(() => proc.kill('SIGKILL'), 7000);
        await done;
        clearTimeout(t);
      }
      if (!given) rmSync(data, { recursive: true, force: true });
    },
  };
}

// A browser with a fresh profile; close() ends it and removes the profile. The setup wizard that
// opens by itself on a home page without books is kept closed unless `wizard` is set.
export async function startBrowser({ wizard = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'qv-e2e-profile-'));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  // Waits end on what the page shows, never on how fast it shows it: playwright's 30 s default
  // only keeps a page that never draws from hanging the run, and a busy machine may be slow.
  ctx.setDefaultTimeout(180000);
  // The script runs in every frame of every page: only the app's own document is meant. A PDF
  // shown in a dialog brings the browser's viewer with frames of its own, whose window has no
  // storage (localStorage is null there).
  if (!wizard) await ctx.addInitScript(() => { if (window === window.top) localStorage.setItem('qv_wizard_skip', '1'); });
  return {
    ctx,
    async close() {
      await ctx.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs fn with the page at phone width (390 px), then gives the page its usual size back.
export async function atPhoneWidth(page, fn) {
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    return await fn();
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
}

// Pauses the page's installed clock (page.clock.install()) just after its time now, so that it
// moves only as the test moves it. A loaded machine may run the clock past the time asked for
// before the pause reaches the page: the pause is then asked again, a little later.
export async function holdClock(page) {
  for (let i = 0; ; i++) {
    try {
      return await page.clock.pauseAt(await page.evaluate(() => Date.now() + 250));
    } catch (e) {
      if (i >= 5 || !/to the past/.test(String(e.message))) throw e;
    }
  }
}

// A one-page US Letter PDF in Helvetica (font /F1) whose page draws `content`, a PDF content
// stream: what a program's text layer holds, for the readers of PDF text.
export function onePagePdf(content) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    '<< /Length ' + content.length + ' >>\nstream\n' + content + 'endstream',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let pdf = '%PDF-1.4\n';
  const at = [];
  objects.forEach((o, i) => { at.push(pdf.length); pdf += (i + 1) + ' 0 obj\n' + o + '\nendobj\n'; });
  const xref = pdf.length;
  pdf += 'xref\n0 ' + (objects.length + 1) + '\n0000000000 65535 f \n' + at.map((n) => String(n).padStart(10, '0') + ' 00000 n \n').join('');
  pdf += 'trailer\n<< /Size ' + (objects.length + 1) + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n';
  return Buffer.from(pdf, 'latin1');
}

// A language-model stand-in on this computer for the program to be pointed at (QV_GEMINI_BASE), so
// that no key saved in a test reaches a real service: it records every request ({ url, headers,
// body }) in `seen` and answers with the `status` and `reply` set last, wrapped as Gemini wraps a
// reply. `start()` gives its port; `close()` ends it.
export function modelStandIn() {
  const model = {
    seen: [], reply: '', status: 200, server: null,
    start() {
      model.server = createHttpServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
          model.seen.push({ url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') });
          res.writeHead(model.status, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ candidates: [{ content: { parts: [{ text: model.reply }] } }] }));
        });
      });
      return new Promise((resolve) => model.server.listen(0, '127.0.0.1', () => resolve(model.server.address().port)));
    },
    close() {
      model.server?.close();
    },
  };
  return model;
}

// Collects console errors, uncaught page errors and content-security-policy violations.
// A failed API reply that a test provokes on purpose (a wrong password) is logged by Chromium as a
// failed resource load; tests name the statuses they expect with allow().
export async function watch(page) {
  const problems = [];
  const allowed = new Set();
  const allowedUrls = [];
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('CSP violation: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const text = msg.text();
    const m = /the server responded with a status of (\d+)/.exec(text);
    if (m && allowed.has(Number(m[1]))) return;
    const at = msg.location()?.url;
    if (m && at && allowedUrls.some((re) => re.test(at))) return;
    problems.push(m && at ? text + ' ' + at : text);
  });
  page.on('pageerror', (err) => problems.push('page error: ' + err.message));
  // API requests still unanswered: a page that is still drawing from them is not ready for input.
  const pending = new Set();
  // A new document in the page (goto, reload) ends the old one's requests; Chromium does not
  // always report those as finished or failed, so they must not keep idle() waiting. The old
  // document can still ask for more until the new one arrives, so they are dropped when it
  // commits. A change of the hash alone makes no navigation request and keeps its requests; a
  // navigation that fails (a download, an aborted load) leaves the old document in place.
  let loading = null;
  page.on('request', (r) => {
    if (r.isNavigationRequest() && r.frame() === page.mainFrame()) loading = r;
    else if (r.url().includes('/api/')) pending.add(r);
  });
  page.on('framenavigated', (f) => {
    if (f !== page.mainFrame() || !loading) return;
    loading = null;
    pending.clear();
  });
  page.on('requestfinished', (r) => pending.delete(r));
  page.on('requestfailed', (r) => {
    pending.delete(r);
    if (r === loading) loading = null;
  });
  return {
    problems,
    // Resolves once every API request the page made has been answered and the page has drawn
    // what they returned (two animation frames with nothing new asked). A request that never ends
    // (a reply the page does not read) fails the test with its address instead of hanging it.
    async idle(limitMs = 60000) {
      const until = Date.now() + limitMs;
      for (;;) {
        while (pending.size) {
          if (Date.now() > until) {
            throw new Error('API requests still open after ' + limitMs + ' ms: ' + [...pending].map((r) => r.method() + ' ' + r.url()).join(', '));
          }
          await new Promise((r) => setTimeout(r, 20));
        }
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        if (!pending.size) return;
      }
    },
    allow(...statuses) { for (const s of statuses) allowed.add(s); },
    allowUrl(re) { allowedUrls.push(re); },
  };
}

// The secret of each session a test holds, by its cookie: the program asks for it beside the
// cookie (the page keeps it in its origin's storage and sends it in a header).
const secrets = new Map();

// The headers of a request in the session of `cookie`: its cookie and its secret.
export function signedIn(cookie) {
  return { Cookie: 'qv_s=' + cookie, 'X-Qv-Secret': secrets.get(cookie) || '' };
}

// The session a set-up or unlock reply started: its cookie, and its secret kept for signedIn().
export async function sessionFrom(reply) {
  const cookie = /qv_s=([^;]+)/.exec(reply.headers.get('set-cookie') || '')?.[1] || '';
  const body = await reply.json();
  if (cookie && body.secret) secrets.set(cookie, body.secret);
  return { cookie, secret: body.secret || '', body };
}

// Hands a session to a browser context, as if its page had signed in at `base`: the cookie, and
// the secret in that origin's storage, written from a page of the server that runs no client.
export async function giveSession(ctx, base, { cookie, secret }) {
  await ctx.addCookies([{ name: 'qv_s', value: cookie, url: base }]);
  const p = await ctx.newPage();
  try {
    await p.goto(base + '/api/status');
    await p.evaluate((s) => localStorage.setItem('qv_secret', s), secret);
  } finally {
    await p.close();
  }
}

// The session a page holds: the context's cookie and the secret in the page's storage (kept for
// signedIn() and apiClient()).
export async function sessionOf(page) {
  // The program's own (path "/"): a server on another port may have set more of the name.
  const cookie = (await page.context().cookies()).find((c) => c.name === 'qv_s' && c.path === '/')?.value || '';
  const secret = await page.evaluate(() => localStorage.getItem('qv_secret')) || '';
  if (cookie && secret) secrets.set(cookie, secret);
  return { cookie, secret };
}

// First-run set-up through the API (the browser's own set-up is tested on its own): returns the
// recovery code and the session; the session is handed to the browser context.
export async function setupByApi(base, ctx) {
  const r = await fetch(base + '/api/setup', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Qv': '1' },
    body: JSON.stringify({ password: PASSWORD }),
  });
  if (!r.ok) throw new Error('setup failed: ' + r.status + ' ' + (await r.text()));
  const { cookie, secret, body: { recovery_code: code } } = await sessionFrom(r);
  const v = await fetch(base + '/api/recovery/verify', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Qv': '1', ...signedIn(cookie) },
    body: JSON.stringify({ code }),
  });
  if (!v.ok) throw new Error('recovery verify failed: ' + v.status);
  await giveSession(ctx, base, { cookie, secret });
  return { code, cookie, secret };
}

// Runs `action` (a click, a key, a change of address or of book, a reload) and resolves once the
// page shows the drawing that the action caused: the view in `#view` was finished after the
// action began (in a new document, any finished view), it is on show and no other view is left,
// and it was drawn for the address the page is at now and, when `book` is given, for that open
// book. The page shown before and a drawing still under way never count, so reads of "#view …"
// that follow see the new page. Without an action, the drawing of the current address on show
// counts too. Returns the drawing's number.
export async function drawn(page, action, { book } = {}) {
  const mark = String(Math.random());
  let since = -1;
  if (action) {
    since = await page.evaluate((m) => {
      window.qvDrawnMark = m;
      // The page's own count of the last drawing it showed: while a drawing is under way, `#view`
      // is the new hidden view, which has no number yet.
      return Number(document.documentElement.dataset.drawn || 0);
    }, mark);
    await action();
  }
  try {
    const done = await page.waitForFunction(({ m, n, b }) => {
      const v = document.getElementById('view');
      if (!v || v.hidden || !v.dataset.drawn || document.querySelectorAll('main.view').length !== 1) return false;
      if (window.qvDrawnMark === m && Number(v.dataset.drawn) <= n) return false;
      if (v.dataset.route !== location.hash || (b !== null && v.dataset.book !== b)) return false;
      return Number(v.dataset.drawn);
    }, { m: mark, n: since, b: book ?? null });
    return await done.jsonValue();
  } catch (e) {
    const at = await page.evaluate(() => JSON.stringify({
      hash: location.hash,
      views: [...document.querySelectorAll('main.view')].map((v) => ({ id: v.id, hidden: v.hidden, ...v.dataset })),
    })).catch(() => '?');
    throw new Error('no new drawing of the address' + (book ? ' for book ' + book : '') + ' (after drawing ' + since +
      '; the page has ' + at + '): ' + e.message);
  }
}

// Goes to `url` in the page and waits for its drawing (see drawn()). A change of the hash alone
// draws in the same document; an address the page is already at is drawn anew, as a hash change
// draws it.
export function visit(page, url, opts) {
  return drawn(page, async () => {
    if (page.url() === url) await page.evaluate(() => window.dispatchEvent(new HashChangeEvent('hashchange')));
    else await page.goto(url);
  }, opts);
}

let loads = 0;

// Loads the client afresh at `hash` (a new document: the shell starts over and picks the book
// it remembers), with `book` as the remembered book when given, and waits for the drawing of
// that address for that book. The book is written from a page of the server that runs no client:
// a client still at work in the page would write back the book it has open.
export async function load(page, base, hash, { book } = {}) {
  if (book) {
    await page.goto(base + '/api/status');
    await page.evaluate((id) => localStorage.setItem('qv_book', id), book);
  }
  return drawn(page, () => page.goto(base + '/?load=' + (++loads) + hash), { book });
}

// The address the page is at as a test names it: a book's page without its book ("#/reports" for
// "#/b/<book id>/reports") when the book the address names is the one the view on show was drawn
// for; any other address as it is.
export function shownHash(page) {
  return page.evaluate(() => {
    const v = document.getElementById('view');
    const m = /^#\/b\/([0-9a-f]{32})(\/.*)?$/.exec(location.hash);
    return m && v && v.dataset.book === m[1] ? '#' + (m[2] || '/') : location.hash;
  });
}

// Waits until the element with the focus matches `selector`: a page or a dialog gives the focus
// once it has drawn, which may be after the markup a test waits for is up. A wait that runs out
// names the element that has the focus instead.
export async function focusOn(page, selector) {
  try {
    await page.waitForFunction((s) => document.activeElement?.matches(s), selector);
  } catch (e) {
    const at = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 160) ?? 'nothing').catch(() => '?');
    throw new Error('the focus did not come to ' + selector + ' (it is on ' + at + '): ' + e.message);
  }
}

// The file chooser that `action` opens. Playwright turns the browser's chooser interception on
// when a listener is added but does not wait for the browser to take it; a chooser opened before
// then is cancelled unseen. A round trip to the page after adding the listener orders the two.
export async function fileChooser(page, action) {
  const chooser = page.waitForEvent('filechooser');
  await page.evaluate(() => 0);
  const [c] = await Promise.all([chooser, action()]);
  return c;
}

// Removes the notices on show, so that a wait for the next one does not match an old one.
export function clearToasts(page) {
  return page.evaluate(() => { for (const t of document.querySelectorAll('.toast')) t.remove(); });
}

// The recovery code as shown on its screen.
export async function shownCode(page) {
  return page.$$eval('#code .grp', (els) => els.map((e) => e.textContent).join('-'));
}

// Whether the running program serves a route yet (the server grows route by route): false when
// the router answers it as an unknown path (404 plain text) or an unknown method (405).
export async function serves(base, cookie, method, path) {
  const init = { method, headers: cookie ? signedIn(cookie) : {} };
  if (method !== 'GET') {
    init.headers['Content-Type'] = 'application/json';
    init.headers['X-Qv'] = '1';
    init.body = '{}';
  }
  const r = await fetch(base + path, init);
  const text = await r.text();
  return !(r.status === 405 || (r.status === 404 && !text.trim().startsWith('{')));
}

// JSON API calls in a session: H() gives the headers (the session's cookie and secret among them),
// send() the status and parsed reply, call() the reply of a request that must succeed (it throws
// with the status and reply otherwise), and makeBook() the id of a new book.
export function apiClient(base, cookie) {
  const H = () => ({ 'Content-Type': 'application/json', 'X-Qv': '1', ...signedIn(cookie) });
  async function send(method, path, body) {
    const r = await fetch(base + path, { method, headers: H(), body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: r.status, data: await r.json() };
  }
  async function call(method, path, body) {
    const { status, data } = await send(method, path, body);
    if (status < 200 || status >= 300) throw new Error(method + ' ' + path + ': ' + status + ' ' + JSON.stringify(data));
    return data;
  }
  const makeBook = async (name, type = 'personal', country = 'US') => (await call('POST', '/api/books', { name, type, country })).id;
  return { H, send, call, makeBook };
}

// The usual start of a browser test: the program, a browser and one watched page. Unless `setup`
// is false, the first-run set-up is done through the API (the browser holds the session and the
// apiClient() calls come with it) and the app speaks `lang`. stop() ends the browser and the
// program; a start that fails half-way ends what it had started.
export async function startApp({ setup = true, lang = 'en', wizard = false } = {}) {
  const app = {
    async stop() {
      await app.browser?.close();
      await app.server?.stop();
    },
  };
  try {
    app.server = await startServer();
    app.browser = await startBrowser({ wizard });
    if (setup) {
      ({ cookie: app.cookie } = await setupByApi(app.server.base, app.browser.ctx));
      Object.assign(app, apiClient(app.server.base, app.cookie));
      if (lang) await app.call('PUT', '/api/settings', { lang });
    }
    app.page = await app.browser.ctx.newPage();
    app.w = await watch(app.page);
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}
