// Start-up with the sign-in hand-off: time from starting the shell to the
// panel page's load event, with a stored shared record (renewal, ticket,
// session address) side by side with the same start without one (the panel's
// own sign-in), alternating in one run against the harness's local server.
// Then the CPU time of the signed-out watcher thread between its checks.
// With --baseline, the same starts of another build of the shell (say the one
// before a change) take turns with this one's in the same run.
//
// With --ticket-delay MS the server holds the ticket's answer that long, as a
// slow network would: the hand-off then ends after the window code is up.
//
//   tests/harness/netns-run.sh -- node bench/bench_handoff.mjs [--rounds N] [--idle-seconds S] [--baseline BIN]
//     [--ticket-delay MS]
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { control, freshEnv, startProcess, inHarness } from '../tests/harness/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SHELL = process.env.KELVO_SHELL_BIN || path.resolve(here, '../build/src/main/kelvo-vireo');
const HOST = process.env.PANEL_HOST || 'app.kelvo.com';
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROUNDS = arg('--rounds', 15);
const BASELINE = process.argv.includes('--baseline') ? process.argv[process.argv.indexOf('--baseline') + 1] : null;
const IDLE_SECONDS = arg('--idle-seconds', 30);
const TICKET_DELAY = arg('--ticket-delay', 0);
const ATTRS = ['service', 'org.kelvo.desktop.signin', 'username', 'shared', 'target', 'default'];

if (!inHarness) {
  console.error('run inside tests/harness/netns-run.sh');
  process.exit(2);
}

// The page reports its load event with the wall clock and its own query.
const PAGE = `<!doctype html><title>bench</title><script>
addEventListener('load', () => fetch('/__test/report', { method: 'POST',
  body: JSON.stringify({ bench: location.search, loadedAt: Date.now(), cookie: document.cookie }) }));
</script>`;

function storeRecord() {
  const text = JSON.stringify({ v: 1, user_id: 'bench-user', refresh_token: 'bench-refresh-0123456789', updated_at: 1 });
  const r = spawnSync('secret-tool', ['store', '--label=bench', ...ATTRS], { input: text });
  if (r.status !== 0) throw new Error(`secret-tool store: ${r.stderr}`);
}
const clearRecord = () => spawnSync('secret-tool', ['clear', ...ATTRS]);

async function setup() {
  await control.reset();
  await control.addPage('/bench/vireo', PAGE);
  const post = (p, body, extra = {}) =>
    control.route({ method: 'POST', path: p, status: 200, body: JSON.stringify(body), ...extra });
  await post('/api/auth/refresh', { token: 'bench-access', refreshToken: 'bench-refresh-0123456789' });
  await post('/api/sso/ticket', { ticket: 'bench-ticket-0123456789' }, { delay_head_ms: TICKET_DELAY });
}

// One start: from spawning the shell to the page's load event (waited for on
// the server's report, not polled), then the shell is ended.
async function start(shellBin, run, withRecord) {
  const marker = `?run=${run}`;
  if (withRecord) storeRecord();
  else clearRecord();
  await control.route({
    method: 'GET', path: '/api/sso/session', status: 302,
    headers: { location: `/bench/vireo${marker}`, 'set-cookie': 'kv_session=bench; Path=/; Secure' }, body: '',
  });
  const seen = (await control.requests()).length;
  const env = freshEnv({ LANG: 'en_US.UTF-8' });
  const t0 = Date.now();
  const shell = startProcess(shellBin, [`https://${HOST}/bench/vireo${marker}`], { env });
  let loggedAt = null;  // when the hand-off's one line arrives
  shell.proc.stderr.on('data', (d) => {
    if (loggedAt === null && String(d).includes('[kelvo-signin] start:')) loggedAt = Date.now();
  });
  const report = await control.waitReport(`"bench":"${marker}"`, 30000);
  const body = typeof report.body === 'string' ? JSON.parse(report.body) : report.body;
  await shell.kill();
  const line = shell.stderr().split('\n').find((l) => l.startsWith('[kelvo-signin] start:')) || '';
  const handedOff = line.includes('ticket hand-off');
  if (handedOff !== withRecord || (withRecord && !body.cookie.includes('kv_session'))) {
    throw new Error(`run ${run}: unexpected start: ${line}`);
  }
  // Where the time went, from the server's arrival times: the window's first
  // request (the session address with a record, the panel page without), the
  // redirect from the session address to the panel page, and the panel page
  // to its load event.
  const requests = (await control.requests()).slice(seen);
  const arrival = (p) => requests.find((r) => r.path === p)?.at;
  const page = arrival('/bench/vireo');
  const first = withRecord ? arrival('/api/sso/session') : page;
  return {
    load: body.loadedAt - t0, handoff: loggedAt - t0,
    first: first - t0, redirect: page - first, pageToLoad: body.loadedAt - page,
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// CPU ticks (user + system) of the process's thread called `name`.
function threadTicks(pid, name) {
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    if (fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim() !== name) continue;
    const fields = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(fields[11]) + Number(fields[12]);
  }
  return null;
}
const processTicks = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
};

async function watcherCost() {
  clearRecord();
  await control.route({ method: 'GET', path: '/api/sso/session', status: 404, body: '' });
  const env = freshEnv({ LANG: 'en_US.UTF-8' });
  const shell = startProcess(SHELL, [`https://${HOST}/bench/vireo?idle`], { env });
  await control.waitReport('"bench":"?idle"', 30000);
  const before = { watcher: threadTicks(shell.pid, 'kelvo-watcher'), all: processTicks(shell.pid), at: Date.now() };
  await new Promise((r) => setTimeout(r, IDLE_SECONDS * 1000));  // the span measured, not a wait for an event
  const after = { watcher: threadTicks(shell.pid, 'kelvo-watcher'), all: processTicks(shell.pid), at: Date.now() };
  await shell.kill();
  return {
    seconds: (after.at - before.at) / 1000,
    checks: Math.floor((after.at - before.at) / 1500),
    watcherTicks: after.watcher - before.watcher,
    processTicks: after.all - before.all,
  };
}

await setup();
const shells = [{ name: 'this build', bin: SHELL }];
if (BASELINE) shells.push({ name: 'baseline', bin: BASELINE });
for (const sh of shells) Object.assign(sh, { withRecord: [], without: [] });
const loadBefore = os.loadavg();
for (let i = 0; i < ROUNDS; i++) {
  // Alternating order, so that drift in the machine's load touches all alike.
  const order = i % 2 === 0 ? shells : [...shells].reverse();
  for (const sh of order) {
    for (const rec of i % 2 === 0 ? [true, false] : [false, true]) {
      (rec ? sh.withRecord : sh.without).push(await start(sh.bin, `${i}-${shells.indexOf(sh)}-${rec}`, rec));
    }
  }
}
clearRecord();
const idle = await watcherCost();

const fmt = (xs) => `median ${median(xs).toFixed(0)} ms, min ${Math.min(...xs)} ms, max ${Math.max(...xs)} ms`;
const pick = (rows, k) => rows.map((r) => r[k]);
const loads = (l) => l.map((x) => x.toFixed(1)).join(' ');
console.log(`machine: ${os.cpus().length} cores, load ${loads(loadBefore)} before, ${loads(os.loadavg())} after`);
console.log(`rounds: ${ROUNDS} starts of each kind, alternating; the ticket answered after ${TICKET_DELAY} ms`);
for (const { name, bin, withRecord, without } of shells) {
  console.log(`${name} (${bin}):`);
  console.log(`  start to panel load, no stored record (own sign-in): ${fmt(pick(without, 'load'))}`);
  console.log(`  start to panel load, stored record (hand-off):       ${fmt(pick(withRecord, 'load'))}`);
  console.log(`  hand-off cost (median difference):                   ` +
    `${(median(pick(withRecord, 'load')) - median(pick(without, 'load'))).toFixed(0)} ms`);
  console.log(`  start to the hand-off's log line, no record:         ${fmt(pick(without, 'handoff'))}`);
  console.log(`  start to the hand-off's log line, stored record:     ${fmt(pick(withRecord, 'handoff'))}`);
  const med = (rows, k) => median(pick(rows, k)).toFixed(0);
  console.log(`  server arrivals, medians, no record / record: first request ${med(without, 'first')} / ` +
    `${med(withRecord, 'first')} ms, redirect to the panel page - / ${med(withRecord, 'redirect')} ms, ` +
    `panel page to load ${med(without, 'pageToLoad')} / ${med(withRecord, 'pageToLoad')} ms`);
}
console.log(`watcher thread over ${idle.seconds.toFixed(1)} s (${idle.checks} checks): ${idle.watcherTicks} ticks ` +
  `of 10 ms CPU; whole process: ${idle.processTicks} ticks`);
