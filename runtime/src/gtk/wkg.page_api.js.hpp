// The page side of the channel, injected first into the top frame of every
// document. @KEY@, @HANDLER@, @EXPOSE@, @BIG@, @LIMIT@ and @TOO_LARGE@ are
// filled in when the application starts. Each call is one script message;
// WebKit keeps its promise and the native side answers it through the
// message's reply.
//
// The page's own scripts run after this one and may replace or hook any
// built-in: prototype setters and getters (Array.prototype[1],
// Object.prototype.toJSON), JSON.stringify, push, Object.defineProperty,
// Function.prototype.call/apply. So every built-in the calls use is taken here,
// before any page script runs, and the key only ever sits in the closure and
// in prototype-free objects and literals made here: no global, no property,
// no element assignment, no call through anything a page can reach.
#pragma once

namespace rt::gtk {

inline constexpr const char* kPageApiScript = R"js((() => {
  "use strict";
  const KEY = @KEY@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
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
  const ArrayType = Array;
  const Bytes = Uint8Array;
  const subarray = Object.getPrototypeOf(Uint8Array.prototype).subarray;
  const fromCharCode = String.fromCharCode;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const charCodeAt = String.prototype.charCodeAt;
  const toText = String;
  const PromiseType = Promise;
  const later = setTimeout;
  const ObjectPrototype = Object.prototype;
  const BIG = @BIG@;          // string arguments from this length on travel beside the JSON text
  const LIMIT = @LIMIT@;      // most UTF-16 units a call may hold
  const TOO_LARGE = @TOO_LARGE@;

  const listeners = create(null);
  let nextListener = 1;

  const text = (e) => toText((e && e.message) || e);
  const slot = (value) => ({ __proto__: null, value, writable: true, enumerable: true, configurable: true });

  // Script messages carry no binary values: bytes travel as a string of
  // code points 0 to 255, one per byte.
  function byteString(bytes) {
    let s = "";
    for (let i = 0; i < bytes.length; i += 8192) s += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 8192]));
    return s;
  }

  // The JSON text of a call, or [JSON text, long strings...] when some
  // top-level string arguments are long: those are left out of the JSON and
  // "parts" names the message slot of each (negative when the string holds
  // U+0000, which the native side reads differently).
  function pack(cmd, args) {
    let parts = null;
    let names = null;
    let values = null;
    let count = 0;
    let units = 0;
    if (typeof args.toJSON !== "function") {
      names = keysOf(args);
      values = create(null);
      for (let i = 0; i < names.length; i++) {
        const v = args[names[i]];
        values[i] = v;
        if (typeof v === "string" && v.length >= BIG) {
          if (parts === null) parts = create(null);
          count++;
          units += v.length;
          parts[names[i]] = apply(indexOf, v, ["\0"]) === -1 ? count : -count;
        }
      }
    }
    if (parts === null) {
      const head = stringify({ __proto__: null, key: KEY, cmd, args });
      if (head.length > LIMIT) throw TOO_LARGE;
      return head;
    }
    const small = create(null);
    for (let i = 0; i < names.length; i++) if (!(names[i] in parts)) small[names[i]] = values[i];
    const head = stringify({ __proto__: null, key: KEY, cmd, args: small, parts });
    if (head.length + units > LIMIT) throw TOO_LARGE;
    const message = new ArrayType(count + 1);
    define(message, 0, slot(head));
    for (let i = 0, n = 0; i < names.length; i++)
      if (names[i] in parts) define(message, ++n, slot(values[i]));
    return message;
  }

  // The native side answers through the message's reply with "1" (resolve)
  // or "0" (reject) followed by the JSON text of the value. A call it drops
  // (no valid key) is never answered: its promise stays pending.
  const never = () => new PromiseType(() => {});

  async function invoke(cmd, args) {
    if (typeof cmd !== "string" || cmd === "") throw "invoke: the command name must be a non-empty string";
    if (args === undefined || args === null) args = create(null);
    let message;
    if (args instanceof ArrayBufferType || isView(args)) {
      const bytes = isView(args) ? new Bytes(args.buffer, args.byteOffset, args.byteLength) : new Bytes(args);
      const head = stringify({ __proto__: null, key: KEY, cmd, raw: 1 });
      // Measured as the native side measures it: every string of the message.
      if (head.length + bytes.length > LIMIT) throw TOO_LARGE;
      message = [head, byteString(bytes)];
    } else if (typeof args !== "object" || isArray(args)) {
      throw "invoke: the arguments must be an object or bytes";
    } else {
      try {
        message = pack(cmd, args);
      } catch (e) {
        if (e === TOO_LARGE) throw e;
        throw "invoke: " + text(e);
      }
    }
    let answer;
    try {
      answer = await post(message);
    } catch (e) {
      throw "invoke: " + text(e);
    }
    if (typeof answer !== "string" || answer.length < 2) return never();
    let value;
    try {
      value = parse(apply(slice, answer, [1]));
    } catch (e) {
      throw "invoke: unreadable answer";
    }
    if (apply(charCodeAt, answer, [0]) === 49) return value;
    throw value;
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

  const fixed = (value, enumerable) => ({ __proto__: null, value, enumerable, writable: false, configurable: false });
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

}  // namespace rt::gtk
