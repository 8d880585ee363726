// Test support for the bridge script: builds the script text exactly as the
// build does (bridge/cmake/join_bridge.cmake), and runs it in a vm context
// whose global object is a small fake browser window.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const bridgeDir = join(dirname(fileURLToPath(import.meta.url)), "..");

// The globals under which the webview layer offers its page API object and
// its internal page object (both with invoke(cmd, args) -> Promise).
export const PAGE_API = "__RT__";
export const PAGE_INTERNALS = "__RT_INTERNALS__";
export const DEFAULT_DOMAIN = "kelvo.com";

const cache = new Map();

// The joined script for a panel domain, plus the generated C++ source. Set
// KELVO_BRIDGE_SCRIPT_JS to test an already built script instead (it must
// have been built for DEFAULT_DOMAIN or KELVO_PANEL_DOMAIN).
export function buildBridge(domain = process.env.KELVO_PANEL_DOMAIN || DEFAULT_DOMAIN) {
  if (cache.has(domain)) return cache.get(domain);
  const dir = mkdtempSync(join(tmpdir(), "kelvo-bridge-"));
  try {
    const js = join(dir, "bridge_script.js");
    const cpp = join(dir, "bridge_script.cpp");
    execFileSync("cmake", [
      `-DSOURCE_DIR=${join(bridgeDir, "src")}`,
      `-DPANEL_DOMAIN=${domain}`,
      `-DOUTPUT_JS=${js}`,
      `-DOUTPUT_CPP=${cpp}`,
      "-P", join(bridgeDir, "cmake", "join_bridge.cmake"),
    ], { stdio: ["ignore", "pipe", "pipe"] });
    const built = { js: readFileSync(js, "utf8"), cpp: readFileSync(cpp, "utf8") };
    cache.set(domain, built);
    return built;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function bridgeText(domain) {
  if (domain === undefined && process.env.KELVO_BRIDGE_SCRIPT_JS) {
    return readFileSync(process.env.KELVO_BRIDGE_SCRIPT_JS, "utf8");
  }
  return buildBridge(domain).js;
}

// A plain copy made in this realm, so that assert's deep comparisons do not
// trip over the vm context's own Object prototype.
const plain = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// A fake page API object. `answers` maps a command name to a function of the
// arguments that returns the answer (a promise or anything else); commands
// without an entry resolve with null. Every call is recorded in `calls`.
export function makePageApi(answers = {}) {
  const api = {
    calls: [],
    invoke(cmd, args) {
      api.calls.push({ cmd, args: plain(args) });
      const answer = answers[cmd];
      return answer ? answer(args) : Promise.resolve(null);
    },
    commands() {
      return api.calls.map((c) => c.cmd);
    },
  };
  return api;
}

// A fake top-level window at `href`, with `origin` as its own origin (the
// origin of `href` unless given, e.g. "null" for an opaque one), and the
// given page API object and internal page object (absent when not given).
export function makeWindow({ href = "https://app.kelvo.com/app/vireo", origin, pageApi, internals } = {}) {
  const url = new URL(href);
  const listeners = [];
  const win = {
    location: { href: url.href, origin: url.origin, protocol: url.protocol, host: url.host,
                hostname: url.hostname, pathname: url.pathname, search: url.search },
    origin: origin ?? url.origin,
    URL,
    console,
    setTimeout,
    clearTimeout,
    // Messages posted to this window: { data, targetOrigin }.
    posted: [],
    addEventListener(type, fn) {
      if (type === "message") listeners.push(fn);
    },
    removeEventListener(type, fn) {
      const i = listeners.indexOf(fn);
      if (type === "message" && i >= 0) listeners.splice(i, 1);
    },
    postMessage(data, targetOrigin) {
      win.posted.push({ data: plain(data), targetOrigin });
      setTimeout(() => win.dispatch({ data, origin: win.origin, source: win }), 0);
    },
    // Delivers a message event to the window's listeners, as a sender would.
    dispatch({ data, origin: from = win.origin, source = null }) {
      for (const fn of [...listeners]) fn({ type: "message", data, origin: from, source });
    },
    listenerCount() {
      return listeners.length;
    },
  };
  win.window = win;
  win.self = win;
  win.top = win;
  win.parent = win;
  if (pageApi) win[PAGE_API] = pageApi;
  if (internals) win[PAGE_INTERNALS] = internals;
  vm.createContext(win);
  return win;
}

// Runs the bridge script in the window's context.
export function runBridge(win, text = bridgeText()) {
  vm.runInContext(text, win, { filename: "bridge_script.js" });
  return win;
}

// A frame (or other window) that messages can be answered to.
export function makeSource() {
  const src = {
    posted: [],
    postMessage(data, targetOrigin) {
      src.posted.push({ data: plain(data), targetOrigin });
    },
  };
  return src;
}

// Lets pending promise callbacks and zero-delay timers run.
export function settle() {
  return new Promise((resolve) => setTimeout(resolve, 5));
}
