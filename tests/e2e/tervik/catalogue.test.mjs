// The catalogue: install, list and launch programs through the shell, with
// progress and cancel, on a machine shared with other users.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { control, inHarness, freshEnv, makeStub, waitFor } from '../../harness/lib.mjs';
import { waitReport, useShells } from '../shell/shell-lib.mjs';
import { ORIGIN, cataloguePage, serveFile, makeProgram, snapshot } from './catalogue-lib.mjs';

const shell = useShells();
const MiB = 1 << 20;

function catalogueEnv(extra = {}) {
  const env = freshEnv({ LANG: 'en_US.UTF-8', ...extra });
  env.KELVO_TEST_MARKER = path.join(env.HOME, 'ran');
  return env;
}

const apps = (env) => path.join(env.HOME, 'Applications');
const stagedDir = (env) => path.join(env.TMPDIR, 'kelvo-tervik');

async function runPage(env, body) {
  const page = await cataloguePage(body);
  shell([page.url], { env });
  const r = await waitReport(page.marker, 60000);
  assert.equal(r.pageError, undefined, `page error: ${r.pageError}`);
  return r;
}

describe('catalogue', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  let work;
  // No reset of the panel server: the pages, routes and markers here are this
  // file's own, so that files run side by side keep theirs.
  before(async () => {
    work = fs.mkdtempSync(path.join(process.env.HARNESS_DIR || '/tmp', 'catalogue-'));
  });

  test('an AppImage installs byte for byte, is listed with its name and version, and launches', async () => {
    const env = catalogueEnv();
    const program = makeProgram(work, { padding: 5 * MiB });
    const url = await serveFile('/dl/Kelvo-Demo-1.2.3-x86_64.AppImage', program);
    const r = await runPage(env, `
      out.end = await install({ key: 'demo', url: ${JSON.stringify(url)}, size: ${program.length}, kind: 'appimage' });
      out.states = statesOf('demo');
      out.progress = replies.filter((x) => x.op === 'progress');
      out.apps = await installed();
      out.launch = await launch('"' + out.end.path + '"');
      out.notKelvo = await launch('/usr/bin/xterm');
      out.missing = await launch(out.end.path + '.gone');
      out.noPath = await ask({ op: 'launch' }, 'launched');
    `);
    const dest = path.join(apps(env), 'Kelvo-Demo-1.2.3-x86_64.AppImage');
    assert.deepEqual(r.end, { kelvoTervikReply: 1, op: 'state', key: 'demo', state: 'installed', path: dest });
    assert.deepEqual(r.states, ['downloading', 'verifying', 'installing', 'installed']);
    assert.deepEqual(r.progress.at(-1), { kelvoTervikReply: 1, op: 'progress', key: 'demo',
                                          received: program.length, total: program.length, rate: 0 });
    assert.ok(fs.readFileSync(dest).equals(program), 'the installed bytes are the served bytes');
    assert.equal(fs.statSync(dest).mode & 0o7777, 0o755);
    assert.deepEqual(fs.readdirSync(stagedDir(env)), [], 'the staged file is gone');
    assert.equal(fs.statSync(stagedDir(env)).mode & 0o777, 0o700);
    assert.deepEqual(r.apps, [{ key: 'Kelvo-Demo-1.2.3-x86_64.AppImage', location: dest,
                                name: 'Kelvo-Demo-1.2.3-x86_64', version: '1.2.3' }]);
    assert.equal(JSON.stringify(Object.keys(r.apps[0])), '["key","location","name","version"]');
    assert.deepEqual(r.launch, { kelvoTervikReply: 1, op: 'launched', id: 2 });
    assert.deepEqual(r.notKelvo, { kelvoTervikReply: 1, op: 'launched', id: 3, error: 'not a Kelvo program' });
    assert.deepEqual(r.missing, { kelvoTervikReply: 1, op: 'launched', id: 4, error: 'not installed' });
    assert.equal(r.noPath.error, 'not a Kelvo program');
    await waitFor(() => fs.existsSync(env.KELVO_TEST_MARKER), { message: 'the launched program ran' });
  });

  test('a Debian package goes to pkexec apt-get; its exit code decides', async () => {
    const deb = Buffer.from('!<arch>\ndebian-binary   fake package\n');
    const url = await serveFile('/dl/tool_1.0_amd64.deb', deb);
    for (const code of [0, 1]) {
      const env = catalogueEnv();
      const seen = path.join(env.HOME, 'seen.deb');
      const pkexec = makeStub(env, 'pkexec', { script: `cp "$4" '${seen}'; exit ${code}` });
      const r = await runPage(env, `out.end = await install({ key: 'tool', url: ${JSON.stringify(url)} });`);
      const staged = path.join(stagedDir(env), 'tool_1.0_amd64.deb');
      assert.deepEqual(pkexec(), [['apt-get', 'install', '-y', staged]]);
      assert.ok(fs.readFileSync(seen).equals(deb), 'apt-get got the downloaded package');
      assert.deepEqual(r.end, code === 0
        ? { kelvoTervikReply: 1, op: 'state', key: 'tool', state: 'installed', path: '' }
        : { kelvoTervikReply: 1, op: 'state', key: 'tool', state: 'failed', reason: 'installer exit 1' });
      assert.equal(fs.existsSync(staged), false);
    }
  });

  test('an address on another domain is refused before any command', async () => {
    const env = catalogueEnv();
    const r = await runPage(env, `
      out.foreign = await install({ key: 'b', url: 'https://example.org/dl/x.AppImage' });
      out.states = statesOf('b');
    `);
    assert.deepEqual(r.foreign, { kelvoTervikReply: 1, op: 'state', key: 'b', state: 'failed', reason: 'not a Kelvo address' });
    assert.deepEqual(r.states, ['failed']);
    // A begin would have made the download folder.
    assert.equal(fs.existsSync(stagedDir(env)), false, 'no download was begun');
    assert.ok(!(await control.requests()).some((q) => q.path === '/dl/x.AppImage'), 'never fetched');
  });

  test('refusals: a missing file and a size that differs', async () => {
    const env = catalogueEnv();
    const url = await serveFile('/dl/Kelvo-Short.AppImage', Buffer.alloc(20000, 1));
    const r = await runPage(env, `
      out.missing = await install({ key: 'a', url: '${ORIGIN}/dl/none.AppImage' });
      out.size = await install({ key: 'c', url: ${JSON.stringify(url)}, size: 30000 });
      out.apps = await installed();
    `);
    assert.equal(r.missing.reason, 'download 404');
    assert.equal(r.size.state, 'failed');
    assert.equal(r.size.reason, 'size differs from the catalogue');
    assert.deepEqual(r.apps, []);
    assert.deepEqual(fs.readdirSync(stagedDir(env)), [], 'every failure discards the staged file');
  });

  test('cancel during the download ends cancelled and removes the staged file', async () => {
    const env = catalogueEnv();
    await control.route({ method: 'GET', path: '/dl/Kelvo-Slow.AppImage', status: 200,
                          headers: { 'content-length': String(8 * MiB) }, stall_body_ms: -1 });
    const staged = path.join(stagedDir(env), 'Kelvo-Slow.AppImage');
    const page = await cataloguePage(`
      post({ op: 'install', key: 'slow', url: '${ORIGIN}/dl/Kelvo-Slow.AppImage' });
      await signal('/t/cancel-now');
      post({ op: 'cancel', key: 'slow' });
      out.end = await until((x) => x.op === 'state' && FINAL.includes(x.state));
    `);
    shell([page.url], { env });
    await waitFor(() => fs.existsSync(staged), { timeoutMs: 20000, message: 'the staged download' });
    await control.addPage('/t/cancel-now', 'go');
    const r = await waitReport(page.marker, 30000);
    assert.equal(r.end.state, 'cancelled');
    assert.equal(typeof r.end.reason, 'string');
    await waitFor(() => !fs.existsSync(staged), { message: 'the staged file removed' });
  });

  test('reinstalling an AppImage while it runs replaces it; a killed install\'s leftover copy goes', async () => {
    const env = catalogueEnv();
    // What an install killed during its copy leaves, beside a file of the user's own.
    fs.mkdirSync(apps(env));
    fs.writeFileSync(path.join(apps(env), '.Kelvo-Live.AppImage.Qw3rTy'), 'cut short');
    fs.writeFileSync(path.join(apps(env), '.Kelvo-Live.AppImage.notes'), "the user's own");
    const first = makeProgram(work, { seconds: 60 });
    const second = Buffer.concat([makeProgram(work, { seconds: 0 }), Buffer.from('second')]);
    const v1 = await serveFile('/dl/v1/Kelvo-Live.AppImage', first);
    const v2 = await serveFile('/dl/v2/Kelvo-Live.AppImage', second);
    const page = await cataloguePage(`
      out.first = await install({ key: 'live', url: ${JSON.stringify(v1)} });
      out.launch = await launch(out.first.path);
      await signal('/t/running');
      out.second = await install({ key: 'live', url: ${JSON.stringify(v2)} });
    `);
    shell([page.url], { env });
    await waitFor(() => fs.existsSync(env.KELVO_TEST_MARKER), { timeoutMs: 30000, message: 'the first copy running' });
    await control.addPage('/t/running', 'go');
    const r = await waitReport(page.marker, 30000);
    assert.equal(r.launch.error, undefined);
    const dest = path.join(apps(env), 'Kelvo-Live.AppImage');
    assert.deepEqual(r.second, { kelvoTervikReply: 1, op: 'state', key: 'live', state: 'installed', path: dest });
    assert.ok(fs.readFileSync(dest).equals(second));
    assert.deepEqual(fs.readdirSync(apps(env)).sort(), ['.Kelvo-Live.AppImage.notes', 'Kelvo-Live.AppImage'],
                     'no temporary copy left');
  });

  test('a download belongs to its page: another window can neither feed, install nor cancel it', async () => {
    const env = catalogueEnv();
    const tag = `own-${process.pid}`;
    const b = await cataloguePage(`
      out.begin = await call('kelvo_tervik_begin', { filename: 'Kelvo-B.AppImage' });
      out.first = await call('kelvo_tervik_chunk', { data: btoa('BBBB') });
      await note('${tag}-b-begun');
      await awaitNote('${tag}-a-done');
      out.second = await call('kelvo_tervik_chunk', { data: btoa('bb') });
      out.install = await call('kelvo_tervik_install', {});
    `);
    const a = await runPage(env, `
      out.begin = await call('kelvo_tervik_begin', { filename: 'Kelvo-A.AppImage' });
      out.first = await call('kelvo_tervik_chunk', { data: btoa('AAAA') });
      out.open = await call('kelvo_open_window', { url: ${JSON.stringify(b.url)}, label: 'kelvo-battle-own', title: 'B' });
      await awaitNote('${tag}-b-begun');
      out.chunk = await call('kelvo_tervik_chunk', { data: btoa('evil') });
      out.install = await call('kelvo_tervik_install', {});
      out.cancel = await call('kelvo_tervik_cancel', {});
      await note('${tag}-a-done');
    `);
    const r = await waitReport(b.marker, 30000);
    const none = { err: 'no download in progress' };
    assert.deepEqual([a.begin, a.first, a.open], [{ ok: path.join(stagedDir(env), 'Kelvo-A.AppImage') }, { ok: 4 }, { ok: null }]);
    assert.deepEqual([a.chunk, a.install, a.cancel], [none, none, none]);
    const dest = path.join(apps(env), 'Kelvo-B.AppImage');
    assert.deepEqual([r.begin, r.first, r.second, r.install],
                     [{ ok: path.join(stagedDir(env), 'Kelvo-B.AppImage') }, { ok: 4 }, { ok: 6 }, { ok: { exit: 0, path: dest } }]);
    assert.equal(fs.readFileSync(dest, 'utf8'), 'BBBBbb', "the other page's bytes are its own");
    assert.deepEqual(fs.readdirSync(apps(env)), ['Kelvo-B.AppImage']);
    assert.equal(fs.readFileSync(path.join(stagedDir(env), 'Kelvo-A.AppImage'), 'utf8'), 'AAAA',
                 'the replaced download stays as it was');
  });

  test('after a navigation the next document cannot continue the old download', async () => {
    const env = catalogueEnv();
    const next = await cataloguePage(`
      out.chunk = await call('kelvo_tervik_chunk', { data: btoa('evil') });
      out.install = await call('kelvo_tervik_install', {});
      out.cancel = await call('kelvo_tervik_cancel', {});
      out.begin = await call('kelvo_tervik_begin', { filename: 'Kelvo-New.AppImage' });
      out.own = await call('kelvo_tervik_chunk', { data: btoa('NN') });
      out.installed = await call('kelvo_tervik_install', {});
    `);
    const first = await cataloguePage(`
      out.begin = await call('kelvo_tervik_begin', { filename: 'Kelvo-Old.AppImage' });
      out.first = await call('kelvo_tervik_chunk', { data: btoa('OOOO') });
      await note(out.marker, { begin: out.begin, first: out.first });
      location.href = ${JSON.stringify(next.url)};
      await new Promise(() => {});
    `);
    shell([first.url], { env });
    const before = await waitReport(first.marker, 30000);
    const r = await waitReport(next.marker, 30000);
    const staged = path.join(stagedDir(env), 'Kelvo-Old.AppImage');
    assert.deepEqual([before.begin, before.first], [{ ok: staged }, { ok: 4 }]);
    const none = { err: 'no download in progress' };
    assert.deepEqual([r.chunk, r.install, r.cancel], [none, none, none]);
    const dest = path.join(apps(env), 'Kelvo-New.AppImage');
    assert.deepEqual([r.own, r.installed], [{ ok: 2 }, { ok: { exit: 0, path: dest } }]);
    assert.equal(fs.readFileSync(staged, 'utf8'), 'OOOO');
    assert.deepEqual(fs.readdirSync(apps(env)), ['Kelvo-New.AppImage']);
  });

  test('launch judges and starts the path that runs: ".." and "." segments are resolved first', async () => {
    const env = catalogueEnv();
    const dir = path.join(env.HOME, 'kelvo-bin');
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'prog'), makeProgram(work), { mode: 0o755 });
    // Below a folder named kelvo only as typed: after the ".." it is /usr/bin/id.
    fs.mkdirSync(stagedDir(env), { mode: 0o700 });
    const escape = `${env.TMPDIR}/kelvo-tervik/${'../'.repeat(16)}usr/bin/id`;
    const r = await runPage(env, `
      out.escape = await launch(${JSON.stringify(escape)});
      out.dotted = await launch(${JSON.stringify(`${dir}/missing/..//./prog`)});
    `);
    assert.deepEqual(r.escape, { kelvoTervikReply: 1, op: 'launched', id: 1, error: 'not a Kelvo program' });
    assert.deepEqual(r.dotted, { kelvoTervikReply: 1, op: 'launched', id: 2 });
    await waitFor(() => fs.existsSync(env.KELVO_TEST_MARKER), { message: 'the resolved path ran' });
  });

  describe('a full temporary directory', () => {
    let tmpfs;
    before(() => {
      tmpfs = fs.mkdtempSync(path.join(work, 'tmpfs-'));
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=1m,mode=0700', 'kelvo-full', tmpfs]);
    });
    after(() => execFileSync('umount', [tmpfs]));

    test('a chunk that does not fit answers the system error and nothing is listed', async () => {
      const env = catalogueEnv({ TMPDIR: tmpfs });
      const url = await serveFile('/dl/Kelvo-Big.AppImage', Buffer.alloc(3 * MiB, 7));
      const r = await runPage(env, `
        out.end = await install({ key: 'big', url: ${JSON.stringify(url)} });
        out.apps = await installed();
      `);
      assert.deepEqual(r.end, { kelvoTervikReply: 1, op: 'state', key: 'big', state: 'failed',
                                reason: 'No space left on device (os error 28)' });
      assert.deepEqual(r.apps, []);
      assert.equal(fs.existsSync(apps(env)), false);
      await waitFor(() => fs.readdirSync(path.join(tmpfs, 'kelvo-tervik')).length === 0,
                    { message: 'the partial download removed' });
    });
  });

  describe('download folders prepared by someone else', () => {
    const cases = [
      ['owned by another user', (folder) => { fs.mkdirSync(folder, { mode: 0o777 }); fs.chmodSync(folder, 0o777); fs.chownSync(folder, 65534, 65534); }],
      ['writable by everyone', (folder) => { fs.mkdirSync(folder); fs.chmodSync(folder, 0o1777); }],
      ['a link to another folder', (folder, elsewhere) => fs.symlinkSync(elsewhere, folder)],
    ];
    for (const [what, prepare] of cases) {
      test(`a download folder ${what} is refused and nothing outside it changes`, async () => {
        const env = catalogueEnv();
        const elsewhere = fs.mkdtempSync(path.join(work, 'victim-'));
        fs.writeFileSync(path.join(elsewhere, 'Kelvo-Evil.AppImage'), 'the user file');
        const folder = stagedDir(env);
        prepare(folder, elsewhere);
        const before = { elsewhere: snapshot(elsewhere), folder: fs.existsSync(folder) ? snapshot(folder) : null };
        const url = await serveFile('/dl/Kelvo-Evil.AppImage', Buffer.from('downloaded bytes'));
        const r = await runPage(env, `
          out.end = await install({ key: 'e', url: ${JSON.stringify(url)} });
          out.apps = await installed();
        `);
        assert.deepEqual(r.end, { kelvoTervikReply: 1, op: 'state', key: 'e', state: 'failed',
                                  reason: 'Permission denied (os error 13)' });
        assert.deepEqual(r.apps, []);
        assert.deepEqual(snapshot(elsewhere), before.elsewhere);
        assert.deepEqual(fs.existsSync(folder) ? snapshot(folder) : null, before.folder);
        assert.equal(fs.existsSync(apps(env)), false);
      });
    }
  });
});
