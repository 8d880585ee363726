// Drives the real shell binary against pages served by the harness's panel server.
import path from 'node:path';
import { afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { control, freshEnv, startProcess, waitFor, findWindows } from '../../harness/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SHELL_BIN =
  process.env.KELVO_SHELL_BIN || path.resolve(here, '../../../build/src/main/kelvo-vireo');
export const PANEL_HOST = process.env.PANEL_HOST || 'app.kelvo.com';
export const PANEL_URL = `https://${PANEL_HOST}/app/vireo?standalone=1&sv=1.0.0.11`;
export const REPORT_URL = `https://${PANEL_HOST}/__test/report`;
// The webview layer's page API object.
export const PAGE_API = '__RT__';

let counter = 0;

/**
 * A page whose script runs `body` (an async function body with `call`, `api`
 * and `out` in scope) and reports `out` with a unique marker.
 */
export function probePage(body, { marker = `m${process.pid}-${++counter}` } = {}) {
  const html = `<!doctype html><html><body><script>
(async () => {
  const api = window[${JSON.stringify(PAGE_API)}];
  const out = { marker: ${JSON.stringify(marker)}, href: location.href,
    panelUrl: window.__KV_PANEL_URL, bootLang: window.__KV_BOOT_LANG,
    hasBootLang: '__KV_BOOT_LANG' in window, hasApi: !!api, desktop: window.__KELVO_DESKTOP__ === true };
  const call = async (cmd, args) => {
    try { return { ok: await api.invoke(cmd, args) }; } catch (e) { return { err: String(e && e.message || e) }; }
  };
  try { ${body} } catch (e) { out.pageError = String(e); }
  await fetch(${JSON.stringify(REPORT_URL)}, { method: 'POST', body: JSON.stringify(out) });
})();
</script></body></html>`;
  return { html, marker };
}

/** Serves `html` at `pagePath` and waits for the report carrying `marker`. */
export async function servePage(pagePath, page) {
  await control.addPage(pagePath, page.html);
  return page;
}

export async function waitReport(marker, timeoutMs = 20000) {
  const r = await control.waitReport(`"marker":"${marker}"`, timeoutMs);
  return typeof r.body === 'string' ? JSON.parse(r.body) : r.body;
}

/** Starts the shell with a fresh environment; returns the process handle and env. */
export function launchShell(args = [], { env, extra = {} } = {}) {
  const e = env || freshEnv({ LANG: 'en_US.UTF-8', ...extra });
  for (const [k, v] of Object.entries(e)) if (v === undefined) delete e[k];
  const p = startProcess(SHELL_BIN, args, { env: e });
  return Object.assign(p, { env: e });
}

export async function mainWindow(shell, timeoutMs = 20000) {
  return waitFor(async () => (await findWindows({ pid: shell.pid }))[0], { timeoutMs, message: 'the main window' });
}

/**
 * Call at the top of a test file: returns shell(args, opts), which launches
 * the shell and ends it after the current test.
 */
export function useShells() {
  const running = [];
  afterEach(async () => {
    while (running.length) await running.pop().kill();
  });
  return (args, opts) => {
    const s = launchShell(args, opts);
    running.push(s);
    return s;
  };
}
