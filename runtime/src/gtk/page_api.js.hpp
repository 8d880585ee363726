// The page side of the channel, injected first into the top frame of every
// document. @KEY@, @HANDLER@ and @EXPOSE@ are filled in when the application
// starts. Each call is one script message; WebKit keeps its promise and the
// native side answers it through the message's reply. The key stays inside
// the closure: no global, no property, nothing a page script can enumerate.
// Message objects have no prototype, so nothing a page adds to
// Object.prototype (toJSON, setters) ever sees them.
#pragma once

namespace rt::gtk {

// Gives page scripts promise-based calls into native code and event subscriptions. invoke checks
// its arguments, lets pack or byteString build the message, posts it with the key, then settles on
// the answer: "1null" resolves with null, while "0" before a JSON text rejects with its value.
// With a short string a and a 20000-unit string b, pack sends the JSON text with a in args and
// parts {b: 1}, then b itself in slot 1. listen stores the handler before invoking, so an event
// emitted at once finds it, and removes it if the call fails. deliver runs matching handlers,
// rethrowing errors from a timer so the others still run.
inline constexpr const char* kPageApiScript = R"js((() => {
  "use strict";
  const KEY = @KEY@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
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
  const fromCharCode = String.fromCharCode;
  const PromiseType = Promise;
  const apply = Reflect.apply;
  const later = setTimeout;
  const BIG = 16384;  // string arguments from this length on travel beside the JSON text

  const listeners = create(null);
  let nextListener = 1;

  const text = (e) => String((e && e.message) || e);

  // Script messages carry no binary values: bytes travel as a string of
  // code points 0 to 255, one per byte.
  function byteString(bytes) {
    let s = "";
    for (let i = 0; i < bytes.length; i += 8192) s += apply(fromCharCode, null, bytes.subarray(i, i + 8192));
    return s;
  }

  // The JSON text of a call, or [JSON text, big strings...] when some
  // top-level string arguments are long: those are left out of the JSON and
  // "parts" names the message slot of each.
  function pack(cmd, args) {
    let small = args;
    let parts = null;
    const strings = [];
    if (typeof args.toJSON !== "function") {
      const names = keysOf(args);
      const values = [];
      for (let i = 0; i < names.length; i++) {
        const v = args[names[i]];
        values[i] = v;
        if (typeof v === "string" && v.length >= BIG) {
          if (parts === null) parts = create(null);
          strings[strings.length] = v;
          // The slot, negative when the string holds U+0000 (read differently).
          parts[names[i]] = v.indexOf("\0") === -1 ? strings.length : -strings.length;
        }
      }
      if (parts !== null) {
        small = create(null);
        for (let i = 0; i < names.length; i++)
          if (!(names[i] in parts)) small[names[i]] = values[i];
      }
    }
    const head = { __proto__: null, key: KEY, cmd, args: small };
    if (parts === null) return stringify(head);
    head.parts = parts;
    const message = [stringify(head)];
    for (let i = 0; i < strings.length; i++) message[i + 1] = strings[i];
    return message;
  }

  // The native side answers through the message's reply with "1" (resolve)
  // or "0" (reject) followed by the JSON text of the value. A call it drops is
  // never answered: its promise stays pending.
  const never = () => new PromiseType(() => {});

  async function invoke(cmd, args) {
    if (typeof cmd !== "string" || cmd === "") throw "invoke: the command name must be a non-empty string";
    if (args === undefined || args === null) args = {};
    let message;
    if (args instanceof ArrayBufferType || isView(args)) {
      const bytes = isView(args) ? new Bytes(args.buffer, args.byteOffset, args.byteLength) : new Bytes(args);
      message = [stringify({ __proto__: null, key: KEY, cmd, raw: 1 }), byteString(bytes)];
    } else if (typeof args !== "object" || isArray(args)) {
      throw "invoke: the arguments must be an object or bytes";
    } else {
      try {
        message = pack(cmd, args);
      } catch (e) {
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
      value = parse(answer.slice(1));
    } catch (e) {
      throw "invoke: unreadable answer";
    }
    if (answer.charCodeAt(0) === 49) return value;
    throw value;
  }

  async function listen(event, handler) {
    if (typeof event !== "string") throw "listen: the event name must be a string";
    if (typeof handler !== "function") throw "listen: the handler must be a function";
    const id = nextListener++;
    listeners[id] = { __proto__: null, event, handler };
    try {
      await invoke("core:event|listen", { event, id });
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
    await invoke("core:event|unlisten", { event: entry.event, id: +id });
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

  const fixed = (value, enumerable) => ({ value, enumerable, writable: false, configurable: false });
  const internals = create(Object.prototype, {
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
