// Catalogue install relay: on the catalogue panel's pages it answers the
// install-bridge messages the page posts to its own window. Downloads stream
// through the page with its own credentials and reach the shell in base64
// chunks; installing, listing and launching go through the catalogue commands.
(function () {
  "use strict";

  var PANEL_DOMAIN = "@KELVO_PANEL_DOMAIN@";
  var ACTIVE_PATH = "/app/tervik-desktop";
  var PROGRESS_MS = 500;
  var CHUNK_BYTES = 2 << 20;
  var B64_SLICE = 0x8000;
  var SIZE_TOLERANCE = 4096;

  var path = window.location.pathname;
  if (path !== ACTIVE_PATH && path.slice(0, ACTIVE_PATH.length + 1) !== ACTIVE_PATH + "/") return;
  if (!window.__RT__ && !window.__RT_INTERNALS__) return;

  var origin = window.location.origin;
  var jobs = Object.create(null);
  // The shell stages one download at a time, so installs run one after another.
  var queue = Promise.resolve();
  // https, any labels, the panel domain, then the path.
  var ADDRESS = new RegExp("^https://([a-z0-9-]+\\.)*" + PANEL_DOMAIN.replace(/\./g, "\\.") + "/", "i");

  function invokerOf(o) {
    return o && typeof o.invoke === "function" ? o : null;
  }

  function inv(cmd, args) {
    var o = invokerOf(window.__RT__) || invokerOf(window.__RT_INTERNALS__);
    if (!o) return Promise.reject(new Error("no shell"));
    try {
      return Promise.resolve(o.invoke(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function reply(m) {
    var out = { kelvoTervikReply: 1 };
    for (var k in m) out[k] = m[k];
    try {
      window.postMessage(out, origin);
    } catch (e) {
      // An origin that cannot be a target (an opaque one) gets no replies.
    }
  }

  // The engine's own encoder when it has one (same text, far faster); else
  // the bytes become characters a slice at a time and are encoded once.
  var nativeToBase64 = typeof Uint8Array.prototype.toBase64 === "function" ? Uint8Array.prototype.toBase64 : null;

  function b64(u8) {
    if (nativeToBase64) return nativeToBase64.call(u8);
    var parts = [];
    for (var i = 0; i < u8.length; i += B64_SLICE) {
      parts.push(String.fromCharCode.apply(null, u8.subarray(i, i + B64_SLICE)));
    }
    return btoa(parts.join(""));
  }

  function reasonOf(e) {
    return e !== null && e !== undefined && e.message !== undefined ? String(e.message) : String(e);
  }

  function fileNameOf(address, key) {
    var before = address.split("?")[0];
    var last = before.slice(before.lastIndexOf("/") + 1);
    var name;
    try {
      name = decodeURIComponent(last);
    } catch (e) {
      name = last;  // not valid percent-encoding: the shell cleans the raw text
    }
    return name || key + ".exe";
  }

  // Ends one install's entry; a later install of the same key has its own,
  // which stays for its cancel.
  function forget(key, job) {
    if (jobs[key] === job) delete jobs[key];
  }

  // The download and installation of one accepted request.
  async function run(m, key, address, name, job) {
    try {
      var response = await fetch(address, {
        credentials: "include",
        signal: job.ac ? job.ac.signal : undefined,
      });
      if (!(response.status >= 200 && response.status <= 299) || !response.body) {
        throw new Error("download " + response.status);
      }
      var length = Number(response.headers.get("Content-Length"));
      var total = length > 0 ? length : typeof m.size === "number" && m.size > 0 ? m.size : 0;
      var reader = response.body.getReader();
      var received = 0;
      var lastT = Date.now();
      var lastB = 0;
      var buf = [];
      var bufLen = 0;

      // The next `n` buffered bytes as one array: a view when the first piece
      // holds them all (a read can return many megabytes at once when the
      // network was faster than the shell), else a copy of the pieces.
      var take = function (n) {
        var first = buf[0];
        if (first.length >= n) {
          if (first.length === n) buf.shift();
          else buf[0] = first.subarray(n);
          bufLen -= n;
          return first.length === n ? first : first.subarray(0, n);
        }
        var all = new Uint8Array(n);
        var at = 0;
        while (at < n) {
          var piece = buf[0];
          var part = Math.min(piece.length, n - at);
          all.set(part === piece.length ? piece : piece.subarray(0, part), at);
          if (part === piece.length) buf.shift();
          else buf[0] = piece.subarray(part);
          at += part;
        }
        bufLen -= n;
        return all;
      };

      // Sends the buffered bytes in chunks of 2 MiB, one call at a time; what
      // is left below 2 MiB waits for more bytes, unless the body has ended.
      var flush = async function (last) {
        while (bufLen >= CHUNK_BYTES || (last && bufLen > 0)) {
          if (job.cancelled) throw new Error("cancelled");
          await inv("kelvo_tervik_chunk", { data: b64(take(Math.min(bufLen, CHUNK_BYTES))) });
        }
      };

      await inv("kelvo_tervik_begin", { filename: name, total: total || null });
      for (;;) {
        var piece = await reader.read();
        if (job.cancelled) throw new Error("cancelled");
        if (piece.done) {
          await flush(true);
          break;
        }
        var bytes = piece.value;
        buf.push(bytes);
        bufLen += bytes.length;
        received += bytes.length;
        var now = Date.now();
        if (now - lastT >= PROGRESS_MS) {
          var rate = ((received - lastB) * 1000) / (now - lastT);
          lastT = now;
          lastB = received;
          reply({ op: "progress", key: key, received: received, total: total, rate: rate });
        }
        if (bufLen >= CHUNK_BYTES) await flush(false);
      }

      reply({ op: "progress", key: key, received: received, total: total || received, rate: 0 });
      reply({ op: "state", key: key, state: "verifying" });
      if (m.size !== undefined && m.size !== null && m.size !== 0 &&
          Math.abs(received - m.size) > SIZE_TOLERANCE) {
        throw new Error("size differs from the catalogue");
      }
      reply({ op: "state", key: key, state: "installing" });
      var answer = await inv("kelvo_tervik_install", { kind: m.kind ? m.kind : null });
      forget(key, job);
      if (answer && typeof answer === "object" && answer.exit === 0) {
        reply({ op: "state", key: key, state: "installed", path: typeof answer.path === "string" ? answer.path : "" });
      } else {
        reply({ op: "state", key: key, state: "failed",
                reason: "installer exit " + (answer === null || answer === undefined ? "?" : String(answer.exit)) });
      }
    } catch (e) {
      var cancelled = job.cancelled;
      forget(key, job);
      inv("kelvo_tervik_cancel").catch(function () {});
      reply({ op: "state", key: key, state: cancelled ? "cancelled" : "failed", reason: reasonOf(e) });
    }
  }

  function install(m) {
    var key = m.key;
    var url = m.url === undefined || m.url === null ? "" : String(m.url);
    var address;
    try {
      address = new URL(url, window.location.href).href;
    } catch (e) {
      address = url;
    }
    if (!ADDRESS.test(address)) {
      reply({ op: "state", key: key, state: "failed", reason: "not a Kelvo address" });
      return;
    }
    var job = { cancelled: false, ac: typeof AbortController === "function" ? new AbortController() : null };
    jobs[key] = job;
    var name = fileNameOf(address, key);
    reply({ op: "state", key: key, state: "downloading" });
    queue = queue.then(function () {
      return run(m, key, address, name, job);
    });
  }

  window.addEventListener("message", function (ev) {
    var m = ev.data;
    if (ev.source !== window || m === null || m === undefined || m.kelvoTervik !== 1) return;
    switch (m.op) {
      case "hello":
        reply({ op: "hello", ok: true });
        break;
      case "installed":
        inv("kelvo_tervik_installed").then(function (apps) {
          reply({ op: "installed", id: m.id, apps: Array.isArray(apps) && apps.length ? apps : [] });
        }, function () {
          reply({ op: "installed", id: m.id, apps: [] });
        });
        break;
      case "launch":
        inv("kelvo_tervik_launch", { path: m.path === undefined || m.path === null ? "" : String(m.path) })
          .then(function () {
            reply({ op: "launched", id: m.id });
          }, function (e) {
            reply({ op: "launched", id: m.id, error: String(e) });
          });
        break;
      case "cancel": {
        var job = jobs[m.key];
        if (job) {
          job.cancelled = true;
          if (job.ac) {
            try {
              job.ac.abort();
            } catch (e) {
              // Nothing more to stop.
            }
          }
        }
        break;
      }
      case "install":
        install(m);
        break;
      default:
        break;
    }
  });

  reply({ op: "hello", ok: true });
})();
