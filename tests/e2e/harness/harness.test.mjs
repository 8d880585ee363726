// Checks the test harness itself. Run with:
//   tests/harness/netns-run.sh -- node --test tests/e2e/harness/
import { test, describe, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  control, inHarness, freshEnv, makeStub, startProcess, waitFor,
  findWindows, windowGeometry, windowState, resizeWindow, windowName, sleep,
} from '../../harness/lib.mjs';

const execFileP = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const netnsRun = path.join(repo, 'tests/harness/netns-run.sh');
const skip = !inHarness && 'needs tests/harness/netns-run.sh';

const env = process.env;
const allHosts = () => [
  env.PANEL_HOST, env.SECOND_PANEL_HOST, env.PANEL_DOMAIN,
  `sub.${env.PANEL_DOMAIN}`, `deep.sub.${env.PANEL_DOMAIN}`, `other.${env.PANEL_DOMAIN}`,
];

// Every folder from the root down to `dir` can be entered by any user.
function everyoneCanEnter(dir) {
  for (let d = path.resolve(dir); ; d = path.dirname(d)) {
    if ((fs.statSync(d).mode & 0o001) === 0) return false;
    if (d === path.dirname(d)) return true;
  }
}

// A copy of `file` (mode 0755) in a fresh folder (0755) that any user can reach.
function worldReadableCopy(file) {
  const parent = [os.tmpdir(), '/tmp', '/dev/shm'].find((d) => fs.existsSync(d) && everyoneCanEnter(d));
  if (!parent) throw new Error('no temporary folder that every user can enter');
  const dir = fs.mkdtempSync(path.join(parent, 'kelvo-harness-copy-'));
  fs.chmodSync(dir, 0o755);
  const copy = path.join(dir, path.basename(file));
  fs.copyFileSync(file, copy);
  fs.chmodSync(copy, 0o755);
  return { dir, file: copy };
}

async function compile(src, pkg) {
  const out = path.join(env.HARNESS_DIR, path.basename(src, '.c'));
  const { stdout: flags } = await execFileP('pkg-config', ['--cflags', '--libs', pkg]);
  await execFileP('cc', ['-O0', '-o', out, path.join(here, src), ...flags.trim().split(/\s+/)]);
  return out;
}

describe('panel server over TLS and plain HTTP', { skip }, () => {
  beforeEach(() => control.reset());

  test('every test host is trusted by node fetch, curl (OpenSSL) and GIO (GnuTLS)', async () => {
    await control.addPage('/', '<title>root</title>');
    const gioProbe = await compile('gio-tls-probe.c', 'gio-2.0');
    for (const host of allHosts()) {
      const res = await fetch(`https://${host}/`);
      assert.equal(res.status, 200, host);
      assert.match(await res.text(), /<title>root/);
      const { stdout } = await execFileP('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code}', `https://${host}/`]);
      assert.equal(stdout, '200', `curl ${host}`);
      const gio = await execFileP(gioProbe, [host, '/']).catch((e) => assert.fail(`GIO ${host}: ${e.stderr}`));
      assert.match(gio.stdout, /^HTTP\/1\.1 200/, `GIO ${host}`);
    }
  });

  test('a host outside the certificate is rejected', async () => {
    await assert.rejects(fetch('https://127.0.0.2/'), /fetch failed/);
  });

  test('port 80 answers plain HTTP and is recorded with scheme http', async () => {
    await control.addPage('/plain', 'plain page');
    const res = await fetch(`http://${env.PANEL_HOST}/plain?x=1`);
    assert.equal(res.status, 200);
    assert.equal(await res.text(), 'plain page');
    const [req] = await control.requests();
    assert.deepEqual([req.scheme, req.path, req.query, req.host], ['http', '/plain', 'x=1', env.PANEL_HOST]);
  });

  test('the CA is served and is the one NODE_EXTRA_CA_CERTS names', async () => {
    assert.equal(await control.caPem(), fs.readFileSync(env.NODE_EXTRA_CA_CERTS, 'utf8'));
  });
});

describe('static pages', { skip }, () => {
  beforeEach(() => control.reset());

  test('added pages are served for any host and cleared by reset', async () => {
    await control.addPage('/t/page', '<p>hi</p>');
    for (const host of [env.PANEL_HOST, `deep.sub.${env.PANEL_DOMAIN}`]) {
      const res = await fetch(`https://${host}/t/page`);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
    }
    await control.reset();
    assert.equal((await fetch(`https://${env.PANEL_HOST}/t/page`)).status, 404);
  });

  test('PANEL_PAGES dirs: name lookup, content types, no escape from the root', async () => {
    const pages = fs.mkdtempSync(path.join(env.HARNESS_DIR, 'pages-'));
    // everything under /hs-self so that pages in tests/e2e/pages cannot collide
    const files = {
      'a.html': '<a>', 'dir/index.html': '<dir>', 'x/y.html': '<y>', 'app.js': 'js', 'd.json': '{}',
      's.css': 'css', 'i.png': 'png', 'b.bin': 'bin',
    };
    for (const [f, body] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(pages, 'hs-self', f)), { recursive: true });
      fs.writeFileSync(path.join(pages, 'hs-self', f), body);
    }
    fs.writeFileSync(path.join(env.HARNESS_DIR, 'secret.txt'), 'outside');
    fs.writeFileSync(`${pages}.html`, 'escaped'); // "/" must not become <root>.html
    const html = 'text/html; charset=utf-8';
    const cases = [
      ['/hs-self/a', 200, html, '<a>'],
      ['/hs-self/a.html', 200, html, '<a>'],
      ['/hs-self/dir', 200, html, '<dir>'],
      ['/hs-self/dir/', 200, html, '<dir>'],
      ['/hs-self/x/y', 200, html, '<y>'],
      ['/hs-self/app.js', 200, 'text/javascript; charset=utf-8', 'js'],
      ['/hs-self/d.json', 200, 'application/json', '{}'],
      ['/hs-self/s.css', 200, 'text/css; charset=utf-8', 'css'],
      ['/hs-self/i.png', 200, 'image/png', 'png'],
      ['/hs-self/b.bin', 200, 'application/octet-stream', 'bin'],
      ['/hs-self/missing', 404],
      ['/../secret.txt', 404],
      ['/%2e%2e/secret.txt', 404],
      ['/hs-self/%2e%2e/%2e%2e/secret.txt', 404],
      ['/%ZZ', 404],
    ];
    // A nested harness run: PANEL_PAGES is read when its server starts.
    const script = `
      const cases = ${JSON.stringify(cases)};
      const out = [await (await fetch('https://' + process.env.PANEL_HOST + '/')).text()];
      for (const [p] of cases) {
        const r = await fetch('https://' + process.env.PANEL_HOST + p);
        out.push([p, r.status, r.status === 200 ? r.headers.get('content-type') : undefined, r.status === 200 ? await r.text() : undefined]);
      }
      console.log(JSON.stringify(out));`;
    const { stdout } = await execFileP(netnsRun, ['--no-x', '--no-keyring', '--', 'node', '--input-type=module', '-e', script],
      { env: { ...env, PANEL_PAGES: `/nonexistent:${pages}` } });
    const [root, ...got] = JSON.parse(stdout);
    assert.notEqual(root, 'escaped');
    for (let i = 0; i < cases.length; i++) {
      const [p, status, type, body] = cases[i];
      assert.deepEqual(got[i].filter((v) => v !== undefined && v !== null), [p, status, type, body].filter((v) => v !== undefined), p);
    }
  });
});

describe('scripted routes and the request record', { skip }, () => {
  beforeEach(() => control.reset());

  test('a route answers with its status, headers and body; the request is recorded', async () => {
    await control.route({ method: 'POST', path: '/api/thing', status: 201, headers: { 'X-Thing': 'yes', 'content-type': 'text/plain' }, body: 'made' });
    const res = await fetch(`https://${env.SECOND_PANEL_HOST}/api/thing?a=1&b=%20`, {
      method: 'POST', headers: { 'X-Custom-Header': 'Value' }, body: 'héllo',
    });
    assert.equal(res.status, 201);
    assert.equal(res.headers.get('x-thing'), 'yes');
    assert.equal(await res.text(), 'made');
    const reqs = await control.requests();
    assert.equal(reqs.length, 1);
    const r = reqs[0];
    assert.deepEqual(
      { method: r.method, path: r.path, query: r.query, host: r.host, scheme: r.scheme, body: r.body },
      { method: 'POST', path: '/api/thing', query: 'a=1&b=%20', host: env.SECOND_PANEL_HOST, scheme: 'https', body: 'héllo' });
    assert.equal(r.headers['x-custom-header'], 'Value');
  });

  test('method and path must both match exactly; the newest route wins', async () => {
    await control.route({ method: 'GET', path: '/r', status: 200, body: 'old' });
    await control.route({ method: 'get', path: '/r', status: 202, body: 'new' });
    const base = `https://${env.PANEL_HOST}`;
    const got = await fetch(`${base}/r`);
    assert.deepEqual([got.status, await got.text()], [202, 'new']);
    assert.equal((await fetch(`${base}/r`, { method: 'PUT' })).status, 404);
    assert.equal((await fetch(`${base}/r/`)).status, 404);
    assert.equal((await fetch(`${base}/r`, { method: 'HEAD' })).status, 404);
    assert.deepEqual((await control.requests()).map((q) => q.method), ['GET', 'PUT', 'GET', 'HEAD']);
  });

  test('delay_head_ms holds the status line back', async () => {
    await control.route({ method: 'GET', path: '/slow', status: 200, body: 'late', delay_head_ms: 400 });
    const t0 = Date.now();
    const res = await fetch(`https://${env.PANEL_HOST}/slow`);
    assert.ok(Date.now() - t0 >= 380, `answered after ${Date.now() - t0} ms`);
    assert.equal(await res.text(), 'late');
  });

  test('stall_body_ms sends the head, then the body later', async () => {
    await control.route({ method: 'GET', path: '/stall', status: 200, body: 'body', stall_body_ms: 400 });
    const t0 = Date.now();
    const res = await fetch(`https://${env.PANEL_HOST}/stall`);
    assert.equal(res.status, 200);
    assert.equal(await res.text(), 'body');
    assert.ok(Date.now() - t0 >= 380);
  });

  test('stall_body_ms -1 never finishes the body; reset drops the connection', async () => {
    await control.route({ method: 'GET', path: '/forever', status: 200, headers: { 'content-length': '10' }, body: '', stall_body_ms: -1 });
    const res = await fetch(`https://${env.PANEL_HOST}/forever`);
    assert.equal(res.status, 200);
    const body = res.text();
    const raced = await Promise.race([body.then(() => 'finished', () => 'failed'), sleep(300).then(() => 'pending')]);
    assert.equal(raced, 'pending');
    await control.reset();
    await assert.rejects(body);
  });

  test('close_without_reply drops the connection', async () => {
    await control.route({ method: 'GET', path: '/drop', close_without_reply: true });
    await assert.rejects(fetch(`https://${env.PANEL_HOST}/drop`));
    assert.equal((await control.requests()).length, 1);
  });

  test('bad route specs are refused with a reason', async () => {
    const bad = [
      [{ path: '/x' }, /method/],
      [{ method: 'GET', path: 'x' }, /path/],
      [{ method: 'GET', path: '/__test/x' }, /reserved/],
      [{ method: 'GET', path: '/x', status: 'ok' }, /status/],
      [{ method: 'GET', path: '/x', headers: { a: {} } }, /header "a"/],
      [{ method: 'GET', path: '/x', stall_body_ms: -2 }, /stall_body_ms/],
      [{ method: 'GET', path: '/x', body: 3 }, /body/],
    ];
    for (const [spec, why] of bad) await assert.rejects(control.route(spec), why, JSON.stringify(spec));
    const res = await fetch(`${env.PANEL_CONTROL}/routes`, { method: 'POST', body: '{nope' });
    assert.equal(res.status, 400);
  });

  test('reset clears routes and requests', async () => {
    await control.route({ method: 'GET', path: '/gone', status: 200, body: 'x' });
    await fetch(`https://${env.PANEL_HOST}/gone`);
    await control.reset();
    assert.deepEqual(await control.requests(), []);
    assert.equal((await fetch(`https://${env.PANEL_HOST}/gone`)).status, 404);
    assert.equal((await control.requests()).length, 1);
  });
});

describe('reports', { skip }, () => {
  beforeEach(() => control.reset());
  const post = (host, body, headers = {}) =>
    fetch(`https://${host}/__test/report`, { method: 'POST', headers: { 'content-type': 'text/plain', ...headers }, body });

  test('a report round-trips through reports and wait, with CORS open', async () => {
    const res = await post(`sub.${env.PANEL_DOMAIN}`, JSON.stringify({ kind: 'hello', n: 1 }), { origin: 'https://sub.kelvo.com' });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    const expected = { host: `sub.${env.PANEL_DOMAIN}`, scheme: 'https', origin: 'https://sub.kelvo.com', body: { kind: 'hello', n: 1 } };
    assert.deepEqual(await control.reports(), [expected]);
    assert.deepEqual(await control.waitReport('"kind":"hello"', 1000), expected);
    assert.deepEqual(await control.reports(), [expected], 'wait does not consume');
  });

  test('wait long-polls for a report that arrives later', async () => {
    const waiting = control.waitReport('later', 5000);
    await sleep(100);
    await post(env.PANEL_HOST, JSON.stringify({ other: 1 }));
    await post(env.PANEL_HOST, JSON.stringify({ msg: 'later' }));
    assert.deepEqual((await waiting).body, { msg: 'later' });
  });

  test('wait times out with 504', async () => {
    const res = await fetch(`${env.PANEL_CONTROL}/wait?contains=never&timeout_ms=50`);
    assert.equal(res.status, 504);
    await assert.rejects(control.waitReport('never', 50), /no report containing "never"/);
  });

  test('OPTIONS preflight is answered', async () => {
    const res = await fetch(`${env.PANEL_CONTROL}/report`, {
      method: 'OPTIONS',
      headers: { origin: 'https://other.kelvo.com', 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    assert.match(res.headers.get('access-control-allow-methods'), /POST/);
    assert.match(res.headers.get('access-control-allow-headers'), /content-type/);
  });

  test('a report that is not JSON is refused and not recorded', async () => {
    assert.equal((await post(env.PANEL_HOST, 'not json')).status, 400);
    assert.deepEqual(await control.reports(), []);
  });

  test('reset clears reports', async () => {
    await post(env.PANEL_HOST, '{"a":1}');
    await control.reset();
    assert.deepEqual(await control.reports(), []);
  });
});

describe('session services', { skip }, () => {
  test('the Secret Service stores, finds and clears an item', async () => {
    const attrs = ['kelvo-harness-test', String(process.pid)];
    const store = startProcess('secret-tool', ['store', '--label=harness test', ...attrs], { stdin: 'pipe' });
    store.proc.stdin.end('s3cret');
    assert.equal((await store.exited).code, 0, store.stderr());
    assert.equal((await execFileP('secret-tool', ['lookup', ...attrs])).stdout, 's3cret');
    await execFileP('secret-tool', ['clear', ...attrs]);
    await assert.rejects(execFileP('secret-tool', ['lookup', ...attrs]));
  });

  test('the display answers and a window manager runs', async () => {
    const { stdout } = await execFileP('xdpyinfo');
    assert.match(stdout, /dimensions:\s+\d+x\d+ pixels/);
    const wm = await execFileP('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
    assert.match(wm.stdout, /window id/);
  });
});

describe('lib helpers', { skip }, () => {
  test('freshEnv gives private dirs and a stub dir first on PATH', () => {
    const e = freshEnv({ EXTRA: '1' });
    for (const k of ['HOME', 'XDG_RUNTIME_DIR', 'TMPDIR', 'HARNESS_STUB_DIR']) {
      assert.ok(e[k].startsWith(env.HARNESS_DIR + '/'), k);
      assert.ok(fs.statSync(e[k]).isDirectory(), k);
    }
    assert.equal(fs.statSync(e.XDG_RUNTIME_DIR).mode & 0o777, 0o700);
    assert.equal(e.PATH.split(':')[0], e.HARNESS_STUB_DIR);
    assert.equal(e.EXTRA, '1');
    assert.notEqual(freshEnv().HOME, e.HOME);
  });

  test('stubs record argv and answer as configured', async () => {
    const e = freshEnv();
    const plain = makeStub(e, 'xdg-open', { stdout: 'opened\n', exitCode: 3 });
    const scripted = makeStub(e, 'tool', { script: 'echo "got $1" >&2; exit 7' });
    const a = startProcess('sh', ['-c', 'xdg-open "https://x y" \'$HOME\' ""; echo "rc=$?"; tool one; echo "rc=$?"'], { env: e });
    assert.equal((await a.exited).code, 0);
    assert.equal(a.stdout(), 'opened\nrc=3\nrc=7\n');
    assert.equal(a.stderr(), 'got one\n');
    assert.deepEqual(plain(), [['https://x y', '$HOME', '']]);
    assert.deepEqual(scripted.calls(), [['one']]);
  });

  test('startProcess reports exit codes, signals and spawn errors; kill ends the group', async () => {
    const ok = startProcess('sh', ['-c', 'echo out; echo err >&2; exit 4']);
    assert.deepEqual(await ok.exited, { code: 4, signal: null });
    assert.deepEqual([ok.stdout(), ok.stderr()], ['out\n', 'err\n']);
    const long = startProcess('sh', ['-c', 'sleep 30 & echo $!; wait']);
    const child = Number(await waitFor(() => long.stdout().trim()));
    assert.equal((await long.kill()).signal, 'SIGTERM');
    await waitFor(() => { try { process.kill(child, 0); return false; } catch { return true; } }, { message: 'grandchild gone' });
    const missing = startProcess('/nonexistent/program');
    assert.equal((await missing.exited).error.code, 'ENOENT');
  });

  test('waitFor returns the value or times out with the last error', async () => {
    let n = 0;
    assert.equal(await waitFor(() => ++n >= 3 && n, { intervalMs: 1 }), 3);
    await assert.rejects(waitFor(() => { throw new Error('boom'); }, { timeoutMs: 30, message: 'thing' }), /waiting for thing \(last error: boom\)/);
  });

  test('window helpers find, measure, resize and read the state of a GTK window', async () => {
    const probe = await compile('probe-window.c', 'gtk+-3.0');
    const a = startProcess(probe, ['harness-probe-a', '400', '300']);
    const b = startProcess(probe, ['harness-probe-b', '500', '350', 'maximize']);
    try {
      const [wa] = await waitFor(() => findWindows({ pid: a.pid }).then((w) => w.length && w), { message: 'window a' });
      const [wb] = await waitFor(() => findWindows({ name: '^harness-probe-b$' }).then((w) => w.length && w), { message: 'window b' });
      assert.deepEqual(await findWindows({ pid: a.pid, name: 'harness-probe-b' }), []);
      assert.equal(await windowName(wa), 'harness-probe-a');
      const g = await waitFor(async () => { const x = await windowGeometry(wa); return x.width === 400 && x; });
      assert.deepEqual([g.width, g.height, g.mapped], [400, 300, true]);
      assert.equal((await windowState(wa)).maximized, false);
      await resizeWindow(wa, 640, 480);
      await waitFor(async () => { const x = await windowGeometry(wa); return x.width === 640 && x.height === 480; }, { message: 'resize' });
      const sb = await waitFor(async () => { const s = await windowState(wb); return s.maximized && s; }, { message: 'maximized' });
      assert.equal(sb.fullscreen, false);
      const gb = await windowGeometry(wb);
      assert.ok(gb.width > 1000, `maximized width ${gb.width}`);
    } finally {
      await Promise.all([a.kill(), b.kill()]);
    }
  });
});

describe('netns-run.sh', { skip }, () => {
  test('passes the command status through, keeps the outer world untouched', async () => {
    const hostsBefore = fs.readFileSync('/etc/hosts', 'utf8');
    const r = await execFileP(netnsRun, ['--no-x', '--no-keyring', '--', 'sh', '-c',
      'echo "$HARNESS_DIR"; test "$HARNESS_DIR" != "$OUTER"; test -z "$DISPLAY$DBUS_SESSION_BUS_ADDRESS"; exit 0'],
    { env: { ...env, OUTER: env.HARNESS_DIR } });
    const inner = r.stdout.trim();
    assert.equal(fs.existsSync(inner), false, 'HARNESS_DIR of a passing run is removed');
    await assert.rejects(
      execFileP(netnsRun, ['--no-x', '--no-keyring', '--', 'sh', '-c', 'echo "$HARNESS_DIR"; exit 3']),
      (e) => {
        assert.equal(e.code, 3);
        assert.match(e.stderr, /\[harness\] command exited with status 3/);
        assert.match(e.stderr, /panel server log/);
        fs.rmSync(e.stdout.trim(), { recursive: true, force: true }); // kept for a failing run
        return true;
      });
    assert.equal(fs.readFileSync('/etc/hosts', 'utf8'), hostsBefore);
  });

  test('refuses to run without root and without a command', async () => {
    // The unprivileged user may not reach a checkout in a private folder, so
    // it runs a copy of the script from a folder everyone can enter.
    const open = worldReadableCopy(netnsRun);
    try {
      await assert.rejects(execFileP('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', open.file, '--', 'true'],
        { cwd: open.dir }),
      (e) => e.code === 125 && /must run as root/.test(e.stderr));
    } finally {
      fs.rmSync(open.dir, { recursive: true, force: true });
    }
    await assert.rejects(execFileP(netnsRun, ['--no-x']), (e) => e.code === 125 && /no command given/.test(e.stderr));
    await assert.rejects(execFileP(netnsRun, ['--bogus', '--', 'true']), (e) => e.code === 125 && /unknown option/.test(e.stderr));
  });
});
