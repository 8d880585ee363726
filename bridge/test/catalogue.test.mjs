// Catalogue install relay of the bridge script, run against a fake window
// with a fake fetch whose body arrives in pieces.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import vm from "node:vm";

import { PAGE_INTERNALS, makePageApi, makeSource, makeWindow, runBridge, settle } from "../testlib/bridge-vm.mjs";

const PAGE = "https://app.kelvo.com/app/tervik-desktop/store";
const MiB = 1 << 20;

// A fetch answering `routes[url]` = { status, headers, pieces (byte counts or
// Uint8Arrays) }; unknown addresses get 404. Every call is recorded. Aborting
// the request's signal rejects the pending read as a browser does.
function makeFetch(routes = {}) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    calls.push({ url, credentials: init.credentials, hasSignal: !!init.signal });
    if (init.signal?.aborted) throw new Error("The operation was aborted.");
    const route = routes[url] ?? { status: 404, pieces: [] };
    const pieces = (route.pieces ?? []).map((p) => (typeof p === "number" ? new Uint8Array(p).fill(0x41) : p));
    const headers = new Map(Object.entries(route.headers ?? {}).map(([k, v]) => [k.toLowerCase(), String(v)]));
    let i = 0;
    const body = route.noBody ? null : {
      getReader: () => ({
        read: () => new Promise((resolve, reject) => {
          const onAbort = () => reject(new Error("The operation was aborted."));
          if (init.signal?.aborted) return onAbort();
          init.signal?.addEventListener("abort", onAbort, { once: true });
          const deliver = () => {
            init.signal?.removeEventListener("abort", onAbort);
            if (i < pieces.length) resolve({ done: false, value: pieces[i++] });
            else resolve({ done: true, value: undefined });
          };
          if (route.pauseAt !== undefined && i === route.pauseAt) route.paused = deliver;
          else setImmediate(deliver);
        }),
      }),
    };
    return { status: route.status ?? 200, headers: { get: (k) => headers.get(k.toLowerCase()) ?? null }, body };
  };
  fetch.calls = calls;
  return fetch;
}

// The shell side: begin, chunk, install and the rest answered as the real
// commands would. Chunk data is kept out of the call log (it is large); the
// decoded chunk sizes are kept instead.
function makeShell(overrides = {}) {
  const chunkSizes = [];
  const answers = {
    kelvo_tervik_begin: (a) => Promise.resolve(`/tmp/kelvo-tervik/${a.filename}`),
    kelvo_tervik_chunk: (a) => {
      chunkSizes.push(Buffer.from(a.data, "base64").length);
      return Promise.resolve(chunkSizes.reduce((x, y) => x + y, 0));
    },
    kelvo_tervik_install: () => Promise.resolve({ exit: 0, path: "/home/u/Applications/Tool.AppImage" }),
    ...overrides,
  };
  const api = {
    calls: [],
    chunkSizes,
    invoke(cmd, args) {
      api.calls.push({ cmd, args: cmd === "kelvo_tervik_chunk" ? { data: "…" } : JSON.parse(JSON.stringify(args)) });
      const answer = answers[cmd];
      return answer ? answer(args) : Promise.resolve(null);
    },
    commands: () => api.calls.map((c) => c.cmd),
  };
  return api;
}

function catalogueWindow({ href = PAGE, routes, shell = makeShell(), clock } = {}) {
  const win = makeWindow({ href, pageApi: shell });
  win.fetch = makeFetch(routes);
  win.btoa = btoa;
  win.AbortController = AbortController;
  if (clock) win.Date = { now: clock };
  runBridge(win);
  return { win, shell, fetch: win.fetch };
}

const replies = (win) => win.posted.filter((p) => p.data && p.data.kelvoTervikReply === 1);
const states = (win, key) =>
  replies(win).filter((p) => p.data.op === "state" && (key === undefined || p.data.key === key)).map((p) => p.data);
const progress = (win) => replies(win).filter((p) => p.data.op === "progress").map((p) => p.data);

// The window as its own scripts see it (the vm's global), the source of the
// page's own messages.
const own = (win) => vm.runInContext("globalThis", win);

function send(win, data, source = own(win)) {
  win.dispatch({ data, source });
}

// Waits until the install of `key` has reached a final state.
async function finished(win, key, tries = 400) {
  for (let i = 0; i < tries; i++) {
    const s = states(win, key).at(-1);
    if (s && ["installed", "failed", "cancelled"].includes(s.state)) return s;
    await settle();
  }
  throw new Error(`install ${key} did not finish: ${JSON.stringify(states(win, key))}`);
}

const FILE = "https://dl.kelvo.com/apps/Tool-1.0.AppImage";

describe("catalogue relay: where it runs", () => {
  const cases = [
    ["https://app.kelvo.com/app/tervik-desktop", true],
    ["https://app.kelvo.com/app/tervik-desktop/", true],
    ["https://other.example/app/tervik-desktop/x?y=1", true],
    ["https://app.kelvo.com/app/tervik-desktop2", false],
    ["https://app.kelvo.com/app/other", false],
    ["https://app.kelvo.com/app/vireo", false],
  ];
  for (const [href, runs] of cases) {
    it(`${href}: ${runs ? "says hello" : "stays out"}`, () => {
      const { win } = catalogueWindow({ href });
      const hello = replies(win).map((p) => p.data);
      assert.deepEqual(hello, runs ? [{ kelvoTervikReply: 1, op: "hello", ok: true }] : []);
      if (runs) assert.equal(win.posted[0].targetOrigin, new URL(href).origin);
    });
  }

  it("does not start without a page object", () => {
    const win = makeWindow({ href: PAGE });
    runBridge(win);
    assert.deepEqual(replies(win), []);
  });

  it("answers hello, and ignores a text marker and other senders", async () => {
    const { win, shell } = catalogueWindow();
    send(win, { kelvoTervik: 1, op: "hello" });
    send(win, { kelvoTervik: "1", op: "hello" });
    send(win, { kelvoTervik: 1, op: "installed", id: 1 }, makeSource());
    send(win, { kelvoTervik: 1, op: "installed", id: 2 }, null);
    send(win, null);
    send(win, "kelvoTervik");
    await settle();
    assert.equal(replies(win).filter((p) => p.data.op === "hello").length, 2);
    assert.deepEqual(shell.commands(), []);
  });
});

describe("catalogue relay: an install", () => {
  it("sends 5 MiB of 64 KiB pieces as chunks of 2 MiB, 2 MiB and 1 MiB", async () => {
    const routes = { [FILE]: { headers: { "Content-Length": 5 * MiB }, pieces: Array(80).fill(64 * 1024) } };
    const { win, shell, fetch } = catalogueWindow({ routes });
    send(win, { kelvoTervik: 1, op: "install", key: "tool", url: FILE, size: 5 * MiB, kind: "appimage" });
    const end = await finished(win, "tool");
    assert.deepEqual(shell.chunkSizes, [2097152, 2097152, 1048576]);
    assert.deepEqual(fetch.calls, [{ url: FILE, credentials: "include", hasSignal: true }]);
    assert.deepEqual(shell.calls.map((c) => [c.cmd, c.args]), [
      ["kelvo_tervik_begin", { filename: "Tool-1.0.AppImage", total: 5 * MiB }],
      ["kelvo_tervik_chunk", { data: "…" }],
      ["kelvo_tervik_chunk", { data: "…" }],
      ["kelvo_tervik_chunk", { data: "…" }],
      ["kelvo_tervik_install", { kind: "appimage" }],
    ]);
    assert.deepEqual(end, { kelvoTervikReply: 1, op: "state", key: "tool", state: "installed",
                            path: "/home/u/Applications/Tool.AppImage" });
  });

  it("a read of many megabytes goes out as 2 MiB chunks, the rest waiting for more bytes", async () => {
    const bytes = new Uint8Array(7 * MiB + 100003);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 151 + (i >> 11)) & 255;
    const pieces = [bytes.subarray(0, 100000), bytes.subarray(100000, 100000 + 7 * MiB), bytes.subarray(100000 + 7 * MiB)];
    const seen = [];
    const shell = makeShell({ kelvo_tervik_chunk: (a) => { seen.push(Buffer.from(a.data, "base64")); return Promise.resolve(0); } });
    const { win } = catalogueWindow({ routes: { [FILE]: { pieces } }, shell });
    send(win, { kelvoTervik: 1, op: "install", key: "big", url: FILE });
    assert.equal((await finished(win, "big")).state, "installed");
    assert.deepEqual(seen.map((b) => b.length), [2 * MiB, 2 * MiB, 2 * MiB, MiB + 100003]);
    assert.ok(Buffer.concat(seen).equals(Buffer.from(bytes)));
  });

  for (const engine of ["without", "with"]) {
    it(`chunk data is the standard base64 of the bytes, in order (${engine} the engine's encoder)`, async () => {
      const bytes = new Uint8Array(3 * MiB + 12345);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131 + (i >> 9)) & 255;
      const pieces = [];
      for (let at = 0; at < bytes.length; at += 100000) pieces.push(bytes.subarray(at, at + 100000));
      const seen = [];
      const shell = makeShell({ kelvo_tervik_chunk: (a) => { seen.push(a.data); return Promise.resolve(0); } });
      const win = makeWindow({ href: PAGE, pageApi: shell });
      win.fetch = makeFetch({ [FILE]: { pieces } });
      win.btoa = btoa;
      win.AbortController = AbortController;
      let used = 0;
      if (engine === "with") {
        vm.runInContext("Uint8Array.prototype", win).toBase64 = function () { used++; return Buffer.from(this).toString("base64"); };
      }
      runBridge(win);
      send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
      await finished(win, "k");
      assert.ok(Buffer.concat(seen.map((t) => Buffer.from(t, "base64"))).equals(Buffer.from(bytes)));
      assert.ok(seen.every((t) => /^[A-Za-z0-9+/]*={0,2}$/.test(t)));
      assert.equal(used, engine === "with" ? seen.length : 0);
    });
  }

  it("replies in order with the members in order", async () => {
    const routes = { [FILE]: { headers: { "Content-Length": 10 }, pieces: [4, 6] } };
    const { win } = catalogueWindow({ routes });
    send(win, { kelvoTervik: 1, op: "install", key: 7, url: FILE });
    await finished(win, 7);
    const texts = replies(win).map((p) => JSON.stringify(p.data));
    assert.deepEqual(texts, [
      '{"kelvoTervikReply":1,"op":"hello","ok":true}',
      '{"kelvoTervikReply":1,"op":"state","key":7,"state":"downloading"}',
      '{"kelvoTervikReply":1,"op":"progress","key":7,"received":10,"total":10,"rate":0}',
      '{"kelvoTervikReply":1,"op":"state","key":7,"state":"verifying"}',
      '{"kelvoTervikReply":1,"op":"state","key":7,"state":"installing"}',
      '{"kelvoTervikReply":1,"op":"state","key":7,"state":"installed","path":"/home/u/Applications/Tool.AppImage"}',
    ]);
    assert.ok(replies(win).every((p) => p.targetOrigin === "https://app.kelvo.com"));
  });

  it("reports progress at most every 500 ms, with the rate since the last report", async () => {
    let now = 1000;
    // Every piece arrives 100 ms after the one before.
    const pieces = Array(23).fill(1000);
    const routes = { [FILE]: { pieces } };
    const shell = makeShell();
    const { win } = catalogueWindow({ routes, shell, clock: () => now });
    const read = win.fetch;
    win.fetch = async (...a) => {
      const r = await read(...a);
      const reader = r.body.getReader();
      return { ...r, body: { getReader: () => ({ read: async () => { now += 100; return reader.read(); } }) } };
    };
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    await finished(win, "k");
    const seen = progress(win).map(({ received, total, rate }) => [received, total, rate]);
    assert.deepEqual(seen, [[5000, 0, 10000], [10000, 0, 10000], [15000, 0, 10000], [20000, 0, 10000],
                            [23000, 23000, 0]]);
    assert.deepEqual(shell.calls[0].args, { filename: "Tool-1.0.AppImage", total: null });
  });

  it("takes the name from the last path segment, decoded", async () => {
    const cases = [
      ["https://dl.kelvo.com/setup%20x.exe?token=a/b", "setup x.exe"],
      ["https://dl.kelvo.com/dir/", "app9.exe"],
      ["https://dl.kelvo.com/bad%zz.exe", "bad%zz.exe"],
    ];
    for (const [url, filename] of cases) {
      const routes = { [url]: { pieces: [3] } };
      const { win, shell } = catalogueWindow({ routes });
      send(win, { kelvoTervik: 1, op: "install", key: "app9", url });
      await finished(win, "app9");
      assert.equal(shell.calls[0].args.filename, filename, url);
    }
  });

  it("runs a second install after the first, never both on the one native slot", async () => {
    const other = "https://dl.kelvo.com/Other.AppImage";
    const routes = { [FILE]: { pieces: [3 * MiB] }, [other]: { pieces: [5] } };
    const { win, shell } = catalogueWindow({ routes });
    send(win, { kelvoTervik: 1, op: "install", key: "a", url: FILE });
    send(win, { kelvoTervik: 1, op: "install", key: "b", url: other });
    await finished(win, "a");
    await finished(win, "b");
    // The 3 MiB read goes out as 2 MiB and 1 MiB.
    assert.deepEqual(shell.commands(), ["kelvo_tervik_begin", "kelvo_tervik_chunk", "kelvo_tervik_chunk",
                                        "kelvo_tervik_install",
                                        "kelvo_tervik_begin", "kelvo_tervik_chunk", "kelvo_tervik_install"]);
  });
});

describe("catalogue relay: the address check", () => {
  const cases = [
    ["https://app.kelvo.com/f.AppImage", true],
    ["https://deep.sub.kelvo.com/f.AppImage", true],
    ["https://kelvo.com/f.AppImage", true],
    ["https://kelvo.com:443/f.AppImage", true],
    ["HTTPS://DL.KELVO.COM/f.AppImage", true],
    ["/files/f.AppImage", true],
    ["https://kelvo.com:8443/f.AppImage", false],
    ["http://app.kelvo.com/f.AppImage", false],
    ["https://user@kelvo.com/f.AppImage", false],
    ["https://evilkelvo.com/f.AppImage", false],
    ["https://kelvo.com.evil.net/f.AppImage", false],
    ["https://example.com/f.AppImage", false],
    ["//example.com/f.AppImage", false],
    ["ftp://kelvo.com/f.AppImage", false],
    ["https://kelvo.com\\@evil.net/", true],  // the backslash ends the host: kelvo.com
    ["https://evil.net\\@kelvo.com/", false],
  ];
  for (const [url, passes] of cases) {
    it(`${url}: ${passes ? "fetched" : "refused"}`, async () => {
      const { win, shell, fetch } = catalogueWindow();
      send(win, { kelvoTervik: 1, op: "install", key: "k", url });
      const end = await finished(win, "k");
      if (passes) {
        assert.equal(fetch.calls.length, 1);
        assert.equal(end.reason, "download 404");
      } else {
        assert.deepEqual(states(win, "k"), [{ kelvoTervikReply: 1, op: "state", key: "k", state: "failed",
                                              reason: "not a Kelvo address" }]);
        assert.equal(fetch.calls.length, 0);
        assert.deepEqual(shell.commands(), [], "no command is sent");
      }
    });
  }

  it("an install without an address fetches the page itself and the shell refuses the name", async () => {
    const { win, fetch } = catalogueWindow({
      routes: { [PAGE]: { pieces: [10] } },
      shell: makeShell({ kelvo_tervik_begin: () => Promise.reject("unsupported installer kind") }),
    });
    send(win, { kelvoTervik: 1, op: "install", key: "k" });
    const end = await finished(win, "k");
    assert.equal(fetch.calls[0].url, PAGE);
    assert.deepEqual(end, { kelvoTervikReply: 1, op: "state", key: "k", state: "failed",
                            reason: "unsupported installer kind" });
  });
});

describe("catalogue relay: failures", () => {
  it("a 404 fails with its status and discards the native download", async () => {
    const { win, shell } = catalogueWindow();
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    const end = await finished(win, "k");
    assert.equal(end.reason, "download 404");
    assert.deepEqual(shell.commands(), ["kelvo_tervik_cancel"]);
  });

  it("a response without a body fails like a bad status", async () => {
    const { win } = catalogueWindow({ routes: { [FILE]: { status: 204, noBody: true } } });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    assert.equal((await finished(win, "k")).reason, "download 204");
  });

  it("the size tolerance is 4096 bytes", async () => {
    for (const [got, ok] of [[1004096, true], [1004097, false], [995904, true], [995903, false]]) {
      const { win, shell } = catalogueWindow({ routes: { [FILE]: { pieces: [got] } } });
      send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE, size: 1000000 });
      const end = await finished(win, "k");
      if (ok) {
        assert.equal(end.state, "installed", String(got));
      } else {
        assert.deepEqual(end, { kelvoTervikReply: 1, op: "state", key: "k", state: "failed",
                                reason: "size differs from the catalogue" });
        assert.equal(shell.commands().at(-1), "kelvo_tervik_cancel");
        assert.ok(!shell.commands().includes("kelvo_tervik_install"));
      }
    }
  });

  it("the installer's exit decides installed or failed", async () => {
    const cases = [
      [{ exit: 100 }, { state: "failed", reason: "installer exit 100" }],
      [{ exit: -1 }, { state: "failed", reason: "installer exit -1" }],
      [null, { state: "failed", reason: "installer exit ?" }],
      [{ exit: "0" }, { state: "failed", reason: "installer exit 0" }],
      [{ exit: 0 }, { state: "installed", path: "" }],
    ];
    for (const [answer, expected] of cases) {
      const shell = makeShell({ kelvo_tervik_install: () => Promise.resolve(answer) });
      const { win } = catalogueWindow({ routes: { [FILE]: { pieces: [5] } }, shell });
      send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
      const { kelvoTervikReply, op, key, ...rest } = await finished(win, "k");
      assert.deepEqual(rest, expected, JSON.stringify(answer));
      assert.ok(!shell.commands().includes("kelvo_tervik_cancel"));
    }
  });

  it("a rejected command ends the install with its text, and cancel is sent", async () => {
    const shell = makeShell({ kelvo_tervik_chunk: () => Promise.reject("No space left on device (os error 28)") });
    const { win } = catalogueWindow({ routes: { [FILE]: { pieces: [3 * MiB] } }, shell });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    assert.equal((await finished(win, "k")).reason, "No space left on device (os error 28)");
    assert.equal(shell.commands().at(-1), "kelvo_tervik_cancel");
  });

  it("without either page object at call time the install fails with no shell", async () => {
    const { win } = catalogueWindow({ routes: { [FILE]: { pieces: [5] } } });
    delete win.__RT__;
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    assert.equal((await finished(win, "k")).reason, "no shell");
  });

  it("falls back to the internal page object", async () => {
    const internals = makePageApi({ kelvo_tervik_installed: () => Promise.resolve([{ key: "a.AppImage" }]) });
    const win = makeWindow({ href: PAGE, internals });
    runBridge(win);
    send(win, { kelvoTervik: 1, op: "installed", id: 3 });
    await settle();
    assert.deepEqual(replies(win).at(-1).data, { kelvoTervikReply: 1, op: "installed", id: 3, apps: [{ key: "a.AppImage" }] });
    assert.equal(win[PAGE_INTERNALS].calls.length, 1);
  });
});

describe("catalogue relay: cancel", () => {
  it("cancel during the download aborts it, discards the native file and ends cancelled", async () => {
    const routes = { [FILE]: { pieces: Array(50).fill(64 * 1024), pauseAt: 40 } };
    const { win, shell } = catalogueWindow({ routes });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    for (let i = 0; i < 400 && !routes[FILE].paused; i++) await settle();
    assert.ok(routes[FILE].paused, "the download reached its pause");
    send(win, { kelvoTervik: 1, op: "cancel", key: "other" });
    send(win, { kelvoTervik: 1, op: "cancel", key: "k" });
    const end = await finished(win, "k");
    assert.deepEqual(end, { kelvoTervikReply: 1, op: "state", key: "k", state: "cancelled",
                            reason: "The operation was aborted." });
    assert.deepEqual(shell.commands(), ["kelvo_tervik_begin", "kelvo_tervik_chunk", "kelvo_tervik_cancel"]);
  });

  it("cancel while one large read is being sent stops before its next chunk", async () => {
    const { win, shell } = catalogueWindow({
      routes: { [FILE]: { pieces: [8 * MiB] } },
      shell: makeShell({
        kelvo_tervik_chunk: () => {
          send(win, { kelvoTervik: 1, op: "cancel", key: "k" });
          return Promise.resolve(2 * MiB);
        },
      }),
    });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    const end = await finished(win, "k");
    assert.deepEqual(end, { kelvoTervikReply: 1, op: "state", key: "k", state: "cancelled", reason: "cancelled" });
    assert.deepEqual(shell.commands(), ["kelvo_tervik_begin", "kelvo_tervik_chunk", "kelvo_tervik_cancel"]);
  });

  it("two queued installs of one key: after the first ends, cancel still reaches the second", async () => {
    const second = "https://dl.kelvo.com/apps/v2/Tool-1.0.AppImage";
    const routes = { [FILE]: { pieces: [5] }, [second]: { pieces: [5, 5, 5], pauseAt: 1 } };
    const { win, shell } = catalogueWindow({ routes });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: second });
    for (let i = 0; i < 400 && !routes[second].paused; i++) await settle();
    assert.ok(routes[second].paused, "the second download reached its pause");
    assert.equal(states(win, "k").filter((s) => s.state === "installed").length, 1, "the first has ended");
    send(win, { kelvoTervik: 1, op: "cancel", key: "k" });
    routes[second].paused();
    for (let i = 0; i < 50; i++) await settle();
    assert.deepEqual(states(win, "k").map((s) => s.state),
                     ["downloading", "downloading", "verifying", "installing", "installed", "cancelled"]);
    assert.equal(states(win, "k").at(-1).reason, "The operation was aborted.");
    assert.deepEqual(shell.commands(), ["kelvo_tervik_begin", "kelvo_tervik_chunk", "kelvo_tervik_install",
                                        "kelvo_tervik_begin", "kelvo_tervik_cancel"]);
  });

  it("a cancel between two queued installs of one key stops only the second", async () => {
    let finish;
    const second = "https://dl.kelvo.com/apps/v2/Tool-1.0.AppImage";
    const routes = { [FILE]: { pieces: [5] }, [second]: { pieces: [5] } };
    const shell = makeShell({
      kelvo_tervik_install: () => (finish ? Promise.resolve({ exit: 0, path: "/p2" })
                                          : new Promise((r) => { finish = r; })),
    });
    const { win } = catalogueWindow({ routes, shell });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: second });
    for (let i = 0; i < 400 && !finish; i++) await settle();
    send(win, { kelvoTervik: 1, op: "cancel", key: "k" });
    finish({ exit: 0, path: "/p1" });
    for (let i = 0; i < 50; i++) await settle();
    const ends = states(win, "k").filter((s) => ["installed", "failed", "cancelled"].includes(s.state));
    assert.deepEqual(ends.map((s) => s.state), ["installed", "cancelled"]);
    assert.equal(ends[0].path, "/p1");
    assert.equal(shell.commands().filter((c) => c === "kelvo_tervik_install").length, 1);
  });

  it("cancel while the installer runs changes nothing", async () => {
    let finish;
    const shell = makeShell({ kelvo_tervik_install: () => new Promise((r) => { finish = r; }) });
    const { win } = catalogueWindow({ routes: { [FILE]: { pieces: [5] } }, shell });
    send(win, { kelvoTervik: 1, op: "install", key: "k", url: FILE });
    for (let i = 0; i < 400 && !finish; i++) await settle();
    send(win, { kelvoTervik: 1, op: "cancel", key: "k" });
    await settle();
    finish({ exit: 0, path: "/p" });
    assert.equal((await finished(win, "k")).state, "installed");
    assert.ok(!shell.commands().includes("kelvo_tervik_cancel"));
  });
});

describe("catalogue relay: installed and launch", () => {
  it("installed passes the list on, and an empty one on failure", async () => {
    const list = [{ key: "Kelvo.AppImage", location: "/h/Applications/Kelvo.AppImage", name: "Kelvo", version: "" }];
    for (const [answer, apps] of [[() => Promise.resolve(list), list], [() => Promise.resolve(null), []],
                                  [() => Promise.reject("boom"), []]]) {
      const { win } = catalogueWindow({ shell: makeShell({ kelvo_tervik_installed: answer }) });
      send(win, { kelvoTervik: 1, op: "installed", id: "q" });
      await settle();
      assert.equal(JSON.stringify(replies(win).at(-1).data),
                   JSON.stringify({ kelvoTervikReply: 1, op: "installed", id: "q", apps }));
    }
  });

  it("launch reports success, or the error as text; a missing path is sent as empty text", async () => {
    const shell = makeShell({ kelvo_tervik_launch: (a) => (a.path ? Promise.resolve(null) : Promise.reject("not a Kelvo program")) });
    const { win } = catalogueWindow({ shell });
    send(win, { kelvoTervik: 1, op: "launch", id: 1, path: "/h/Applications/Kelvo.AppImage" });
    send(win, { kelvoTervik: 1, op: "launch", id: 2 });
    await settle();
    assert.deepEqual(shell.calls.map((c) => c.args), [{ path: "/h/Applications/Kelvo.AppImage" }, { path: "" }]);
    assert.deepEqual(replies(win).slice(-2).map((p) => JSON.stringify(p.data)), [
      '{"kelvoTervikReply":1,"op":"launched","id":1}',
      '{"kelvoTervikReply":1,"op":"launched","id":2,"error":"not a Kelvo program"}',
    ]);
  });
});
