// Samples a process and all its descendants from /proc: resident and
// proportional set size, open file descriptors, threads.
import fs from 'node:fs';

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

/** The pids of `root` and every process below it. */
export function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const ppid = parentOf(name);
    if (ppid === null) continue;
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const out = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    out.push(pid);
    todo.push(...(children.get(pid) || []));
  }
  return out;
}

function kib(text, key) {
  const m = text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : 0;
}

/** Sums over the tree of `root`: {processes, rssMiB, pssMiB, fds, threads},
 *  `rootRssMiB` (the resident MiB of `root` alone),
 *  and `byName` / `pssByName` / `fdsByName`: the resident MiB, proportional
 *  MiB and descriptors of each program name (/proc/<pid>/comm). */
export function sampleTree(root) {
  const s = { processes: 0, rssMiB: 0, pssMiB: 0, fds: 0, threads: 0, byName: {}, pssByName: {}, fdsByName: {}, rootRssMiB: 0 };
  for (const pid of processTree(root)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      s.byName[comm] = (s.byName[comm] || 0) + kib(rollup, 'Rss') / 1024;
      s.pssByName[comm] = (s.pssByName[comm] || 0) + kib(rollup, 'Pss') / 1024;
      s.rssMiB += kib(rollup, 'Rss') / 1024;
      if (pid === root) s.rootRssMiB = kib(rollup, 'Rss') / 1024;
      s.pssMiB += kib(rollup, 'Pss') / 1024;
      s.threads += Number((status.match(/^Threads:\s+(\d+)/m) || [0, 0])[1]);
      const fds = fs.readdirSync(`/proc/${pid}/fd`).length;
      s.fds += fds;
      s.fdsByName[comm] = (s.fdsByName[comm] || 0) + fds;
      s.processes += 1;
    } catch {
      // ended while being read
    }
  }
  return s;
}

export const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  const n = v.length;
  return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
};

/** The value of `--name N` on the command line, or `fallback`. */
export function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}
