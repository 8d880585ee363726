// Long use of one shell process: page commands in one window, then extra
// windows opened and closed one after another, with resident memory, open
// file descriptors and threads of the whole process tree sampled at every
// step. After the warm-up steps the figures should stay flat; the table shows
// each sample and the slope (least squares over the samples after warm-up)
// per 10,000 calls and per 100 windows, and the last sample over the first
// one after warm-up. The baseline, run after the shell in the same run, is
// the bare WebKitGTK program (bench_bare_webview --windows) opening and
// closing as many windows on the same page.
//
//   tests/harness/netns-run.sh -- node bench/soak.mjs [--calls 100000] [--windows 1000] [--warmup 2]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { control, freshEnv, startProcess, sleep } from '../tests/harness/lib.mjs';
import { option, sampleTree } from './proc-tree.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.BUILD_DIR || path.resolve(here, '../build');
const shellBin = process.env.KELVO_SHELL_BIN || path.join(build, 'src/main/kelvo-vireo');
const bareBin = path.join(build, 'bench/bench_bare_webview');
const calls = option('calls', 100000);
const windows = option('windows', 1000);
const warmup = option('warmup', 2);
const callStep = 10000;
const windowStep = 100;
const host = process.env.PANEL_HOST || 'app.kelvo.com';

// The main page: `calls` commands (answered, refused by the command itself,
// and a window operation, in turn), then `windows` extra windows, each closing
// itself once loaded. At each step it reports and waits for the driver's go.
const mainPage = `<!doctype html><html><body><script>
const api = window.__RT__;
const report = (o) => fetch('/__test/report', { method: 'POST', body: JSON.stringify({ soak: 1, ...o }) });
const go = async (name) => { for (;;) { const r = await fetch('/soak/go-' + name); if (r.ok) return; await new Promise((f) => setTimeout(f, 50)); } };
const labels = async () => await api.invoke('core:webview|labels');
(async () => {
  let failed = 0;
  for (let i = 1; i <= ${calls}; i++) {
    const k = i % 3;
    if (k === 0) await api.invoke('kelvo_app_ready').catch(() => failed++);
    else if (k === 1) await api.invoke('kelvo_window_ctl', { op: 'front' }).catch(() => failed++);
    else await api.invoke('kelvo_window_ctl', { op: 'soak' }).then(() => failed++, () => {});
    if (i % ${callStep} === 0) { await report({ step: 'calls-' + i, failed }); await go('calls-' + i); }
  }
  for (let w = 1; w <= ${windows}; w++) {
    const label = 'private-soak-' + w;
    await api.invoke('kelvo_open_window', { url: location.origin + '/soak/extra?w=' + w, label, width: 640, height: 480 });
    for (let t = 0; (await labels()).includes(label); t++) {
      if (t > 1000) { failed++; break; }
      await new Promise((f) => setTimeout(f, 10));
    }
    if (w % ${windowStep} === 0) { await report({ step: 'windows-' + w, failed }); await go('windows-' + w); }
  }
})();
</script></body></html>`;
const extraPage = `<!doctype html><html><body><script>
addEventListener('load', () => window.__RT__ && window.__RT__.invoke('kelvo_window_ctl', { op: 'close' }));
</script></body></html>`;

await control.reset();
await control.addPage('/app/vireo', mainPage);
await control.addPage('/soak/extra', extraPage);

const env = freshEnv({ LANG: 'en_US.UTF-8' });
const shell = startProcess(shellBin, [], { env });
const samples = [];
const steps = [];
for (let i = callStep; i <= calls; i += callStep) steps.push({ name: `calls-${i}`, kind: 'calls', n: i });
for (let w = windowStep; w <= windows; w += windowStep) steps.push({ name: `windows-${w}`, kind: 'windows', n: w });
const started = performance.now();
try {
  for (const step of steps) {
    const r = await control.waitReport(`"step":"${step.name}"`, 600000);
    const body = typeof r.body === 'string' ? JSON.parse(r.body) : r.body;
    await sleep(500);  // let the ended windows' processes go
    const s = sampleTree(shell.pid);
    samples.push({ ...step, ...s, failed: body.failed, seconds: (performance.now() - started) / 1000 });
    await control.addPage(`/soak/go-${step.name}`, 'go', 'text/plain');
  }
} finally {
  await shell.kill();
}

// The baseline: the same windows from the bare program.
const bareEnv = freshEnv({ LANG: 'en_US.UTF-8', WEBKIT_DISABLE_DMABUF_RENDERER: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
const bare = startProcess(bareBin, ['--windows', String(windows), `https://${host}/soak/extra?bare=1`], { env: bareEnv });
const bareStarted = performance.now();
try {
  for (const step of steps.filter((st) => st.kind === 'windows')) {
    for (let t = 0; !bare.stdout().includes(`${step.name}\n`); t++) {
      if (t > 12000) throw new Error(`the bare program did not reach ${step.name}: ${bare.stderr()}`);
      await sleep(50);
    }
    await sleep(400);  // within its one-second rest
    const s = sampleTree(bare.pid);
    samples.push({ ...step, kind: 'bare-windows', name: `bare-${step.name}`, ...s, failed: 0,
                   seconds: (performance.now() - bareStarted) / 1000 });
  }
} finally {
  await bare.kill();
}

const fmt = (v, d = 1) => v.toFixed(d).padStart(9);
console.log(`${'step'.padEnd(16)} ${'seconds'.padStart(9)} ${'procs'.padStart(9)} ${'RSS MiB'.padStart(9)} ${'PSS MiB'.padStart(9)} ${'fds'.padStart(9)} ${'threads'.padStart(9)} ${'failed'.padStart(9)}`);
for (const s of samples) {
  const each = Object.entries(s.byName).map(([n, v]) => `${n} ${v.toFixed(1)}`).join(', ');
  const fdsEach = Object.entries(s.fdsByName).map(([n, v]) => `${n} ${v}`).join(', ');
  console.log(`${s.name.padEnd(16)} ${fmt(s.seconds)} ${fmt(s.processes, 0)} ${fmt(s.rssMiB)} ${fmt(s.pssMiB)} ${fmt(s.fds, 0)} ${fmt(s.threads, 0)} ${fmt(s.failed, 0)}   RSS MiB of ${each}; fds of ${fdsEach}`);
}

// Least-squares slope of `key` over the samples of `kind` after the warm-up.
function slope(kind, key) {
  const pts = samples.filter((s) => s.kind === kind).slice(warmup);
  if (pts.length < 2) return { slope: NaN, ratio: NaN };
  const mx = pts.reduce((a, p) => a + p.n, 0) / pts.length;
  const my = pts.reduce((a, p) => a + p[key], 0) / pts.length;
  let num = 0;
  let den = 0;
  for (const p of pts) { num += (p.n - mx) * (p[key] - my); den += (p.n - mx) ** 2; }
  return { slope: num / den, ratio: pts.at(-1)[key] / pts[0][key] };
}
console.log(`\nafter ${warmup} warm-up steps of each phase (ratio: last sample / first sample after warm-up):`);
for (const [kind, per, unit] of [['calls', callStep, '10,000 calls'], ['windows', windowStep, '100 windows'],
                                 ['bare-windows', windowStep, '100 windows of the bare program (baseline)']]) {
  const parts = [['rssMiB', 'RSS', 'MiB', 2], ['rootRssMiB', 'RSS of the UI process', 'MiB', 2], ['fds', 'fds', '', 2],
                 ['threads', 'threads', '', 2]].map(([key, label, u, d]) => {
    const { slope: k, ratio } = slope(kind, key);
    return `${label} ${(k * per).toFixed(d)}${u ? ' ' + u : ''} (${ratio.toFixed(3)}x)`;
  });
  console.log(`  per ${unit}: ${parts.join(', ')}`);
}
if (samples.some((s) => s.failed > 0)) console.log('some page calls failed: see the failed column');
