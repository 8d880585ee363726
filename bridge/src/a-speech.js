// Speech relay: answers the panels' "kelvo.tts.*" messages with the shell's
// native speech commands. Pages that get no pong keep their own Web Speech
// fallback.
(function () {
  "use strict";

  // The webview layer's page API object: invoke(cmd, args) returns a promise
  // of the answer, rejected with the error text.
  function pageApi() {
    var api = window.__RT__;
    return api && typeof api.invoke === "function" ? api : null;
  }

  var PANEL_DOMAIN = "@KELVO_PANEL_DOMAIN@";
  var MAX_TEXT = 400;
  var PREFIX = "kelvo.tts.";

  if (window.__KELVO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__KELVO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__KELVO_DESKTOP__ = true;

  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  function ownOrigin() {
    return typeof window.origin === "string" ? window.origin : window.location.origin;
  }

  function isTrustedOrigin(origin) {
    if (origin === ownOrigin()) return true;
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return host === PANEL_DOMAIN || host.endsWith("." + PANEL_DOMAIN) ||
      host === "localhost" || host === "127.0.0.1";
  }

  function invoke(cmd, args) {
    var api = pageApi();
    if (!api) return null;
    try {
      return api.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  function isThenable(p) {
    return p !== null && (typeof p === "object" || typeof p === "function") &&
      typeof p.then === "function";
  }

  // A command whose answer nobody looks at; its rejection must not surface
  // as an unhandled one.
  function send(cmd, args) {
    var p = invoke(cmd, args);
    if (isThenable(p)) Promise.resolve(p).catch(function () {});
  }

  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var p = invoke("tts_available", {});
    if (!isThenable(p)) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return Promise.resolve(p).then(function (answer) {
      nativeTtsAvailable = !!answer;
      return nativeTtsAvailable;
    }, function () {
      nativeTtsAvailable = false;
      return false;
    });
  }

  // First MAX_TEXT UTF-16 units, without a high surrogate whose pair was cut
  // off: a lone surrogate cannot travel to the shell as JSON.
  function cutText(text) {
    var cut = text.slice(0, MAX_TEXT);
    var last = cut.charCodeAt(cut.length - 1);
    if (cut.length < text.length && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
    return cut.trim();
  }

  function speak(m) {
    var text = typeof m.text === "string" ? cutText(m.text) : "";
    if (!text) return;
    var lang = typeof m.lang === "string" ? m.lang : "fa-IR";
    var rate = typeof m.rate === "number" && m.rate > 0 && m.rate <= 2 ? m.rate : 1.0;
    probeNativeTts().then(function (ok) {
      if (ok) send("tts_speak", { text: text, lang: lang, rate: rate });
    });
  }

  function ping(ev) {
    var target = ev.source || window;
    var targetOrigin = ev.origin === "null" ? "*" : ev.origin;
    probeNativeTts().then(function (ok) {
      if (!ok) return;
      try {
        target.postMessage({ type: "kelvo.tts.pong" }, targetOrigin);
      } catch (e) {
        // The sender went away or cannot be posted to.
      }
    });
  }

  window.addEventListener("message", function (ev) {
    var m = ev.data;
    if (!m || typeof m !== "object" || typeof m.type !== "string") return;
    if (m.type.slice(0, PREFIX.length) !== PREFIX) return;
    if (!isTrustedOrigin(ev.origin)) return;
    switch (m.type) {
      case "kelvo.tts.speak":
        speak(m);
        break;
      case "kelvo.tts.stop":
        if (nativeTtsAvailable) send("tts_stop", {});
        break;
      case "kelvo.tts.ping":
        ping(ev);
        break;
      default:
        break;
    }
  });
})();
