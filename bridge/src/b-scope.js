// Scope guard: keeps a shell window on its own panel. The host root is the
// platform's launcher, and the edge server serves it for any address it does
// not know; apps under a path prefix sometimes send the window there (a call
// that ends goes to "/", a sign-in guard writes /auth?redirect=... without the
// prefix). A plain assignment of the page address cannot be caught inside the
// page, but this script runs first on every load: when the top frame lands on
// a launcher entry page of its own host, without a sign-in parameter, it goes
// back to the window's start address, replacing the launcher in the history.
// A loop limit lets the window rest on the launcher when the start address
// itself leads there.
(function () {
  "use strict";

  // Query keys of sign-in and hand-off addresses, which find their way back
  // to the panel by themselves.
  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "kelvo_sso", "signin", "login", "ticket"];
  var LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  var BROWSER_PANEL = "/app/browser";
  var OWN_PANEL = /^\/app\/([^\/]+)/;

  // Loop counter in session storage: returns that follow each other within
  // RUN_WINDOW_MS, at most STORED_LIMIT of them.
  var BOUNCE_KEY = "kelvo.scope.bounce";
  var RUN_WINDOW_MS = 15000;
  var STORED_LIMIT = 3;
  // Without storage the count travels in the address.
  var COUNTER_PARAM = "kvb";
  var COUNTER_LIMIT = 2;
  var COUNTER_IN_ADDRESS = /[?&]kvb=(\d+)/;

  if (window.__KV_SCOPE_GUARD__) return;
  window.__KV_SCOPE_GUARD__ = true;

  // Taken while the document is still ours alone: page scripts that run
  // later cannot change what the guard uses.
  var URLCtor = window.URL;
  var location = window.location;

  function parse(text) {
    try {
      return new URLCtor(text);
    } catch (e) {
      return null;
    }
  }

  function isLauncherEntry(p) {
    return LAUNCHER_PATHS.indexOf(p) >= 0;
  }

  function hasKeepParam(u) {
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (u.searchParams.has(KEEP_PARAMS[i])) return true;
    }
    return false;
  }

  // The address the window must go back to, or "" to leave it alone.
  function scopeTarget(startStr, hereStr, refStr) {
    var s = parse(startStr);
    var h = parse(hereStr);
    if (!s || !h) return "";
    if (h.origin !== s.origin) return "";
    var m = OWN_PANEL.exec(s.pathname);
    if (!m) return "";
    var own = "/app/" + m[1];
    if (own === BROWSER_PANEL) return "";
    var p = h.pathname;
    if (p === own || p.slice(0, own.length + 1) === own + "/") return "";
    if (hasKeepParam(h)) return "";
    if (isLauncherEntry(p)) return s.href;
    if (refStr) {
      // A document that came from the launcher's entry page is the
      // launcher's doing, whichever panel it names.
      var r = parse(refStr);
      if (r && r.origin === s.origin && isLauncherEntry(r.pathname)) return s.href;
    }
    return "";
  }

  window.__kvScopeTarget = scopeTarget;

  function isTopFrame() {
    return window.top === window;
  }

  function referrer() {
    try {
      var ref = window.document.referrer;
      return typeof ref === "string" ? ref : "";
    } catch (e) {
      return "";
    }
  }

  // True when the stored loop counter allows one more return; counts it.
  // Throws when session storage cannot be used.
  function storedCountAllows(now) {
    var storage = window.sessionStorage;
    var n = 0;
    var raw = storage.getItem(BOUNCE_KEY);
    if (raw) {
      var rec = JSON.parse(raw);
      if (rec && typeof rec === "object" && typeof rec.t === "number" && now - rec.t < RUN_WINDOW_MS &&
          typeof rec.n === "number") {
        n = rec.n | 0;
      }
    }
    if (n >= STORED_LIMIT) return false;
    storage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
    return true;
  }

  function countInAddress(here) {
    try {
      var m = COUNTER_IN_ADDRESS.exec(here);
      return m ? parseInt(m[1], 10) : 0;
    } catch (e) {
      return 0;
    }
  }

  function returnWithCounter(here, target) {
    var seen = countInAddress(here);
    if (seen >= COUNTER_LIMIT) return;
    try {
      var u = new URLCtor(target);
      u.searchParams.set(COUNTER_PARAM, String(seen + 1));
      location.replace(u.href);
    } catch (e) {
      // Stay where we are.
    }
  }

  function main() {
    if (!isTopFrame()) return;
    var start = window.__KV_PANEL_URL;
    if (typeof start !== "string" || !start) return;
    var here = location.href;
    var target = scopeTarget(start, here, referrer());
    if (!target) return;
    var allowed;
    try {
      allowed = storedCountAllows(Date.now());
    } catch (e) {
      returnWithCounter(here, target);
      return;
    }
    if (allowed) location.replace(target);
  }

  try {
    main();
  } catch (e) {
    // The guard must never break a page.
  }
})();
