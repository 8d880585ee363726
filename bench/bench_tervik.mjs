// Runs bench_tervik: a 64 MiB catalogue download through the bridge's install
// relay beside the bare page channel carrying the same bytes, with the memory
// of the shell and its web processes sampled during relay-only downloads.
//
//   node bench/bench_tervik.mjs [--rounds N] [--alone N] [--mib N]
//
// --rounds: interleaved rounds of every case (5); --alone: relay-only
// downloads while memory is sampled (3); --mib: size of the download (64).
// BENCH_TMP: where the download folders go (the harness's own folder).
//
// Outside the test harness it prepares the page and the file and runs itself
// inside tests/harness/netns-run.sh (root needed), whose panel server serves
// them over HTTPS.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && Number(args[i + 1]) > 0 ? Number(args[i + 1]) : fallback;
};
const rounds = option('--rounds', 5);
const mib = option('--mib', 64);
const alone = option('--alone', 3);
const binary = process.env.BENCH_TERVIK_BIN || path.join(root, 'build/bench/bench_tervik');

if (!process.env.HARNESS_DIR) {
  const pages = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvo-bench-tervik-'));
  fs.mkdirSync(path.join(pages, 'app/tervik-desktop'), { recursive: true });
  fs.copyFileSync(path.join(here, 'tervik-bench.html'), path.join(pages, 'app/tervik-desktop/bench.html'));
  fs.mkdirSync(path.join(pages, 'bench-dl'));
  fs.writeFileSync(path.join(pages, 'bench-dl/Kelvo-Bench.AppImage'), crypto.randomBytes(mib << 20));
  const r = spawnSync(path.join(root, 'tests/harness/netns-run.sh'), ['--no-keyring', '--', process.execPath,
    fileURLToPath(import.meta.url), ...args], { stdio: 'inherit', env: { ...process.env, PANEL_PAGES: pages } });
  fs.rmSync(pages, { recursive: true, force: true });
  process.exit(r.status ?? 1);
}

// RSS in KiB of a process and every process below it, by name.
function treeRss(pid) {
  const procs = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      const rss = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${d}/status`, 'utf8'))?.[1] ?? 0);
      procs.push({ pid: Number(d), ppid, name, rss });
    } catch { /* gone */ }
  }
  const inTree = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of procs) if (!inTree.has(p.pid) && inTree.has(p.ppid)) { inTree.add(p.pid); grew = true; }
  }
  const out = {};
  for (const p of procs) if (inTree.has(p.pid)) out[p.name] = (out[p.name] ?? 0) + p.rss;
  return out;
}

const env = { ...process.env };
const home = fs.mkdtempSync(path.join(process.env.HARNESS_DIR, 'home-'));
Object.assign(env, { HOME: home, TMPDIR: fs.mkdtempSync(path.join(process.env.BENCH_TMP || process.env.HARNESS_DIR, 'tmp-')) });
const host = process.env.PANEL_HOST || 'app.kelvo.com';
const url = `https://${host}/app/tervik-desktop/bench?rounds=${rounds}&alone=${alone}&file=/bench-dl/Kelvo-Bench.AppImage`;
const child = spawn(binary, [url], { env, stdio: ['ignore', 'pipe', 'inherit'] });
let out = '';
child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
const samples = [];
const timer = setInterval(() => samples.push({ t: Date.now(), rss: treeRss(child.pid) }), 20);
const code = await new Promise((resolve) => child.on('close', resolve));
clearInterval(timer);
const line = out.trim().split('\n').at(-1);
const r = JSON.parse(line || '{}');
if (code !== 0 || r.error) {
  console.error(`bench_tervik failed (${code}): ${r.error ?? out}`);
  process.exit(1);
}

const MiB = 1 << 20;
const rate = (ms) => r.bytes / MiB / (ms / 1000);
const base = r.bare_ready;
console.log(`${(r.bytes / MiB).toFixed(0)} MiB in 2 MiB base64 chunks; medians of ${r.rounds} interleaved rounds; page base64: ${r.nativeBase64 ? 'the engine\'s Uint8Array.prototype.toBase64' : 'slices + btoa'}\n`);
console.log(`${'path'.padEnd(58)} ${'ms'.padStart(8)} ${'MiB/s'.padStart(8)} ${'vs bare'.padStart(8)}`);
const rows = [
  ['bare channel (script message with reply), base64 ready', r.bare_ready],
  ['bare channel, base64 made per chunk in the page', r.bare_encoding],
  ['layer channel (__RT__.invoke, no-op command), base64 ready', r.rt_ready],
  ['layer channel, the chunk command staging the file', r.rt_chunks_ready],
  ['relay: fetch, chunks, staged file (to "verifying")', r.relay_download],
  ['relay, through installation (to "installed")', r.relay_total],
  ['  the same loop reading on during each chunk call', r.readahead],
  ['  its parts alone: fetch and read the body', r.fetch_only],
  ['  its parts alone: base64 in the page', r.encode_only],
  ['  fetch, pausing 17 ms every 2 MiB', r.fetch_pausing],
  ['  fetch: one read, 400 ms without a read, the rest', r.fetch_waiting],
  ['  fetch beside the chunk command loop, not waiting', r.apart],
];
for (const [name, ms] of rows) {
  console.log(`${name.padEnd(58)} ${ms.toFixed(0).padStart(8)} ${rate(ms).toFixed(0).padStart(8)} ${(base / ms).toFixed(2).padStart(7)}x`);
}
console.log(`time in the chunk command itself (decode, append): ${r.native_chunk_ms.toFixed(2)} ms a chunk`);
console.log(`relay download vs the bare channel with the encoding it must do: ${(r.bare_encoding / r.relay_download).toFixed(2)}x`);

// Memory during the relay-only downloads: growth of each process over its
// level just before them.
const before = samples.filter((s) => s.t < r.phase1.start).at(-1)?.rss ?? samples[0].rss;
const during = samples.filter((s) => s.t >= r.phase1.start && s.t <= r.phase1.end);
console.log(`\nmemory during ${r.alone.length} relay-only downloads (RSS, MiB; ${during.length} samples):`);
for (const name of Object.keys(before)) {
  const peak = Math.max(...during.map((s) => s.rss[name] ?? 0));
  const last = during.at(-1)?.rss[name] ?? 0;
  console.log(`  ${name.padEnd(20)} before ${(before[name] / 1024).toFixed(0).padStart(5)}  peak ${(peak / 1024).toFixed(0).padStart(5)}  (+${((peak - before[name]) / 1024).toFixed(0)})  after ${(last / 1024).toFixed(0).padStart(5)}`);
}
console.log(`relay-only download times (ms): ${r.alone.map((x) => x.toFixed(0)).join(', ')}`);

// The same for each case of the first interleaved round: does the relay grow
// memory more than the bare channel carrying the same chunks?
console.log('\npeak RSS growth (MiB) while each case ran in the first interleaved round:');
console.log(`  ${'case'.padEnd(16)} ${Object.keys(before).map((n) => n.padStart(16)).join(' ')}`);
for (const [name, [start, end]] of Object.entries(r.spans)) {
  const base = samples.filter((s) => s.t < start).at(-1)?.rss ?? {};
  const inside = samples.filter((s) => s.t >= start && s.t <= end);
  const cells = Object.keys(before).map((n) => {
    const peak = Math.max(...inside.map((s) => s.rss[n] ?? 0));
    return `+${((peak - (base[n] ?? 0)) / 1024).toFixed(0)}`.padStart(16);
  });
  console.log(`  ${name.padEnd(16)} ${cells.join(' ')}`);
}
