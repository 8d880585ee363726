// Helpers for the remote-desktop tests: the page calls, a copy of the
// remote-desktop build in a folder of its own with a stand-in engine in
// "engine/" beside it, and the shell started from that copy.
import fs from 'node:fs';
import path from 'node:path';
import { afterEach } from 'node:test';
import { freshEnv, startProcess } from '../../harness/lib.mjs';

export const REMOTE_SHELL_BIN = process.env.KELVO_REMOTE_SHELL_BIN || '';
export const RD_PANEL_PATH = '/app/remote-desktop';

/** A probe body that calls every remote-desktop command, `password` last. */
export const RD_CALLS = (password) => `
  out.info = await call('kelvo_rd_info', {});
  out.start = await call('kelvo_rd_start', {});
  out.newPassword = await call('kelvo_rd_new_password', {});
  out.noPassword = await call('kelvo_rd_set_password', {});
  out.numberPassword = await call('kelvo_rd_set_password', { password: 12345678 });
  out.short = await call('kelvo_rd_set_password', { password: 'seven77' });
  out.quote = await call('kelvo_rd_set_password', { password: "it's long enough" });
  out.nul = await call('kelvo_rd_set_password', { password: 'abc\\u0000defgh' });
  out.good = await call('kelvo_rd_set_password', { password: ${JSON.stringify(password)} });
`;

/**
 * Copies the remote-desktop build into a fresh folder. With `engine`
 * ({stdout, exitCode, backgroundSeconds}), writes a stand-in
 * "engine/kelvoremotedesktop" beside it that records each call ({args,
 * appdir, stdin}) and prints `stdout`; with `backgroundSeconds` it leaves a
 * child running that long with its standard output and error.
 * Returns {bin, dir, engineDir, enginePath, calls()}.
 */
export function remoteInstall(env, { engine } = {}) {
  const dir = fs.mkdtempSync(path.join(env.HOME, '..', 'install-'));
  const bin = path.join(dir, 'kelvo-vireo');
  fs.copyFileSync(REMOTE_SHELL_BIN, bin);
  fs.chmodSync(bin, 0o755);
  // The executable loads its parts from its own folder.
  for (const part of ['libkelvo-vireo-window.so', 'libkelvo-vireo-handoff.so', 'libkelvo-vireo-signout.so'])
    fs.copyFileSync(path.join(path.dirname(REMOTE_SHELL_BIN), part), path.join(dir, part));
  const engineDir = path.join(dir, 'engine');
  const enginePath = path.join(engineDir, 'kelvoremotedesktop');
  const callsFile = path.join(dir, 'engine.calls');
  if (engine) {
    fs.mkdirSync(engineDir);
    const config = { callsFile, stdout: engine.stdout ?? '', exitCode: engine.exitCode ?? 0,
                     background: engine.backgroundSeconds ?? 0 };
    fs.writeFileSync(enginePath, `#!${process.execPath}
const fs = require('fs');
const c = ${JSON.stringify(config)};
let stdin = '';
try { stdin = fs.readlinkSync('/proc/self/fd/0'); } catch (e) { stdin = String(e); }
fs.appendFileSync(c.callsFile, JSON.stringify({ args: process.argv.slice(2), appdir: process.env.APPDIR ?? null, stdin }) + '\\n');
process.stdout.write(c.stdout);
process.stderr.write('engine diagnostics on stderr\\n');
if (c.background > 0)
  require('child_process').spawn('sleep', [String(c.background)], { stdio: ['ignore', 'inherit', 'inherit'], detached: true }).unref();
process.exitCode = c.exitCode;
`, { mode: 0o755 });
  }
  const calls = () => (fs.existsSync(callsFile) ? fs.readFileSync(callsFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  return { bin, dir, engineDir, enginePath, calls };
}

/** A fresh environment for the remote build (no APPDIR of our own). */
export function remoteEnv(extra = {}) {
  const env = freshEnv({ LANG: 'en_US.UTF-8', ...extra });
  delete env.APPDIR;
  return env;
}

/** Call at the top of a test file: start(bin, env) runs the shell until the test ends. */
export function useRemoteShells() {
  const running = [];
  afterEach(async () => {
    while (running.length) await running.pop().kill();
  });
  return (bin, env, args = []) => {
    const p = startProcess(bin, args, { env });
    running.push(p);
    return p;
  };
}
