// Test panel server: HTTPS and plain HTTP with one handler. Serves static
// pages for any Host, answers scripted routes and keeps a record of what it
// saw, all driven through the JSON control API under /__test.
//
// Env: PANEL_CERT, PANEL_KEY (PEM files; HTTPS is off without them),
// PANEL_CA (served at /__test/ca.pem), PANEL_HTTPS_PORT (443),
// PANEL_HTTP_PORT (80), PANEL_PAGES (extra page dirs, colon-separated).
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageRoots = [
  path.resolve(here, '../e2e/pages'),
  ...(process.env.PANEL_PAGES || '').split(':').filter(Boolean).map((d) => path.resolve(d)),
];

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.htm': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
  '.bin': 'application/octet-stream',
};
const MAX_BODY = 64 * 1024 * 1024;
const MAX_WAIT_MS = 10 * 60 * 1000;

// --- state -------------------------------------------------------------------
let routes = [];            // newest last; lookup walks backwards
let requests = [];
let reports = [];
const memPages = new Map(); // path -> {body, type}
const waiters = new Set();  // {contains, resolve}
const pending = new Set();  // sockets held open by delayed/stalled routes

function log(...parts) {
  process.stdout.write(`${new Date().toISOString()} ${parts.join(' ')}\n`);
}

function reportMatches(report, contains) {
  if (!contains) return true;
  return JSON.stringify(report.body).includes(contains) || report.raw.includes(contains);
}

function publicReport(r) {
  return { host: r.host, scheme: r.scheme, origin: r.origin, body: r.body };
}

// --- helpers -----------------------------------------------------------------
function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new Error('request body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
  'access-control-max-age': '600',
};

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    ...CORS,
    'content-type': 'application/json',
    'content-length': Buffer.byteLength(body),
    'cache-control': 'no-store',
  });
  res.end(body);
}

function sendError(res, status, message) {
  sendJson(res, status, { error: message });
}

function parseJson(buf) {
  const text = buf.toString('utf8');
  try {
    return { ok: true, value: JSON.parse(text), text };
  } catch (e) {
    return { ok: false, error: e.message, text };
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function holdSocket(res) {
  const sock = res.socket;
  if (!sock) return () => {};
  pending.add(sock);
  const release = () => pending.delete(sock);
  sock.once('close', release);
  return release;
}

// --- route specs -------------------------------------------------------------
function validateRoute(spec) {
  if (!spec || typeof spec !== 'object' || Array.isArray(spec)) return 'route must be a JSON object';
  if (typeof spec.method !== 'string' || !spec.method) return 'route needs "method" (string)';
  if (typeof spec.path !== 'string' || !spec.path.startsWith('/')) return 'route needs "path" starting with "/"';
  if (spec.path.startsWith('/__test')) return 'routes under /__test are reserved';
  if (spec.status !== undefined && !(Number.isInteger(spec.status) && spec.status >= 100 && spec.status <= 999))
    return '"status" must be an integer 100..999';
  if (spec.headers !== undefined) {
    if (!spec.headers || typeof spec.headers !== 'object' || Array.isArray(spec.headers))
      return '"headers" must be an object';
    for (const [k, v] of Object.entries(spec.headers)) {
      const ok = typeof v === 'string' || typeof v === 'number' ||
        (Array.isArray(v) && v.every((x) => typeof x === 'string'));
      if (!ok) return `header "${k}" must be a string, a number or an array of strings`;
    }
  }
  if (spec.body !== undefined && typeof spec.body !== 'string') return '"body" must be a string';
  if (spec.body_base64 !== undefined && typeof spec.body_base64 !== 'string') return '"body_base64" must be a string';
  for (const k of ['delay_head_ms', 'stall_body_ms']) {
    if (spec[k] !== undefined && !(Number.isFinite(spec[k]) && (spec[k] >= 0 || (k === 'stall_body_ms' && spec[k] === -1))))
      return `"${k}" must be a number >= 0${k === 'stall_body_ms' ? ' or -1' : ''}`;
  }
  if (spec.close_without_reply !== undefined && typeof spec.close_without_reply !== 'boolean')
    return '"close_without_reply" must be a boolean';
  return null;
}

async function answerRoute(route, req, res) {
  const release = holdSocket(res);
  try {
    if (route.delay_head_ms > 0) await sleep(route.delay_head_ms);
    if (res.destroyed || res.socket?.destroyed) return;
    if (route.close_without_reply) {
      req.socket.destroy();
      return;
    }
    const body = route.body_base64 !== undefined
      ? Buffer.from(route.body_base64, 'base64')
      : Buffer.from(route.body ?? '', 'utf8');
    const headers = { ...(route.headers || {}) };
    const hasLength = Object.keys(headers).some((k) => k.toLowerCase() === 'content-length');
    const hasTE = Object.keys(headers).some((k) => k.toLowerCase() === 'transfer-encoding');
    const stall = route.stall_body_ms;
    if (!hasLength && !hasTE && stall !== -1) headers['content-length'] = body.length;
    res.writeHead(route.status ?? 200, headers);
    if (stall === -1) {
      res.flushHeaders();
      return; // never finishes; reset or the client closes the socket
    }
    if (stall > 0) {
      res.flushHeaders();
      await sleep(stall);
      if (res.destroyed || res.socket?.destroyed) return;
    }
    res.end(req.method === 'HEAD' ? undefined : body);
  } finally {
    if (route.stall_body_ms !== -1) release();
  }
}

// --- static pages ------------------------------------------------------------
function contentType(file) {
  return CONTENT_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

function regularFile(p) {
  try {
    return fs.statSync(p).isFile();
  } catch {
    return false;
  }
}

function findPage(pathname) {
  let rel;
  try {
    rel = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (rel.includes('\0')) return null;
  for (const root of pageRoots) {
    const base = path.resolve(root, '.' + path.posix.normalize('/' + rel));
    if (base !== root && !base.startsWith(root + path.sep)) continue;
    const cands = base === root ? [path.join(root, 'index.html')] : [base, base + '.html', path.join(base, 'index.html')];
    for (const cand of cands) {
      if (regularFile(cand)) return cand;
    }
  }
  return null;
}

function serveStatic(req, res, pathname) {
  if (req.method !== 'GET' && req.method !== 'HEAD') return false;
  const mem = memPages.get(pathname);
  if (mem) {
    res.writeHead(200, { 'content-type': mem.type, 'content-length': mem.body.length, 'cache-control': 'no-store' });
    res.end(req.method === 'HEAD' ? undefined : mem.body);
    return true;
  }
  const file = findPage(pathname);
  if (!file) return false;
  const body = fs.readFileSync(file);
  res.writeHead(200, { 'content-type': contentType(file), 'content-length': body.length, 'cache-control': 'no-store' });
  res.end(req.method === 'HEAD' ? undefined : body);
  return true;
}

// --- control API ---------------------------------------------------------------
function doReset() {
  routes = [];
  requests = [];
  reports = [];
  memPages.clear();
  for (const sock of pending) sock.destroy();
  pending.clear();
}

async function control(req, res, url, scheme) {
  const sub = url.pathname.slice('/__test'.length) || '/';
  const method = req.method;
  if (method === 'OPTIONS') {
    res.writeHead(204, {
      ...CORS,
      'access-control-allow-headers': req.headers['access-control-request-headers'] || '*',
    });
    res.end();
    return;
  }
  const key = `${method} ${sub}`;
  switch (key) {
    case 'POST /routes': {
      const parsed = parseJson(await readBody(req));
      if (!parsed.ok) return sendError(res, 400, `route is not JSON: ${parsed.error}`);
      const problem = validateRoute(parsed.value);
      if (problem) return sendError(res, 400, problem);
      routes.push({ ...parsed.value, method: parsed.value.method.toUpperCase() });
      return sendJson(res, 200, { ok: true, routes: routes.length });
    }
    case 'POST /reset':
      await readBody(req);
      doReset();
      return sendJson(res, 200, { ok: true });
    case 'GET /requests':
      return sendJson(res, 200, requests);
    case 'POST /report': {
      const parsed = parseJson(await readBody(req));
      if (!parsed.ok) {
        log('rejected report (not JSON):', JSON.stringify(parsed.text.slice(0, 200)));
        return sendError(res, 400, `report is not JSON: ${parsed.error}`);
      }
      const report = {
        host: req.headers.host ?? null,
        scheme,
        origin: req.headers.origin ?? null,
        body: parsed.value,
        raw: parsed.text,
      };
      reports.push(report);
      log('report', parsed.text.slice(0, 300));
      for (const w of [...waiters]) {
        if (reportMatches(report, w.contains)) w.resolve(report);
      }
      return sendJson(res, 200, { ok: true });
    }
    case 'GET /reports':
      return sendJson(res, 200, reports.map(publicReport));
    case 'GET /wait': {
      const contains = url.searchParams.get('contains') ?? '';
      const rawTimeout = url.searchParams.get('timeout_ms');
      const timeoutMs = rawTimeout === null ? 10000 : Number(rawTimeout);
      if (!Number.isFinite(timeoutMs) || timeoutMs < 0 || timeoutMs > MAX_WAIT_MS)
        return sendError(res, 400, `timeout_ms must be a number 0..${MAX_WAIT_MS}`);
      const found = reports.find((r) => reportMatches(r, contains));
      if (found) return sendJson(res, 200, publicReport(found));
      const report = await new Promise((resolve) => {
        const w = { contains, resolve: (r) => done(r) };
        const timer = setTimeout(() => done(null), timeoutMs);
        function done(r) {
          clearTimeout(timer);
          waiters.delete(w);
          resolve(r);
        }
        waiters.add(w);
        res.on('close', () => done(null));
      });
      if (res.destroyed) return;
      if (report) return sendJson(res, 200, publicReport(report));
      return sendError(res, 504, `no report containing ${JSON.stringify(contains)} within ${timeoutMs} ms`);
    }
    case 'GET /ca.pem': {
      const ca = process.env.PANEL_CA;
      if (!ca || !regularFile(ca)) return sendError(res, 404, 'no CA configured');
      const body = fs.readFileSync(ca);
      res.writeHead(200, { ...CORS, 'content-type': 'application/x-pem-file', 'content-length': body.length });
      return res.end(body);
    }
    case 'POST /pages': {
      const parsed = parseJson(await readBody(req));
      if (!parsed.ok) return sendError(res, 400, `page is not JSON: ${parsed.error}`);
      const { path: p, html, content_type: type } = parsed.value ?? {};
      if (typeof p !== 'string' || !p.startsWith('/')) return sendError(res, 400, 'page needs "path" starting with "/"');
      if (p.startsWith('/__test')) return sendError(res, 400, 'pages under /__test are reserved');
      if (typeof html !== 'string') return sendError(res, 400, 'page needs "html" (string)');
      if (type !== undefined && typeof type !== 'string') return sendError(res, 400, '"content_type" must be a string');
      memPages.set(p, { body: Buffer.from(html, 'utf8'), type: type ?? 'text/html; charset=utf-8' });
      return sendJson(res, 200, { ok: true });
    }
    default:
      return sendError(res, 404, `unknown control call ${method} /__test${sub}`);
  }
}

// --- the handler ---------------------------------------------------------------
// Each connection (each TLS connection on HTTPS) gets a number at its first
// request, so that a test can tell which requests shared one.
const connectionNumbers = new WeakMap();
let connectionsSeen = 0;
const connectionOf = (socket) => {
  if (!connectionNumbers.has(socket)) connectionNumbers.set(socket, ++connectionsSeen);
  return connectionNumbers.get(socket);
};

function makeHandler(scheme) {
  return async (req, res) => {
    const at = Date.now();
    let url;
    try {
      url = new URL(req.url, `${scheme}://${req.headers.host || 'localhost'}`);
    } catch {
      // a Host or target that does not parse
      url = null;
    }
    try {
      if (!url) {
        res.writeHead(400, { 'content-type': 'text/plain' });
        res.end('bad request target\n');
        return;
      }
      if (url.pathname === '/__test' || url.pathname.startsWith('/__test/')) {
        await control(req, res, url, scheme);
        return;
      }
      const body = await readBody(req);
      requests.push({
        method: req.method,
        path: url.pathname,
        query: url.search.startsWith('?') ? url.search.slice(1) : url.search,
        host: req.headers.host ?? null,
        scheme,
        headers: { ...req.headers },
        body: body.toString('utf8'),
        connection: connectionOf(req.socket),
        at,
      });
      const method = req.method.toUpperCase();
      for (let i = routes.length - 1; i >= 0; i--) {
        const r = routes[i];
        if (r.path === url.pathname && r.method === method) {
          log(scheme, req.method, req.headers.host, req.url, '-> route', r.close_without_reply ? 'close' : r.status ?? 200);
          await answerRoute(r, req, res);
          return;
        }
      }
      if (serveStatic(req, res, url.pathname)) {
        log(scheme, req.method, req.headers.host, req.url, '-> 200 static');
        return;
      }
      log(scheme, req.method, req.headers.host, req.url, '-> 404');
      res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
      res.end(`not found: ${url.pathname}\n`);
    } catch (e) {
      log('handler error:', e.stack || e.message);
      if (!res.headersSent) {
        sendError(res, e.message === 'request body too large' ? 413 : 500, e.message);
      } else {
        res.destroy();
      }
    }
  };
}

function listen(server, port, name) {
  return new Promise((resolve, reject) => {
    const onError = (e) => {
      if (e.code === 'EAFNOSUPPORT' || e.code === 'EADDRNOTAVAIL') {
        server.listen(port, '0.0.0.0');
        return;
      }
      reject(new Error(`${name} cannot listen on ${port}: ${e.message}`));
    };
    server.once('error', onError);
    server.once('listening', () => {
      server.off('error', onError);
      log(`${name} listening on`, JSON.stringify(server.address()));
      resolve();
    });
    // '::' takes IPv4 too (dual stack), so localhost works either way
    server.listen({ port, host: '::', ipv6Only: false });
  });
}

async function main() {
  const httpsPort = Number(process.env.PANEL_HTTPS_PORT || 443);
  const httpPort = Number(process.env.PANEL_HTTP_PORT || 80);
  const servers = [];
  if (process.env.PANEL_CERT && process.env.PANEL_KEY) {
    const s = https.createServer({
      cert: fs.readFileSync(process.env.PANEL_CERT),
      key: fs.readFileSync(process.env.PANEL_KEY),
    }, makeHandler('https'));
    servers.push(s);
    await listen(s, httpsPort, 'https');
  } else {
    log('PANEL_CERT/PANEL_KEY not set: HTTPS is off');
  }
  const h = http.createServer(makeHandler('http'));
  servers.push(h);
  await listen(h, httpPort, 'http');
  for (const s of servers) {
    s.requestTimeout = 0;   // stalled routes hold requests open on purpose
    s.keepAliveTimeout = 5000;
  }
  log('page roots:', pageRoots.join(':'));
}

for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
main().catch((e) => {
  log('fatal:', e.message);
  process.exit(1);
});
