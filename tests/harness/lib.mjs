// Helpers for end-to-end tests run with node's test runner inside
// tests/harness/netns-run.sh. Nothing here needs npm packages.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);

/** True inside netns-run.sh (use as `{ skip: !inHarness }`). */
export const inHarness = Boolean(process.env.HARNESS_DIR);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- panel server control -------------------------------------------------------

function controlBase() {
  const base = process.env.PANEL_CONTROL;
  if (!base) throw new Error('PANEL_CONTROL is not set: run under tests/harness/netns-run.sh');
  return base.replace(/\/+$/, '');
}

async function call(method, sub, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['content-type'] = 'application/json';
  }
  const res = await fetch(controlBase() + sub, init);
  const text = await res.text();
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    value = text;
  }
  return { status: res.status, value };
}

async function expectOk(method, sub, body) {
  const { status, value } = await call(method, sub, body);
  if (status !== 200) {
    throw new Error(`panel control ${method} ${sub} answered ${status}: ${value?.error ?? JSON.stringify(value)}`);
  }
  return value;
}

const controlApi = {
  /** Clears routes, recorded requests, reports and added pages. */
  reset: () => expectOk('POST', '/reset', {}),
  /** Adds a scripted reply: {method, path, status, headers, body, body_base64,
   *  delay_head_ms, stall_body_ms (-1: never), close_without_reply}. */
  route: (spec) => expectOk('POST', '/routes', spec),
  /** Every non-control request so far, in arrival order. */
  requests: () => expectOk('GET', '/requests'),
  /** Every report posted so far: [{host, scheme, origin, body}]. */
  reports: () => expectOk('GET', '/reports'),
  /** The first report whose JSON text contains `contains` (waits for it). */
  async waitReport(contains = '', timeoutMs = 10000) {
    const q = new URLSearchParams({ contains, timeout_ms: String(timeoutMs) });
    const { status, value } = await call('GET', `/wait?${q}`);
    if (status === 504) throw new Error(`no report containing ${JSON.stringify(contains)} within ${timeoutMs} ms`);
    if (status !== 200) throw new Error(`panel control /wait answered ${status}: ${value?.error ?? value}`);
    return value;
  },
  /** Serves `html` at `path` (any host) until reset. */
  addPage: (pagePath, html, contentType) =>
    expectOk('POST', '/pages', { path: pagePath, html, ...(contentType ? { content_type: contentType } : {}) }),
  /** The test CA in PEM form. */
  async caPem() {
    const res = await fetch(controlBase() + '/ca.pem');
    if (!res.ok) throw new Error(`ca.pem answered ${res.status}`);
    return res.text();
  },
};

/** The panel server's control API. Use as `control.reset()` or `control().reset()`. */
export const control = Object.assign(() => controlApi, controlApi);

// --- environments and stubs -------------------------------------------------------

const XDG_BASE_VARS = ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME'];

/**
 * A copy of process.env with a fresh HOME, XDG_RUNTIME_DIR (0700) and TMPDIR
 * under HARNESS_DIR (or the system temp dir) and an empty stub dir first on
 * PATH (HARNESS_STUB_DIR). XDG_*_HOME are dropped so they follow HOME.
 */
export function freshEnv(extra = {}) {
  const parent = process.env.HARNESS_DIR || os.tmpdir();
  const root = fs.mkdtempSync(path.join(parent, 'env-'));
  const dirs = { home: 'home', run: 'run', tmp: 'tmp', stubs: 'stubs' };
  for (const [k, d] of Object.entries(dirs)) {
    dirs[k] = path.join(root, d);
    fs.mkdirSync(dirs[k], { mode: 0o700 });
  }
  fs.chmodSync(dirs.run, 0o700);
  const env = { ...process.env };
  for (const v of XDG_BASE_VARS) delete env[v];
  Object.assign(env, {
    HOME: dirs.home,
    XDG_RUNTIME_DIR: dirs.run,
    TMPDIR: dirs.tmp,
    HARNESS_STUB_DIR: dirs.stubs,
    PATH: `${dirs.stubs}:${process.env.PATH || '/usr/bin:/bin'}`,
  });
  return Object.assign(env, extra);
}

/**
 * Writes an executable `name` into env's stub dir. Each call appends its argv
 * (a JSON array, one line) to <stubdir>/<name>.calls, then either runs
 * `script` with /bin/sh (argv as "$@"; its status is the stub's) or prints
 * `stdout`/`stderr` and exits with `exitCode`.
 * Returns a reader: `calls()` (also `reader.calls()`) gives the argv arrays
 * so far; `reader.path` is the stub's path.
 */
export function makeStub(env, name, { exitCode = 0, stdout = '', stderr = '', script } = {}) {
  const dir = env.HARNESS_STUB_DIR;
  if (!dir) throw new Error('makeStub needs an env from freshEnv()');
  if (!/^[A-Za-z0-9._+-]+$/.test(name)) throw new Error(`bad stub name ${JSON.stringify(name)}`);
  const file = path.join(dir, name);
  const callsFile = `${file}.calls`;
  const config = { callsFile, exitCode, stdout, stderr, script: script ?? null, name };
  const src = `#!${process.execPath}
const fs = require('fs');
const c = ${JSON.stringify(config)};
const args = process.argv.slice(2);
fs.appendFileSync(c.callsFile, JSON.stringify(args) + '\\n');
if (c.script !== null) {
  const r = require('child_process').spawnSync('/bin/sh', ['-c', c.script, c.name, ...args], { stdio: 'inherit' });
  process.exitCode = r.status ?? 128;
} else {
  if (c.stdout) fs.writeSync(1, c.stdout);
  if (c.stderr) fs.writeSync(2, c.stderr);
  process.exitCode = c.exitCode;
}
`;
  fs.writeFileSync(file, src, { mode: 0o755 });
  fs.writeFileSync(callsFile, '');
  const calls = () =>
    fs.readFileSync(callsFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  return Object.assign(calls, { calls, path: file, callsFile });
}

// --- processes ---------------------------------------------------------------------

const live = new Set();
process.on('exit', () => {
  for (const p of live) {
    try {
      process.kill(-p.pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
});

/**
 * Spawns cmd in its own process group with stdout/stderr captured.
 * Returns {proc, pid, stdout(), stderr(), exited, kill(signal, graceMs)};
 * `exited` resolves to {code, signal}; kill() signals the whole group,
 * escalates to SIGKILL after graceMs and resolves like `exited`.
 */
export function startProcess(cmd, args = [], { env = process.env, cwd, stdin = 'ignore' } = {}) {
  const proc = spawn(cmd, args, { env, cwd, stdio: [stdin, 'pipe', 'pipe'], detached: true });
  let out = '';
  let err = '';
  proc.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
  proc.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  live.add(proc);
  const exited = new Promise((resolve) => {
    let spawnError = null;
    proc.on('error', (e) => {
      spawnError = e;
      err += `\n[startProcess] ${e.message}\n`;
      live.delete(proc);
      resolve({ code: null, signal: null, error: e });
    });
    proc.on('close', (code, signal) => {
      live.delete(proc);
      if (!spawnError) resolve({ code, signal });
    });
  });
  let finished = false;
  exited.then(() => { finished = true; });
  const signalGroup = (sig) => {
    try {
      process.kill(-proc.pid, sig);
    } catch {
      try { proc.kill(sig); } catch { /* gone */ }
    }
  };
  async function kill(signal = 'SIGTERM', graceMs = 3000) {
    if (finished || proc.pid === undefined) return exited;
    signalGroup(signal);
    const t = setTimeout(() => signalGroup('SIGKILL'), graceMs);
    const r = await exited;
    clearTimeout(t);
    return r;
  }
  return { proc, pid: proc.pid, stdout: () => out, stderr: () => err, exited, kill };
}

/**
 * Polls fn (may be async) until it returns a truthy value, which is returned.
 * Throws after timeoutMs with `message` and the last error fn threw, if any.
 */
export async function waitFor(fn, { timeoutMs = 10000, intervalMs = 50, message = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() >= deadline) {
      const why = lastError ? ` (last error: ${lastError.message})` : '';
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${message}${why}`);
    }
    await sleep(intervalMs);
  }
}

// --- windows (X11) -------------------------------------------------------------

async function run(cmd, args, { okCodes = [0] } = {}) {
  try {
    const { stdout } = await execFileP(cmd, args, { encoding: 'utf8' });
    return stdout;
  } catch (e) {
    if (typeof e.code === 'number' && okCodes.includes(e.code)) return e.stdout ?? '';
    if (e.code === 'ENOENT') throw new Error(`${cmd} not found (run scripts/setup.sh)`);
    throw new Error(`${cmd} ${args.join(' ')} failed: ${(e.stderr || e.message).trim()}`);
  }
}

function needDisplay() {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run under netns-run.sh without --no-x');
}

/** Runs xdotool with the given arguments; returns its stdout. */
export function xdotool(...args) {
  needDisplay();
  return run('xdotool', args);
}

/**
 * Client window ids (numbers) matching all given criteria: pid (_NET_WM_PID),
 * name (regular expression on the title), className. Only mapped windows
 * unless visible is false.
 */
export async function findWindows({ pid, name, className, visible = true } = {}) {
  needDisplay();
  const args = ['search'];
  if (visible) args.push('--onlyvisible');
  const criteria = [];
  if (pid !== undefined) criteria.push(['--pid', String(pid)]);
  if (name !== undefined) criteria.push(['--name', name]);
  if (className !== undefined) criteria.push(['--class', className]);
  if (criteria.length === 0) criteria.push(['--name', '.*']);
  if (criteria.length > 1) args.push('--all');
  for (const c of criteria) args.push(...c);
  // xdotool exits 1 when nothing matches
  const out = await run('xdotool', args, { okCodes: [1] });
  return out.split('\n').filter(Boolean).map(Number);
}

/** Inner (client-area) geometry: {x, y, width, height}, x/y on the root window. */
export async function windowGeometry(id) {
  needDisplay();
  const out = await run('xwininfo', ['-id', String(id)]);
  const num = (label) => {
    const m = out.match(new RegExp(`${label}:\\s+(-?\\d+)`));
    if (!m) throw new Error(`xwininfo gave no ${label} for window ${id}`);
    return Number(m[1]);
  };
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapped: /Map State:\s+IsViewable/.test(out),
  };
}

/** {maximized, maximizedVert, maximizedHorz, fullscreen, hidden, above, states} from _NET_WM_STATE. */
export async function windowState(id) {
  needDisplay();
  const out = await run('xprop', ['-id', String(id), '_NET_WM_STATE']);
  const states = [...out.matchAll(/_NET_WM_STATE_[A-Z_]+/g)].map((m) => m[0].slice('_NET_WM_STATE_'.length));
  const has = (s) => states.includes(s);
  return {
    maximized: has('MAXIMIZED_VERT') && has('MAXIMIZED_HORZ'),
    maximizedVert: has('MAXIMIZED_VERT'),
    maximizedHorz: has('MAXIMIZED_HORZ'),
    fullscreen: has('FULLSCREEN'),
    hidden: has('HIDDEN'),
    above: has('ABOVE'),
    states,
  };
}

/** Asks the window manager to resize the client area to w x h (check with waitFor). */
export async function resizeWindow(id, width, height) {
  await xdotool('windowsize', String(id), String(width), String(height));
}

/** The window's title (_NET_WM_NAME, else WM_NAME). */
export async function windowName(id) {
  return (await xdotool('getwindowname', String(id))).replace(/\n$/, '');
}

/** Saves a PNG of the root window (or of `window`). Needs imagemagick's `import`. */
export async function screenshot(file, { window = 'root' } = {}) {
  needDisplay();
  await run('import', ['-window', String(window), file]);
  return file;
}
