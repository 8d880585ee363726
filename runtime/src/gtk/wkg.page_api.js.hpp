// The two page-side halves of the channel, injected first into the top frame
// of every document (never into frames).
//
// The channel's own half runs in a script world of the layer's own: only it
// sees the script-message handler and only it holds the invoke key. No page
// script reaches that world's objects, and no frame and no other document
// can post to the handler at all, so nothing the page world makes (a sparse
// array of 2^25 slots, a string of 100 MiB) is ever handed to WebKit's
// message path.
//
// The page's half, in the page's world, is `window.__RT__` (and
// `window.__RT_INTERNALS__`). Worlds share the DOM, not their objects: each
// half makes a node of its own inside an open shadow root of a detached host
// element and hands the other the host (as the relatedTarget of a handshake
// event on the document, before any page script runs). From then on a call
// is one CustomEvent with the call's JSON text as its detail (long strings
// and byte payloads each one event before it), dispatched on the channel's
// node; the channel's half measures every text, puts the key in front and
// posts it; the answer comes back on the same event object, re-initialised
// with the answer as its detail, dispatched on the page half's node. The
// nodes are reachable from nothing a page holds, and sit in shadow trees, so
// `window.event` is never set while either half handles one of them.
//
// The page's own scripts run after these and may replace or hook any
// built-in: prototype setters and getters (Array.prototype[1],
// Object.prototype.toJSON), JSON.stringify, push, Object.defineProperty,
// Function.prototype.call/apply, dispatchEvent, CustomEvent. So every
// built-in the page half uses per call is taken here, before any page script
// runs, messages are built from literals and prototype-free objects only, and
// nothing runs page code while an event of the channel is being handled.
#pragma once

namespace rt::gtk {

// Page world. @EXPOSE@, @BIG@, @LIMIT@, @KEY_UNITS@ and @TOO_LARGE@ are
// filled in when the application starts.
inline constexpr const char* kPageApiScript = R"js((() => {
  "use strict";
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const keysOf = Object.keys;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const create = Object.create;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const ArrayBufferType = ArrayBuffer;
  const Bytes = Uint8Array;
  const subarray = Object.getPrototypeOf(Uint8Array.prototype).subarray;
  const fromCharCode = String.fromCharCode;
  const indexOf = String.prototype.indexOf;
  const toText = String;
  const PromiseType = Promise;
  const EventType = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const bind = Function.prototype.bind;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  const later = setTimeout;
  const ObjectPrototype = Object.prototype;
  const BIG = @BIG@;              // string arguments from this length on travel beside the JSON text
  const LIMIT = @LIMIT@;          // most UTF-16 units a call may hold
  const KEY_UNITS = @KEY_UNITS@;  // the key the channel's half puts in front of the JSON text
  const TOO_LARGE = @TOO_LARGE@;
  // The calls awaiting an answer, by their event. The map also keeps this
  // world's object of each event alive, so that the answer arrives on that
  // same object and not on a new one.
  const pending = new Map();
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;

  // The handshake: this half's node, the host that leads to it, and the
  // channel's node once its half has answered.
  const host = document.createElement("div");
  const node = host.attachShadow({ mode: "open" }).appendChild(document.createElement("span"));
  let world = null;
  let send = null;  // dispatches an event on the channel's node
  const accepted = (e) => {
    if (world !== null) return;
    const h = e.relatedTarget;
    const root = h && h.shadowRoot;
    if (!root || !root.firstChild) return;
    world = root.firstChild;
    send = apply(bind, dispatch, [world]);
  };
  node.addEventListener("rt-accept", accepted);
  const offer = () => document.dispatchEvent(new FocusEvent("rt-offer", { relatedTarget: host }));
  offer();
  if (world === null) {  // the channel's half runs later: it asks once it does
    const asked = () => {
      if (world === null) offer();
      if (world !== null) document.removeEventListener("rt-ask", asked, true);
    };
    document.addEventListener("rt-ask", asked, true);
  }

  // Answers: the value itself (null, a boolean, a number or a text), a JSON
  // text, or an error text. An entry is [resolve, reject] of the call's promise.
  const none = freeze([]);
  const entryOf = (e) => {
    const entry = apply(mapGet, pending, [e]);
    if (entry !== undefined) apply(mapDelete, pending, [e]);
    return entry;
  };
  node.addEventListener("rt-v", (e) => {
    const entry = entryOf(e);
    if (entry !== undefined) entry[0](apply(detailOf, e, none));
  });
  node.addEventListener("rt-j", (e) => {
    const entry = entryOf(e);
    if (entry === undefined) return;
    let value;
    try {
      value = parse(apply(detailOf, e, none));
    } catch (err) {
      return entry[1]("invoke: unreadable answer");
    }
    entry[0](value);
  });
  node.addEventListener("rt-e", (e) => {
    const entry = entryOf(e);
    if (entry !== undefined) entry[1](apply(detailOf, e, none));
  });

  const listeners = create(null);
  let nextListener = 1;

  const text = (e) => toText((e && e.message) || e);
  const refuse = (reason) => new PromiseType((resolve, reject) => reject(reason));
  let held = null;
  const hold = (resolve, reject) => { held = [resolve, reject]; };
  // Made once and filled for each call: what a call's JSON text is written
  // from, and how its event is made.
  const plainHead = { __proto__: null, cmd: null, args: null };
  const eventInit = { __proto__: null, detail: null };
  const fixed = (value, enumerable) => ({ __proto__: null, value, enumerable, writable: false, configurable: false });

  // Bytes travel as a string of code points 0 to 255, one per byte.
  function byteString(bytes) {
    let s = "";
    for (let i = 0; i < bytes.length; i += 8192) s += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 8192]));
    return s;
  }

  // The long strings of the call just packed, in their order, or null (set
  // last, after every piece of page code the packing may run).
  let long = null;
  let longCount = 0;

  // The JSON text of a call. Top-level string arguments from BIG units on
  // are left out of it and sent each as its own text before it: "parts"
  // names the place of each (negative when the string holds U+0000, which
  // the native side reads differently).
  function pack(cmd, args) {
    let parts = null;
    let names = null;
    let values = null;
    let strings = null;
    let count = 0;
    let units = 0;
    if (typeof args.toJSON !== "function") {
      names = keysOf(args);
      if (names.length > 0) values = create(null);
      for (let i = 0; i < names.length; i++) {
        const v = args[names[i]];
        values[i] = v;
        if (typeof v === "string" && v.length >= BIG) {
          if (parts === null) {
            parts = create(null);
            strings = create(null);
          }
          strings[count++] = v;
          units += v.length;
          parts[names[i]] = apply(indexOf, v, ["\0"]) === -1 ? count : -count;
        }
      }
    }
    if (parts === null) {
      plainHead.cmd = cmd;
      plainHead.args = args;
      const head = stringify(plainHead);
      plainHead.cmd = plainHead.args = null;
      if (head.length + KEY_UNITS > LIMIT) throw TOO_LARGE;
      long = null;
      longCount = 0;
      return head;
    }
    const small = create(null);
    for (let i = 0; i < names.length; i++) if (!(names[i] in parts)) small[names[i]] = values[i];
    const head = stringify({ __proto__: null, cmd, args: small, parts });
    if (head.length + KEY_UNITS + units > LIMIT) throw TOO_LARGE;
    long = strings;
    longCount = count;
    return head;
  }

  // A call the channel's half drops (it cannot be, short of a broken
  // handshake) is never answered: its promise stays pending.
  function invoke(cmd, args) {
    if (typeof cmd !== "string" || cmd === "") return refuse("invoke: the command name must be a non-empty string");
    if (args === undefined || args === null) args = create(null);
    let head;
    if (args instanceof ArrayBufferType || isView(args)) {
      const bytes = isView(args) ? new Bytes(args.buffer, args.byteOffset, args.byteLength) : new Bytes(args);
      head = stringify({ __proto__: null, cmd, raw: 1 });
      // Measured as the native side measures it: every string of the message.
      if (head.length + KEY_UNITS + bytes.length > LIMIT) return refuse(TOO_LARGE);
      long = create(null);
      long[0] = byteString(bytes);
      longCount = 1;
    } else if (typeof args !== "object" || isArray(args)) {
      return refuse("invoke: the arguments must be an object or bytes");
    } else {
      try {
        head = pack(cmd, args);
      } catch (e) {
        return refuse(e === TOO_LARGE ? e : "invoke: " + text(e));
      }
    }
    const promise = new PromiseType(hold);
    const entry = held;
    held = null;
    if (send === null) {  // no channel: the call waits for ever
      long = null;
      longCount = 0;
      return promise;
    }
    for (let i = 0; i < longCount; i++) {
      eventInit.detail = long[i];
      send(new EventType("rt-part", eventInit));
    }
    eventInit.detail = head;
    const call = new EventType("rt-call", eventInit);
    eventInit.detail = null;
    apply(mapSet, pending, [call, entry]);
    send(call);
    long = null;
    longCount = 0;
    return promise;
  }

  async function listen(event, handler) {
    if (typeof event !== "string") throw "listen: the event name must be a string";
    if (typeof handler !== "function") throw "listen: the handler must be a function";
    const id = nextListener++;
    listeners[id] = { __proto__: null, event, handler };
    try {
      await invoke("core:event|listen", { __proto__: null, event, id });
    } catch (e) {
      delete listeners[id];
      throw e;
    }
    return id;
  }

  async function unlisten(id) {
    const entry = listeners[id];
    if (entry === undefined) return;
    delete listeners[id];
    await invoke("core:event|unlisten", { __proto__: null, event: entry.event, id: +id });
  }

  // Called by the native side for each emit of an event this page listens for.
  function deliver(event, json) {
    let payload;
    try {
      payload = parse(json);
    } catch (e) {
      return;
    }
    for (const id in listeners) {
      const entry = listeners[id];
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id: +id, payload });
      } catch (e) {
        later(() => { throw e; }, 0);
      }
    }
  }

  const internals = create(ObjectPrototype, {
    invoke: fixed(invoke, true),
    listen: fixed(listen, true),
    unlisten: fixed(unlisten, true),
    e: fixed(deliver, false),
  });
  define(window, "__RT_INTERNALS__", fixed(freeze(internals), false));
  if (@EXPOSE@) define(window, "__RT__", fixed(freeze({ invoke, listen, unlisten }), true));
})();
)js";

// The channel's own world. @KEY@, @HANDLER@, @LIMIT@ and @TOO_LARGE@ are
// filled in when the application starts. No page script runs in this world,
// so its built-ins are its own.
//
// To the native side a call is one script message: the key and the call's
// JSON text as one string, or, with long strings, an array of that string and
// the long strings in their order. The native side answers through the
// message's reply: null, a boolean or a number as itself; a string whose
// first character tells what follows ("s" a text answer, "j" the JSON text of
// the answer, "x" the JSON text of an error text); or the reply's error with
// "e" and the error text.
inline constexpr const char* kChannelWorldScript = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  if (!channel) return;
  const KEY = @KEY@;
  const LIMIT = @LIMIT@;
  const TOO_LARGE = @TOO_LARGE@;

  const host = document.createElement("div");
  const node = host.attachShadow({ mode: "open" }).appendChild(document.createElement("span"));
  let page = null;
  const offered = (e) => {
    if (page !== null) return;
    const h = e.relatedTarget;
    const root = h && h.shadowRoot;
    if (!root || !root.firstChild) return;
    page = root.firstChild;
    document.removeEventListener("rt-offer", offered, true);
    page.dispatchEvent(new FocusEvent("rt-accept", { relatedTarget: host }));
  };
  document.addEventListener("rt-offer", offered, true);
  document.dispatchEvent(new CustomEvent("rt-ask"));

  const answer = (call, type, detail) => {
    call.initCustomEvent(type, false, false, detail);
    page.dispatchEvent(call);
  };
  const text = (e) => String((e && e.message) || e);
  const answered = (call, value) => {
    if (typeof value !== "string") return answer(call, "rt-v", value);
    const tag = value.charCodeAt(0);
    if (tag === 115) return answer(call, "rt-v", value.slice(1));
    if (tag === 106) return answer(call, "rt-j", value.slice(1));
    if (tag !== 120) return;  // no answer
    let error;
    try {
      error = JSON.parse(value.slice(1));
    } catch (e) {
      return answer(call, "rt-e", "invoke: unreadable answer");
    }
    answer(call, "rt-e", error);
  };
  const failed = (call, e) => {
    const message = e && e.message;
    if (typeof message === "string" && message.charCodeAt(0) === 101) return answer(call, "rt-e", message.slice(1));
    answer(call, "rt-e", "invoke: " + text(e));
  };

  // The long strings of the call that comes next, and their length.
  let parts = [];
  let units = 0;
  node.addEventListener("rt-part", (e) => {
    const part = e.detail;
    if (typeof part !== "string") {
      units = Infinity;
      return;
    }
    units += part.length;
    if (units <= LIMIT) parts.push(part);
  });
  node.addEventListener("rt-call", (e) => {
    const head = e.detail;
    const long = parts;
    const total = units;
    parts = [];
    units = 0;
    if (page === null || typeof head !== "string") return;
    if (head.length + KEY.length + total > LIMIT) return answer(e, "rt-e", TOO_LARGE);
    let sent;
    try {
      sent = channel.postMessage(long.length === 0 ? KEY + head : [KEY + head, ...long]);
    } catch (err) {
      return answer(e, "rt-e", "invoke: " + text(err));
    }
    sent.then((value) => answered(e, value), (err) => failed(e, err));
  });
})();
)js";

}  // namespace rt::gtk
