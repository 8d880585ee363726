// The self-update in the real shell: progress events reach every listening
// window, installers of each kind start (output to the null device), the shell
// ends with status 0 about 0.9 s after a start, and refused installs leave it
// running. Pages: tests/e2e/update/pages/update/ (plan.html runs a list of
// commands given in its query; listen.html only listens).
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { control, inHarness, freshEnv, makeStub, waitFor, sleep } from '../../harness/lib.mjs';
import { PANEL_HOST, waitReport, useShells } from '../shell/shell-lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGES = path.join(here, 'pages');
const shell = useShells();

let counter = 0;
const marker = (name) => `upd-${name}-${process.pid}-${++counter}`;
const b64 = (text) => Buffer.from(text).toString('base64');
const pageUrl = (page, query) => `https://${PANEL_HOST}/update/${page}?${new URLSearchParams(query)}`;
const planUrl = (m, plan) => pageUrl('plan', { m, plan: JSON.stringify(plan) });

const begin = (filename, total) => ({ cmd: 'kelvo_update_begin', args: total === undefined ? { filename } : { filename, total } });
const chunk = (data) => ({ cmd: 'kelvo_update_chunk', args: { data } });
const install = { cmd: 'kelvo_update_install' };

// Once the page waits at `{wait: step}`, runs `action` and lets the page go on.
async function release(m, step, action) {
  await control.waitReport(`"marker":"${m}-at-${step}"`, 20000);
  action();
  const res = await fetch(`${process.env.PANEL_CONTROL}/report`, { method: 'POST', body: JSON.stringify({ go: `${m}-${step}` }) });
  assert.equal(res.status, 200);
}

function envFor() {
  const env = freshEnv({ LANG: 'en_US.UTF-8' });
  return { env, staged: (name) => path.join(env.TMPDIR, 'kelvo-update', name) };
}

// An installer script that logs its start (time in ms and argument count) and,
// 2 s later, that it is still alive.
function installerScript(log) {
  return `#!/bin/sh
echo "start $(($(date +%s%N) / 1000000)) $#" >> '${log}'
echo installer-noise
echo installer-noise >&2
sleep 2
echo "alive" >> '${log}'
`;
}

const running = (s) => {
  let done = false;
  s.exited.then(() => { done = true; });
  return () => !done;
};

describe('self-update', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  // The pages live under /update/, a path of this file's own, and markers
  // carry the process id: no reset of the panel server, so that files run
  // side by side keep their pages and reports.
  before(async () => {
    const served = (process.env.PANEL_PAGES || '').split(':').some((d) => d && path.resolve(d) === PAGES);
    if (served) return;
    for (const file of fs.readdirSync(path.join(PAGES, 'update'))) {
      const type = file.endsWith('.js') ? 'text/javascript' : 'text/html';
      const name = file.replace(/\.html$/, '');
      await control.addPage(`/update/${name}`, fs.readFileSync(path.join(PAGES, 'update', file), 'utf8'), type);
      if (name !== file) await control.addPage(`/update/${file}`, fs.readFileSync(path.join(PAGES, 'update', file), 'utf8'), type);
    }
  });

  test('every chunk\'s progress reaches both listening windows; failed chunks emit nothing', async () => {
    const { env, staged } = envFor();
    const m = marker('progress');
    const listener = `${m}-second`;
    const expected = [
      { received: 1, total: 3, percent: 33 },
      { received: 1, total: 3, percent: 33 },
      { received: 3, total: 3, percent: 100 },
    ];
    shell([planUrl(m, {
      listen: true,
      open: {
        args: { url: pageUrl('listen', { m: listener, n: expected.length }), label: 'kelvo-battle-1', title: 'listener' },
        ready: `"marker":"${listener}-listening"`,
      },
      steps: [chunk(b64('A')), begin('shell_1.2_amd64.deb', 3), chunk(b64('A')), chunk(' \n'), chunk('QQ!'),
        chunk(b64('BC'))],
    })], { env });
    const r = await waitReport(m, 30000);
    assert.equal(r.pageError, undefined);
    assert.deepEqual(r.open, { ok: null });
    assert.deepEqual(r.answers, [
      { err: 'no download in progress' }, { ok: staged('shell_1.2_amd64.deb') }, { ok: 1 }, { ok: 1 },
      { err: 'bad base64' }, { ok: 3 },
    ]);
    const second = await waitReport(listener, 30000);
    for (const events of [r.events, second.events]) {
      assert.deepEqual(events.map((e) => e.payload), expected);
      for (const e of events) {
        assert.equal(e.event, 'kelvo://update-progress');
        assert.deepEqual(e.keys, ['received', 'total', 'percent']);
      }
    }
    assert.equal(fs.readFileSync(staged('shell_1.2_amd64.deb'), 'utf8'), 'ABC');
  });

  test('an AppImage update is made 0755 and started; the shell ends with status 0 about 0.9 s later', async () => {
    const { env, staged } = envFor();
    const log = path.join(env.HOME, 'installer.log');
    const script = installerScript(log);
    const m = marker('appimage');
    const s = shell([planUrl(m, {
      steps: [begin('Shell-1.2.AppImage', script.length), chunk(b64(script)), install],
      settle: 0,
    })], { env });
    const r = await waitReport(m);
    const file = staged('Shell-1.2.AppImage');
    assert.deepEqual(r.answers, [{ ok: file }, { ok: script.length }, { ok: file }]);
    const ended = await s.exited;
    const endedAt = Date.now();
    assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null });
    assert.equal(fs.statSync(file).mode & 0o7777, 0o755);
    const [startLine] = fs.readFileSync(log, 'utf8').split('\n');
    const [, startedAt, argc] = startLine.split(' ');
    assert.equal(argc, '0', 'an AppImage gets no arguments');
    const delay = endedAt - Number(startedAt);
    assert.ok(delay >= 850 && delay < 4000, `the shell ended ${delay} ms after the installer started`);
    // The installer outlives the shell, and its output went nowhere near the shell's.
    await waitFor(() => fs.readFileSync(log, 'utf8').includes('alive'), { timeoutMs: 5000, message: 'the installer still running' });
    assert.doesNotMatch(s.stdout() + s.stderr(), /installer-noise/);
  });

  test('a ".deb" update is handed to xdg-open and the shell ends with status 0', async () => {
    const { env, staged } = envFor();
    const open = makeStub(env, 'xdg-open', { stdout: 'opener-noise\n', stderr: 'opener-noise\n' });
    const m = marker('deb');
    const s = shell([planUrl(m, { steps: [begin('shell_1.2_amd64.deb'), chunk(b64('!<arch>\n')), install], settle: 0 })],
      { env });
    const r = await waitReport(m);
    const file = staged('shell_1.2_amd64.deb');
    assert.deepEqual(r.answers, [{ ok: file }, { ok: 8 }, { ok: file }]);
    const ended = await s.exited;
    assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null });
    assert.deepEqual(open(), [[file]]);
    assert.doesNotMatch(s.stdout() + s.stderr(), /opener-noise/);
  });

  test('a ".exe" update fails to start with the system\'s text and the shell keeps running', async () => {
    const { env, staged } = envFor();
    const m = marker('exe');
    const file = staged('Shell-Setup.EXE');
    const s = shell([planUrl(m, {
      steps: [begin('Shell-Setup.EXE'), chunk(b64('MZ not for this system')), install, { wait: 'chmod' }, install,
        chunk(b64('!'))],
    })], { env });
    const alive = running(s);
    await release(m, 'chmod', () => fs.chmodSync(file, 0o755));
    const r = await waitReport(m);
    assert.deepEqual(r.answers, [
      { ok: file }, { ok: 22 },
      { err: 'Failed to start installer: Permission denied (os error 13)' },
      { err: 'Failed to start installer: Exec format error (os error 8)' },
      { ok: 23 },
    ]);
    await sleep(1500);
    assert.ok(alive(), 'the shell is still running');
  });

  test('an update download belongs to its page: another window cannot feed it or run its installer', async () => {
    const { env, staged } = envFor();
    const logA = path.join(env.HOME, 'a.log');
    const logB = path.join(env.HOME, 'b.log');
    const scriptA = installerScript(logA);
    const scriptB = installerScript(logB);
    const m = marker('owner-a');
    const mB = marker('owner-b');
    const s = shell([planUrl(m, {
      steps: [
        begin('Shell-A.AppImage'), chunk(b64(scriptA)),
        { open: {
          args: { url: planUrl(mB, { steps: [begin('Shell-B.AppImage'), chunk(b64(scriptB)), { wait: 'a' }, install], settle: 0 }),
                  label: 'kelvo-battle-update', title: 'B' },
          ready: `"marker":"${mB}-at-a"`,
        } },
        chunk(b64('exit 3\n')), install,
      ],
    })], { env });
    const alive = running(s);
    const r = await waitReport(m);
    const none = { err: 'no download in progress' };
    assert.deepEqual(r.answers, [{ ok: staged('Shell-A.AppImage') }, { ok: scriptA.length }, { ok: null }, none, none]);
    await sleep(1500);
    assert.ok(alive(), 'no installer started, so the shell runs on');
    assert.equal(fs.existsSync(logA) || fs.existsSync(logB), false, 'no installer ran');
    await release(mB, 'a', () => {});
    const rB = await waitReport(mB);
    assert.deepEqual(rB.answers, [{ ok: staged('Shell-B.AppImage') }, { ok: scriptB.length }, { ok: staged('Shell-B.AppImage') }]);
    const ended = await s.exited;
    assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null });
    await waitFor(() => fs.existsSync(logB), { timeoutMs: 5000, message: "the other page's installer" });
    assert.equal(fs.readFileSync(staged('Shell-B.AppImage'), 'utf8'), scriptB, 'its bytes are its own');
    assert.equal(fs.existsSync(logA), false);
  });

  test('after a navigation the next document cannot continue the old update', async () => {
    const { env, staged } = envFor();
    const log = path.join(env.HOME, 'installer.log');
    const script = installerScript(log);
    const m = marker('nav-first');
    const next = marker('nav-next');
    const s = shell([planUrl(m, {
      steps: [begin('Shell-1.2.AppImage'), chunk(b64(script)),
        { navigate: planUrl(next, { steps: [chunk(b64('exit 3\n')), install] }) }],
    })], { env });
    const alive = running(s);
    const first = await waitReport(`${m}-left`);
    assert.deepEqual(first.answers, [{ ok: staged('Shell-1.2.AppImage') }, { ok: script.length }]);
    const r = await waitReport(next);
    assert.deepEqual(r.answers, [{ err: 'no download in progress' }, { err: 'no download in progress' }]);
    await sleep(1500);
    assert.ok(alive(), 'the shell is still running');
    assert.equal(fs.existsSync(log), false, 'the installer did not run');
    assert.equal(fs.readFileSync(staged('Shell-1.2.AppImage'), 'utf8'), script);
  });

  test('"size mismatch" and "incomplete download" leave the download and the shell as they are', async () => {
    const { env, staged } = envFor();
    const m = marker('checks');
    const s = shell([planUrl(m, {
      steps: [
        install,
        begin('a.AppImage', 10), chunk(b64('12345')), install, chunk(b64('67890')),
        begin('b.exe'), install,
        chunk(b64('12345')), { wait: 'grow' }, install,
        { wait: 'swap' }, install,
      ],
    })], { env });
    const alive = running(s);
    await release(m, 'grow', () => fs.appendFileSync(staged('b.exe'), '6'));
    await release(m, 'swap', () => {
      fs.writeFileSync(`${staged('b.exe')}.new`, '12345');
      fs.renameSync(`${staged('b.exe')}.new`, staged('b.exe'));
    });
    const r = await waitReport(m);
    assert.deepEqual(r.answers, [
      { err: 'no download in progress' },
      { ok: staged('a.AppImage') }, { ok: 5 }, { err: 'size mismatch' }, { ok: 10 },
      { ok: staged('b.exe') }, { err: 'incomplete download' },
      { ok: 5 }, { err: 'incomplete download' },
      { err: 'incomplete download' },
    ]);
    assert.equal(fs.readFileSync(staged('a.AppImage'), 'utf8'), '1234567890', 'a refused install keeps the file');
    assert.equal(fs.statSync(staged('a.AppImage')).mode & 0o111, 0, 'nothing was made executable');
    await sleep(1500);
    assert.ok(alive(), 'the shell is still running');
  });
});
