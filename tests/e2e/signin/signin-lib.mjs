// Helpers of the sign-in end-to-end tests: the shared record in the harness's
// real Secret Service, the sign-in server's scripted calls, the sign-in
// directory and the panel page's plan.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { control, waitFor, freshEnv } from '../../harness/lib.mjs';
import { SHELL_BIN, PANEL_HOST } from '../shell/shell-lib.mjs';

export { SHELL_BIN, PANEL_HOST };
export const SESSION_NEXT = '&next=%2Fapp%2Fvireo%3Fstandalone%3D1%26sv%3D1.0.0.11';
const ATTRS = ['service', 'org.kelvo.desktop.signin', 'username', 'shared', 'target', 'default'];

export function recordText({ user = 'user-1', token = 'stored-refresh-0123456789', at = Date.now() } = {}) {
  return JSON.stringify({ v: 1, user_id: user, refresh_token: token, updated_at: at });
}

export function storeRecord(text = recordText()) {
  clearRecord();
  const r = spawnSync('secret-tool', ['store', '--label=kelvo shared sign-in', ...ATTRS], { input: text });
  if (r.status !== 0) throw new Error(`secret-tool store failed: ${r.stderr}`);
}

/** The stored record's text, or null when there is none. */
export function storedRecord() {
  const r = spawnSync('secret-tool', ['lookup', ...ATTRS], { encoding: 'utf8' });
  return r.status === 0 && r.stdout ? r.stdout : null;
}

export function clearRecord() {
  spawnSync('secret-tool', ['clear', ...ATTRS]);
}

/** A fresh environment with a sign-in directory of its own (not yet created). */
export function signinEnv(extra = {}) {
  const env = freshEnv({ LANG: 'en_US.UTF-8', ...extra });
  env.KELVO_SIGNIN_DIR = path.join(env.XDG_RUNTIME_DIR, 'signin');
  return env;
}

/** Another process's device lock: a fresh lock file in the sign-in directory. */
export function holdLock(env) {
  fs.mkdirSync(env.KELVO_SIGNIN_DIR, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(env.KELVO_SIGNIN_DIR, 'device.lock'), '1\n');
  return () => fs.rmSync(path.join(env.KELVO_SIGNIN_DIR, 'device.lock'), { force: true });
}

/** Runs the shell's command-line mode to completion. */
export function runMode(env, flag) {
  return spawnSync(SHELL_BIN, [flag], { env, encoding: 'utf8', timeout: 30000 });
}

const json = (value) => JSON.stringify(value);

/** Scripts the four sign-in calls (each may be overridden) and the session address. */
export async function routeServer(over = {}) {
  const base = {
    refresh: { status: 200, body: json({ token: 'access-from-refresh', refreshToken: 'renewed-refresh-0123456789' }) },
    ticket: { status: 200, body: json({ ticket: 'ticket-0123456789abcdef' }) },
    exchange: {
      status: 200,
      body: json({ user: { id: 'user-9' }, token: 'session-access', refreshToken: 'minted-refresh-0123456789' }),
    },
    logout: { status: 200, body: '{}' },
  };
  const paths = {
    refresh: '/api/auth/refresh', ticket: '/api/sso/ticket', exchange: '/api/sso/client-session', logout: '/api/auth/logout',
  };
  for (const [name, p] of Object.entries(paths)) {
    await control.route({ method: 'POST', path: p, ...base[name], ...(over[name] || {}) });
  }
  await control.route({
    method: 'GET', path: '/api/sso/session', status: 302,
    headers: { location: '/app/vireo?standalone=1&sv=1.0.0.11', 'set-cookie': 'kv_session=s-1; Path=/; Secure' },
    body: '',
  });
}

/** The plan the panel page runs after each load. */
export const setPlan = (body) => control.route({ method: 'GET', path: '/e2e-signin/plan', status: 200, body });

export async function requests(pathname) {
  return (await control.requests()).filter((r) => r.path === pathname);
}

/** Waits for a log line of the shell that contains `text`; returns the sign-in lines. */
export async function waitLog(shell, text, timeoutMs = 15000) {
  await waitFor(() => shell.stderr().includes(text), { timeoutMs, message: `log line ${JSON.stringify(text)}` });
  return signinLines(shell);
}

export const signinLines = (shell) => shell.stderr().split('\n').filter((l) => l.startsWith('[kelvo-signin] '));

/** The reports of the panel page so far. */
export async function pageLoads() {
  return (await control.reports())
    .map((r) => (typeof r.body === 'string' ? JSON.parse(r.body) : r.body))
    .filter((b) => b && b.page === 'vireo');
}

export async function nextLoad(after = 0, timeoutMs = 20000) {
  return waitFor(async () => (await pageLoads())[after], { timeoutMs, message: `panel page load #${after + 1}` });
}
