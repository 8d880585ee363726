// Speech relay of the bridge script, run against a fake window.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  PAGE_API, makePageApi, makeSource, makeWindow, runBridge, settle,
} from "../testlib/bridge-vm.mjs";

const PANEL = "https://app.kelvo.com";

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// A window with the bridge running and native speech answering `available`.
function speakingWindow({ available = true, origin, href, answers = {} } = {}) {
  const api = makePageApi({ tts_available: () => Promise.resolve(available), ...answers });
  const win = runBridge(makeWindow({ href, origin, pageApi: api }));
  return { win, api };
}

async function ping(win, { origin = win.origin, source = makeSource() } = {}) {
  win.dispatch({ data: { type: "kelvo.tts.ping" }, origin, source });
  await settle();
  return source;
}

async function speak(win, fields, origin = win.origin) {
  win.dispatch({ data: { type: "kelvo.tts.speak", ...fields }, origin });
  await settle();
}

const speakArgs = (api) => api.calls.filter((c) => c.cmd === "tts_speak").map((c) => c.args);

describe("speech relay: start", () => {
  it("sets both page flags and listens once per document", () => {
    const win = runBridge(makeWindow({ pageApi: makePageApi() }));
    assert.equal(win.__KELVO_DESKTOP_BRIDGE_INSTALLED__, true);
    assert.equal(win.__KELVO_DESKTOP__, true);
    assert.equal(win.listenerCount(), 1);
    runBridge(win);
    assert.equal(win.listenerCount(), 1, "a second run adds no listener");
  });

  it("a second run serves each message once", async () => {
    const { win, api } = speakingWindow();
    runBridge(win);
    await speak(win, { text: "salam" });
    assert.equal(speakArgs(api).length, 1);
  });
});

describe("speech relay: origins", () => {
  // [sender origin, own origin of the page, served]
  const cases = [
    [PANEL, PANEL, true],
    ["https://sub.kelvo.com", PANEL, true],
    ["https://deep.sub.kelvo.com:8443", PANEL, true],
    ["http://kelvo.com", PANEL, true],
    ["https://kelvo.com", "https://other.example", true],
    ["http://localhost:5173", PANEL, true],
    ["http://127.0.0.1:8080", PANEL, true],
    ["https://evilkelvo.com", PANEL, false],
    ["https://kelvo.com.evil.net", PANEL, false],
    ["https://example.com", PANEL, false],
    ["https://localhost.example", PANEL, false],
    ["null", PANEL, false],
    ["null", "null", true],
    ["", PANEL, false],
    ["not a url", PANEL, false],
  ];
  for (const [from, own, served] of cases) {
    it(`${JSON.stringify(from)} on a page of ${JSON.stringify(own)} is ${served ? "served" : "ignored"}`, async () => {
      const { win, api } = speakingWindow({ origin: own });
      const source = await ping(win, { origin: from });
      await speak(win, { text: "salam" }, from);
      if (served) {
        assert.deepEqual(source.posted, [{
          data: { type: "kelvo.tts.pong" },
          targetOrigin: from === "null" ? "*" : from,
        }]);
        assert.equal(speakArgs(api).length, 1);
      } else {
        assert.deepEqual(source.posted, []);
        assert.deepEqual(api.calls, [], "an ignored message does not even probe");
      }
    });
  }
});

describe("speech relay: speak", () => {
  it("passes the first 400 UTF-16 units, then trims", async () => {
    const { win, api } = speakingWindow();
    // 500 characters; the cut ends on the blank after the x's.
    const text = "   " + "x".repeat(396) + " " + "y".repeat(100);
    assert.equal(text.length, 500);
    await speak(win, { text });
    assert.deepEqual(speakArgs(api), [{ text: "x".repeat(396), lang: "fa-IR", rate: 1 }]);
  });

  it("cuts emoji by UTF-16 units and never leaves half a pair", async () => {
    const { win, api } = speakingWindow();
    await speak(win, { text: "\u{1F600}".repeat(250) });
    await speak(win, { text: "a".repeat(399) + "\u{1F600}" });
    await speak(win, { text: "a".repeat(398) + "\u{1F600}" + "b" });
    assert.deepEqual(speakArgs(api).map((a) => a.text), [
      "\u{1F600}".repeat(200),
      "a".repeat(399),
      "a".repeat(398) + "\u{1F600}",
    ]);
  });

  it("sends nothing for a blank, missing or non-text text", async () => {
    const { win, api } = speakingWindow();
    for (const fields of [{ text: "     " }, { text: " \n\t\u00a0" }, {}, { text: 42 }, { text: null }]) {
      await speak(win, fields);
    }
    assert.deepEqual(api.calls, [], "not even the probe");
  });

  it("takes lang when it is a text, else fa-IR", async () => {
    const cases = [[undefined, "fa-IR"], [7, "fa-IR"], [null, "fa-IR"], ["", ""], ["en-US", "en-US"], ["de", "de"]];
    const { win, api } = speakingWindow();
    for (const [lang] of cases) await speak(win, { text: "t", lang });
    assert.deepEqual(speakArgs(api).map((a) => a.lang), cases.map(([, want]) => want));
  });

  it("takes rate when it is a number in (0, 2], else 1.0", async () => {
    const cases = [
      [undefined, 1], [0, 1], [-1, 1], [2.5, 1], ["1.5", 1], [NaN, 1], [Infinity, 1], [null, 1],
      [2, 2], [0.1, 0.1], [1.5, 1.5], [0.0001, 0.0001],
    ];
    const { win, api } = speakingWindow();
    for (const [rate] of cases) await speak(win, { text: "t", rate });
    assert.deepEqual(speakArgs(api).map((a) => a.rate), cases.map(([, want]) => want));
  });

  it("drops the text when native speech is not available", async () => {
    const { win, api } = speakingWindow({ available: false });
    await speak(win, { text: "salam" });
    await speak(win, { text: "again" });
    assert.deepEqual(api.commands(), ["tts_available"]);
  });

  it("ignores a failing tts_speak", async () => {
    const rejections = [];
    const onRejection = (e) => rejections.push(e);
    process.on("unhandledRejection", onRejection);
    try {
      const { win, api } = speakingWindow({
        answers: { tts_speak: () => Promise.reject("no tts backend"), tts_stop: () => Promise.reject("x") },
      });
      await speak(win, { text: "salam" });
      win.dispatch({ data: { type: "kelvo.tts.stop" } });
      await settle();
      assert.deepEqual(api.commands(), ["tts_available", "tts_speak", "tts_stop"]);
      assert.deepEqual(win.posted, []);
    } finally {
      process.off("unhandledRejection", onRejection);
    }
    assert.deepEqual(rejections, []);
  });
});

describe("speech relay: probe", () => {
  it("asks tts_available once per document", async () => {
    const { win, api } = speakingWindow();
    await ping(win);
    await ping(win);
    await speak(win, { text: "a" });
    assert.deepEqual(api.commands(), ["tts_available", "tts_speak"]);
    assert.deepEqual(api.calls[0].args, {});
  });

  it("treats messages during a pending probe as not available", async () => {
    const answer = deferred();
    const api = makePageApi({ tts_available: () => answer.promise });
    const win = runBridge(makeWindow({ pageApi: api }));
    const first = makeSource();
    win.dispatch({ data: { type: "kelvo.tts.ping" }, origin: win.origin, source: first });
    const second = await ping(win);
    await speak(win, { text: "dropped" });
    answer.resolve(true);
    await settle();
    assert.equal(first.posted.length, 1, "the first ping gets its pong when the answer arrives");
    assert.deepEqual(second.posted, [], "the ping during the probe gets none");
    assert.deepEqual(api.commands(), ["tts_available"], "the speak during the probe is dropped");
    await speak(win, { text: "now" });
    assert.deepEqual(speakArgs(api).map((a) => a.text), ["now"]);
  });

  // Page API objects whose tts_available means "not available".
  const unavailable = {
    "answers false": () => Promise.resolve(false),
    "answers null": () => Promise.resolve(null),
    "rejects": () => Promise.reject("not allowed"),
    "answers a non-promise": () => true,
    "answers an object without then": () => ({ ok: true }),
    "throws": () => { throw new Error("boom"); },
  };
  for (const [name, tts_available] of Object.entries(unavailable)) {
    it(`tts_available that ${name} means no speech`, async () => {
      const api = makePageApi({ tts_available });
      const win = runBridge(makeWindow({ pageApi: api }));
      const source = await ping(win);
      await speak(win, { text: "salam" });
      win.dispatch({ data: { type: "kelvo.tts.stop" } });
      await settle();
      assert.deepEqual(source.posted, []);
      assert.deepEqual(api.commands(), ["tts_available"]);
    });
  }

  it("takes any truthy answer as available", async () => {
    const { win } = speakingWindow({ available: 1 });
    assert.equal((await ping(win)).posted.length, 1);
  });
});

describe("speech relay: stop", () => {
  it("sends nothing before a probe has answered, and starts none", async () => {
    const { win, api } = speakingWindow();
    win.dispatch({ data: { type: "kelvo.tts.stop" } });
    await settle();
    assert.deepEqual(api.calls, []);
  });

  it("sends tts_stop once native speech is known", async () => {
    const { win, api } = speakingWindow();
    await ping(win);
    win.dispatch({ data: { type: "kelvo.tts.stop" } });
    await settle();
    assert.deepEqual(api.calls, [{ cmd: "tts_available", args: {} }, { cmd: "tts_stop", args: {} }]);
  });
});

describe("speech relay: pong", () => {
  it("goes to the window itself when the event has no source", async () => {
    const { win, api } = speakingWindow();
    win.dispatch({ data: { type: "kelvo.tts.ping" }, origin: win.origin, source: null });
    await settle();
    assert.deepEqual(win.posted, [{ data: { type: "kelvo.tts.pong" }, targetOrigin: PANEL }]);
    // The pong comes back to the listener, which leaves it alone.
    assert.deepEqual(api.commands(), ["tts_available"]);
  });

  it("goes to the sending frame with the frame's origin", async () => {
    const { win } = speakingWindow();
    const frame = await ping(win, { origin: "https://sub.kelvo.com" });
    assert.deepEqual(frame.posted, [{ data: { type: "kelvo.tts.pong" }, targetOrigin: "https://sub.kelvo.com" }]);
    assert.deepEqual(win.posted, []);
  });

  it("survives a sender that cannot be posted to", async () => {
    const { win } = speakingWindow();
    const gone = { postMessage() { throw new Error("detached"); } };
    await ping(win, { source: gone });
    assert.equal((await ping(win)).posted.length, 1, "the relay still answers afterwards");
  });
});

describe("speech relay: messages that are not speech", () => {
  it("ignores other data and unknown speech types", async () => {
    const { win, api } = speakingWindow();
    for (const data of [null, undefined, "kelvo.tts.ping", 7, {}, { type: 5 }, { type: "other" },
      { type: "KELVO.TTS.PING" }, { type: "kelvo.tts.pong" }, { type: "kelvo.tts.unknown" }]) {
      win.dispatch({ data, origin: win.origin, source: makeSource() });
    }
    await settle();
    assert.deepEqual(api.calls, []);
  });
});

describe("speech relay: without the page API object", () => {
  it("never pongs and sends nothing", async () => {
    const win = runBridge(makeWindow());
    const source = await ping(win);
    await speak(win, { text: "salam" });
    win.dispatch({ data: { type: "kelvo.tts.stop" } });
    await settle();
    assert.deepEqual(source.posted, []);
    assert.deepEqual(win.posted, []);
  });

  it("treats an object without an invoke function as missing", async () => {
    const win = makeWindow();
    win[PAGE_API] = { invoke: "not a function" };
    runBridge(win);
    assert.deepEqual((await ping(win)).posted, []);
  });
});
