// Exec to the panel page's load event, and the proportional set size of the
// process tree on that page, for the shell and for a bare WebKitGTK program
// (bench_bare_webview) with the same two WebKit switches, in turn in one run.
//
//   tests/harness/netns-run.sh -- node bench/startup.mjs [--runs 15] [--settle-ms 3000]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { control, freshEnv, startProcess, sleep } from '../tests/harness/lib.mjs';
import { median, option, sampleTree } from './proc-tree.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = process.env.BUILD_DIR || path.resolve(here, '../build');
const cases = [
  { name: 'bare WebKitGTK (baseline)', bin: path.join(build, 'bench/bench_bare_webview') },
  { name: 'kelvo-vireo', bin: process.env.KELVO_SHELL_BIN || path.join(build, 'src/main/kelvo-vireo') },
];
const runs = option('runs', 15);
const settleMs = option('settle-ms', 3000);
const host = process.env.PANEL_HOST || 'app.kelvo.com';

const page = `<!doctype html><html><head><title>Sonavera</title></head><body><p>panel</p><script>
addEventListener('load', () => fetch('/__test/report', { method: 'POST',
  body: JSON.stringify({ bench: 'load', href: location.href }) }));
</script></body></html>`;

await control.reset();
await control.addPage('/app/vireo', page);

const times = cases.map(() => []);
const pss = cases.map(() => []);
const parts = cases.map(() => ({}));  // program name -> PSS samples
for (let r = 0; r <= runs; r++) {
  // Run 0 warms the page cache and is not counted; the order turns each run.
  const order = r % 2 ? [1, 0] : [0, 1];
  for (const c of order) {
    const tag = `${c}-${r}`;
    const url = `https://${host}/app/vireo?standalone=1&sv=1.0.0.11&run=${tag}`;
    const env = freshEnv({ LANG: 'en_US.UTF-8', WEBKIT_DISABLE_DMABUF_RENDERER: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
    const start = performance.now();
    const p = startProcess(cases[c].bin, [url], { env });
    await control.waitReport(`run=${tag}"`, 60000);
    const ms = performance.now() - start;
    await sleep(settleMs);
    const sample = sampleTree(p.pid);
    await p.kill();
    if (r > 0) {
      times[c].push(ms);
      pss[c].push(sample.pssMiB);
      for (const [name, v] of Object.entries(sample.pssByName)) (parts[c][name] ||= []).push(v);
    }
  }
}

const pad = (s, n) => String(s).padEnd(n);
console.log(`${pad('program', 28)} ${pad('exec to load (ms)', 18)} ${pad('tree PSS (MiB)', 15)}`);
cases.forEach((c, i) => {
  const each = Object.entries(parts[i]).map(([n, v]) => `${n} ${median(v).toFixed(1)}`).join(', ');
  console.log(`${pad(c.name, 28)} ${pad(median(times[i]).toFixed(1), 18)} ${pad(median(pss[i]).toFixed(1), 15)} PSS MiB of ${each}`);
});
console.log(`ratio (kelvo-vireo / bare), medians of ${runs} runs each: load ${(median(times[1]) / median(times[0])).toFixed(3)}x, ` +
  `PSS ${(median(pss[1]) / median(pss[0])).toFixed(3)}x  (goal: both <= 1.05x)`);
