// The catalogue flow end to end: a catalogue page under /app/tervik-desktop
// driving the bridge's install relay in the real shell, with installers served
// by the harness's panel server.
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { control } from '../../harness/lib.mjs';
import { PANEL_HOST, REPORT_URL } from '../shell/shell-lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageTemplate = fs.readFileSync(path.join(here, 'pages', 'catalogue.html'), 'utf8');

export const ORIGIN = `https://${PANEL_HOST}`;
let counter = 0;

/**
 * Serves a catalogue page at /app/tervik-desktop/e2e-<pid>-<n> whose script
 * runs `body` (an async function body with the helpers of pages/catalogue.html
 * in scope) and reports `out`. Returns { url, marker }. The process id keeps
 * the pages of test files run side by side apart.
 */
export async function cataloguePage(body) {
  const marker = `cat${process.pid}-${++counter}`;
  const pagePath = `/app/tervik-desktop/e2e-${process.pid}-${counter}`;
  const html = pageTemplate
    .replace('/*MARKER*/', JSON.stringify(marker))
    .replace('/*REPORT_URL*/', JSON.stringify(REPORT_URL))
    .replace('/*BODY*/', () => body);
  await control.addPage(pagePath, html);
  return { url: `${ORIGIN}${pagePath}`, marker };
}

/** Serves `bytes` at `urlPath` on the panel host (extra route fields allowed). */
export async function serveFile(urlPath, bytes, extra = {}) {
  await control.route({
    method: 'GET', path: urlPath, status: 200,
    headers: { 'content-type': 'application/octet-stream', 'cache-control': 'no-store' },
    body_base64: Buffer.from(bytes).toString('base64'), ...extra,
  });
  return `${ORIGIN}${urlPath}`;
}

/**
 * A real program as an AppImage stand-in: a small ELF that writes "ran" to
 * the file named by KELVO_TEST_MARKER, then stays alive for `seconds`; padded
 * with `padding` random bytes (the loader ignores them) so that the download
 * takes several chunks.
 */
export function makeProgram(dir, { seconds = 0, padding = 0 } = {}) {
  const src = path.join(dir, 'prog.c');
  const bin = path.join(dir, 'prog');
  fs.writeFileSync(src, `#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(void) {
  const char* m = getenv("KELVO_TEST_MARKER");
  if (m) { FILE* f = fopen(m, "w"); if (f) { fputs("ran", f); fclose(f); } }
  if (${seconds} > 0) sleep(${seconds});
  return 0;
}
`);
  execFileSync('cc', ['-O1', '-o', bin, src]);
  return Buffer.concat([fs.readFileSync(bin), crypto.randomBytes(padding)]);
}

/** Every file below `dir` with its bytes' hash, for "nothing changed" checks. */
export function snapshot(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out[path.relative(dir, p)] = crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');
    }
  };
  walk(dir);
  return out;
}
