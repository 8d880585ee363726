// The scope guard: the pure decision (window.__kvScopeTarget) and the main
// flow with its loop guard, in a fake top-level window.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { bridgeText, makeWindow, runBridge } from "../testlib/bridge-vm.mjs";

const HOST = "https://app.kelvo.com";
const START = `${HOST}/app/vireo?standalone=1&sv=1.0.0.11`;
const KEY = "kelvo.scope.bounce";

// Session storage backed by a Map; `mode` "throw" makes every call throw.
function makeStorage(mode = "ok", items = new Map()) {
  const fail = () => {
    throw new Error("SecurityError: storage is disabled");
  };
  return {
    items,
    getItem: mode === "throw" ? fail : (k) => (items.has(k) ? items.get(k) : null),
    setItem: mode === "throw" ? fail : (k, v) => void items.set(k, String(v)),
  };
}

// Runs the bridge in a window at `href` with the given start address and
// storage (an object, null, or "missing" for no sessionStorage at all; a
// start given as undefined leaves __KV_PANEL_URL unset);
// returns the window and the addresses it was replaced with.
function land(href, opts = {}) {
  const { storage = makeStorage(), referrer = "", top = true, now } = opts;
  const start = "start" in opts ? opts.start : START;
  const win = makeWindow({ href });
  const replaced = [];
  win.location.replace = (u) => replaced.push(String(u));
  win.document = { referrer };
  if (storage !== "missing") win.sessionStorage = storage;
  if (start !== undefined) win.__KV_PANEL_URL = start;
  if (!top) win.top = {};
  if (now !== undefined) win.Date = { now: () => now };
  runBridge(win);
  return { win, replaced };
}

function scopeTarget(...args) {
  const { win } = land("https://other.example/", { start: undefined });
  return win.__kvScopeTarget(...args);
}

describe("scopeTarget", () => {
  it("decides as the table says", () => {
    const cases = [
      // [here, referrer, expected]
      [`${HOST}/`, "", START],
      [`${HOST}`, "", START],
      [`${HOST}/index.html`, "", START],
      [`${HOST}/index.htm`, "", START],
      [`${HOST}/home`, "", START],
      [`${HOST}/#x`, "", START],
      [`${HOST}/?utm=1`, "", START],
      // launcher paths are compared exactly
      [`${HOST}/home/`, "", ""],
      [`${HOST}/Index.html`, "", ""],
      [`${HOST}/HOME`, "", ""],
      // the own panel
      [`${HOST}/app/vireo`, "", ""],
      [`${HOST}/app/vireo/anything`, "", ""],
      [`${HOST}/app/vireo?standalone=1`, `${HOST}/`, ""],
      [`${HOST}/app/vireo2`, "", ""],
      [`${HOST}/app/vireo2`, `${HOST}/`, START],
      // another panel: the launcher's doing only when it came from there
      [`${HOST}/app/other`, `${HOST}/`, START],
      [`${HOST}/app/other`, `${HOST}/home`, START],
      [`${HOST}/app/other`, `${HOST}/app/vireo`, ""],
      [`${HOST}/app/other`, `${HOST}/home/`, ""],
      [`${HOST}/app/other`, "https://panel.kelvo.com/", ""],
      [`${HOST}/app/other`, "not a url", ""],
      [`${HOST}/somewhere`, "", ""],
      // other origins
      ["https://panel.kelvo.com/", "", ""],
      ["https://kelvo.com/", "", ""],
      ["http://app.kelvo.com/", "", ""],
      [`${HOST}:8443/`, "", ""],
      [`${HOST}:443/`, "", START],
      ["not a url", "", ""],
    ];
    for (const [here, ref, expected] of cases) {
      assert.equal(scopeTarget(START, here, ref), expected, `${here} from ${JSON.stringify(ref)}`);
    }
  });

  it("leaves sign-in and hand-off addresses alone, also with empty values", () => {
    for (const key of ["auth", "next", "redirect", "share", "kelvo_sso", "signin", "login", "ticket"]) {
      assert.equal(scopeTarget(START, `${HOST}/?${key}=`, ""), "", key);
      assert.equal(scopeTarget(START, `${HOST}/?x=1&${key}`, ""), "", key);
      assert.equal(scopeTarget(START, `${HOST}/app/other?${key}=1`, `${HOST}/`), "", key);
    }
    assert.equal(scopeTarget(START, `${HOST}/?authx=1`, ""), START);
  });

  it("never guards a start address that is not a panel page or is the browser panel", () => {
    for (const start of [`${HOST}/app/browser`, `${HOST}/app/browser?x=1`, `${HOST}/app/`, `${HOST}/`,
      `${HOST}/apps/vireo`, "not a url", ""]) {
      assert.equal(scopeTarget(start, `${HOST}/`, ""), "", start);
    }
    assert.equal(scopeTarget(`${HOST}/app/browser2`, `${HOST}/`, ""), `${HOST}/app/browser2`);
  });

  it("answers the normalised start address", () => {
    assert.equal(scopeTarget("HTTPS://APP.kelvo.com:443/app/vireo/../vireo?q=1", `${HOST}/`, ""), `${HOST}/app/vireo?q=1`);
  });
});

describe("scope guard main flow", () => {
  it("sends a landing on the launcher back to the start address, once per document", () => {
    const { win, replaced } = land(`${HOST}/`, { now: 1000 });
    assert.deepEqual(replaced, [START]);
    assert.equal(win.__KV_SCOPE_GUARD__, true);
    assert.equal(win.sessionStorage.items.get(KEY), '{"n":1,"t":1000}');
    runBridge(win);
    assert.deepEqual(replaced, [START], "a second run adds nothing");
  });

  it("leaves the own panel, frames and windows without a start address alone", () => {
    assert.deepEqual(land(START).replaced, []);
    assert.deepEqual(land(`${HOST}/`, { top: false }).replaced, []);
    for (const start of [undefined, "", 42]) {
      assert.deepEqual(land(`${HOST}/`, { start }).replaced, [], String(start));
    }
  });

  it("returns from a panel that the launcher opened", () => {
    assert.deepEqual(land(`${HOST}/app/other`, { referrer: `${HOST}/` }).replaced, [START]);
    assert.deepEqual(land(`${HOST}/app/other`, { referrer: START }).replaced, []);
  });

  it("stops after three returns in a run and counts again after a quiet 15 s", () => {
    const items = new Map();
    const at = (now) => land(`${HOST}/`, { storage: makeStorage("ok", items), now }).replaced.length;
    assert.deepEqual([at(0), at(5000), at(19999)], [1, 1, 1]);
    assert.equal(items.get(KEY), '{"n":3,"t":19999}');
    assert.equal(at(34998), 0, "the fourth return within 15 s does not happen");
    assert.equal(items.get(KEY), '{"n":3,"t":19999}', "the record is left as it is at the limit");
    assert.equal(at(34999), 1, "15 s after the last return the count starts again");
    assert.equal(items.get(KEY), '{"n":1,"t":34999}');
  });

  it("reads the stored record as the rules say", () => {
    const cases = [
      // [stored text, returns?, record afterwards]
      ['{"n":2.9,"t":900}', true, '{"n":3,"t":1000}'],
      ['{"n":3,"t":900}', false, '{"n":3,"t":900}'],
      ['{"n":"3","t":900}', true, '{"n":1,"t":1000}'],
      ['{"n":3,"t":"900"}', true, '{"n":1,"t":1000}'],
      ['{"n":3}', true, '{"n":1,"t":1000}'],
      ["[3]", true, '{"n":1,"t":1000}'],
      ["null", true, '{"n":1,"t":1000}'],
      ["", true, '{"n":1,"t":1000}'],
    ];
    for (const [stored, returns, after] of cases) {
      const items = new Map([[KEY, stored]]);
      const { replaced } = land(`${HOST}/`, { storage: makeStorage("ok", items), now: 1000 });
      assert.equal(replaced.length, returns ? 1 : 0, stored);
      assert.equal(items.get(KEY), after, stored);
    }
  });

  it("falls back to the kvb counter when storage throws, is missing or holds no JSON", () => {
    const storages = {
      throwing: () => makeStorage("throw"),
      missing: () => "missing",
      null: () => null,
      "not JSON": () => makeStorage("ok", new Map([[KEY, "{oops"]])),
    };
    for (const [name, storage] of Object.entries(storages)) {
      const go = (href) => land(href, { storage: storage() }).replaced;
      assert.deepEqual(go(`${HOST}/`), [`${START}&kvb=1`], name);
      assert.deepEqual(go(`${HOST}/?standalone=1&sv=1.0.0.11&kvb=1`), [`${START}&kvb=2`], name);
      assert.deepEqual(go(`${HOST}/?kvb=2`), [], name);
      assert.deepEqual(go(`${HOST}/?kvb=17`), [], name);
      assert.deepEqual(go(`${HOST}/#a&kvb=5`), [], `${name}: the fragment is searched too`);
      assert.deepEqual(go(`${HOST}/?xkvb=5`), [`${START}&kvb=1`], `${name}: only a whole parameter name counts`);
      assert.deepEqual(go(`${HOST}/#kvb=5`), [`${START}&kvb=1`], `${name}: only right after "?" or "&"`);
    }
  });

  it("replaces an existing kvb of the start address instead of adding a second one", () => {
    const start = `${HOST}/app/vireo?kvb=7&a=1`;
    const { replaced } = land(`${HOST}/?kvb=1`, { start, storage: "missing" });
    assert.deepEqual(replaced, [`${HOST}/app/vireo?kvb=2&a=1`]);
  });

  it("swallows a failing replace", () => {
    const win = makeWindow({ href: `${HOST}/` });
    win.location.replace = () => {
      throw new Error("navigation refused");
    };
    win.__KV_PANEL_URL = START;
    win.document = { referrer: "" };
    assert.doesNotThrow(() => runBridge(win, bridgeText()));
    assert.equal(win.__KV_SCOPE_GUARD__, true);
  });
});
