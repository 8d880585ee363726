// The page channel over WebKit's script-message handler with reply, in the
// layer's own script world: the invoke key, the three gates of a page call,
// and the answers back to the page (through the message's own reply object,
// so an answer can only reach the document that asked, and a late one for a
// gone page goes nowhere).
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app.impl.hpp"
#include "wkg.page_api.js.hpp"

namespace rt {

namespace gtk {

namespace {

constexpr std::size_t kMaxUnanswered = 1024;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Keeps a reply object unanswered, so that the page's promise stays pending.
void park(Window::Impl& w, ScriptReply reply) {
  w.unanswered.push_back(std::move(reply));
  if (w.unanswered.size() > kMaxUnanswered) w.unanswered.pop_front();
}

// A message that is no call of this page's API: never answered, and one line
// on standard error at most once a second per window.
void drop(Window::Impl& w, WebKitScriptMessageReply* reply, const char* why) {
  if (auto left_out = w.drop_log.note(RateLimitedLog::Clock::now())) {
    if (*left_out == 0)
      std::fprintf(stderr, "[runtime] dropped a page message on window \"%s\": %s\n", w.label.c_str(), why);
    else
      std::fprintf(stderr, "[runtime] dropped a page message on window \"%s\": %s (and %zu more since the last line)\n",
                   w.label.c_str(), why, *left_out);
  }
  park(w, ScriptReply::ref(reply));
}

std::string not_allowed_text(std::string_view cmd, const std::string& label, const PageOrigin& origin) {
  return std::string(cmd) + " not allowed on window \"" + label + "\", webview \"" + label + "\", origin " +
         origin_text(origin);
}

// A string without U+0000, such as the call's JSON text (JSON escapes it):
// the C string will do, and jsc_value_to_string measures faster than the byte
// form.
std::string jsc_json_text(JSCValue* value) {
  GPtr<char> text(jsc_value_to_string(value));
  return text ? std::string(text.get()) : std::string();
}

// Any string, NULs included.
std::string jsc_text(JSCValue* value) {
  auto bytes = BytesRef::adopt(jsc_value_to_string_as_bytes(value));
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", data ? size : 0);
}

// Whether a head text holds more UTF-16 units than a call may. Every unit
// takes at least one byte, so only a text longer than the limit in bytes is
// counted.
bool over_limit(std::string_view text) { return text.size() > kMaxCallUnits && utf16_units(text) > kMaxCallUnits; }

// Main thread: hands the answer to WebKit, unless the window has gone.
void deliver(Reply::Impl& reply, const PageAnswer& answer) {
  ScriptReply native = std::move(reply.native);
  GRef<JSCContext> context = std::move(reply.context);  // released here, on the main thread
  if (!native) return;
  auto w = reply.window.lock();
  if (!w || !w->alive) return;
  if (answer.error_path) {
    webkit_script_message_reply_return_error_message(native.get(), answer.text.c_str());
    return;
  }
  GRef<JSCValue> value;
  switch (answer.kind) {
    case PageAnswer::Kind::Null: value = GRef<JSCValue>::adopt(jsc_value_new_null(context.get())); break;
    case PageAnswer::Kind::Boolean: value = GRef<JSCValue>::adopt(jsc_value_new_boolean(context.get(), answer.boolean)); break;
    case PageAnswer::Kind::Number: value = GRef<JSCValue>::adopt(jsc_value_new_number(context.get(), answer.number)); break;
    case PageAnswer::Kind::Text: value = GRef<JSCValue>::adopt(jsc_value_new_string(context.get(), answer.text.c_str())); break;
  }
  webkit_script_message_reply_return_value(native.get(), value.get());
}

void send_answer(const std::shared_ptr<Reply::Impl>& reply, PageAnswer answer) {
  if (on_main_thread()) return deliver(*reply, answer);
  (void)post_main([reply, answer = std::move(answer)] { deliver(*reply, answer); });
}

std::shared_ptr<Reply::Impl> make_reply(const std::shared_ptr<Window::Impl>& window, WebKitScriptMessageReply* native,
                                        JSCContext* context, const std::string& command) {
  auto impl = std::make_shared<Reply::Impl>();
  impl->window = window;
  impl->native = ScriptReply::ref(native);
  impl->context = GRef<JSCContext>::ref(context);
  impl->command = command;
  return impl;
}

void handle_message(Window::Impl& w, JSCValue* message, WebKitScriptMessageReply* native) {
  App::Impl& app = *w.app;
  // Only the channel's own half posts here, and it measures every call
  // before it sends it; the checks below are the second wall.
  const bool split = jsc_value_is_array(message);
  GRef<JSCValue> first;
  JSCValue* head_value = message;
  if (split) {
    auto length = GRef<JSCValue>::adopt(jsc_value_object_get_property(message, "length"));
    const double slots = length ? jsc_value_to_double(length.get()) : 0;
    if (!(slots >= 1)) return drop(w, native, "not a page call");
    if (slots > static_cast<double>(kMaxCallSlots + 1)) return drop(w, native, "larger than a page call may be");
    first = GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, 0));
    head_value = first.get();
  }
  if (!head_value || !jsc_value_is_string(head_value)) return drop(w, native, "not a page call");
  const std::string text = jsc_json_text(head_value);
  if (over_limit(text)) return drop(w, native, "larger than a page call may be");

  // Gate 1: the invoke key.
  auto json = call_json_after_key(text, app.invoke_key);
  if (!json) return drop(w, native, "no valid invoke key");
  auto head = decode_call_head(*json);
  if (!head) return drop(w, native, "not a page call");

  auto window = w.shared_from_this();
  auto command = take_call_command(*head);
  auto answer = make_reply(window, native, jsc_value_get_context(message), command ? *command : std::string());
  Reply reply = ImplAccess::reply(answer);
  if (!command) return reply.reject(std::move(command.error()));

  // Gate 2: the permission table, for the window and the document committed
  // in its top frame. It gates every command a manifest names; a name no
  // manifest knows is no command at all and ends in the not-found answer below.
  const PermissionTable& table = app.context.permissions;
  if (table.known(*command) && !table.allowed(*command, w.label, w.origin))
    return reply.reject(not_allowed_text(*command, w.label, w.origin));

  // The long strings, counted with the head against the limit as they are read.
  std::size_t bytes = text.size();
  std::size_t units = 0;  // counted once the bytes pass the limit
  bool too_large = false;
  auto args = take_call_args(*head, *command, split, [&](std::size_t index, bool may_hold_nul) -> std::optional<std::string> {
    auto value = GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, static_cast<guint>(index)));
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
    std::string slot = may_hold_nul ? jsc_text(value.get()) : jsc_json_text(value.get());
    bytes += slot.size();
    if (bytes > kMaxCallUnits) {
      if (units == 0) units = utf16_units(text);
      units += utf16_units(slot);
      if (units > kMaxCallUnits) {
        too_large = true;
        return std::nullopt;
      }
    }
    return slot;
  });
  if (too_large) {  // dropped, not answered
    answer->answered = true;
    answer->native.reset();
    return drop(w, native, "larger than a page call may be");
  }
  if (!args) return reply.reject(std::move(args.error()));

  Invoke call{std::move(*command), std::move(*args), ImplAccess::window(window), w.origin, reply, w.document};

  // Gate 3: the layer's own commands, then the application's handler.
  if (answer_default_command(app, call)) return;
  bool handled = false;
  try {
    handled = app.handler && app.handler(call);
  } catch (const std::exception& e) {
    reply.reject("command " + call.command + " failed: " + e.what());
    return;
  } catch (...) {
    reply.reject("command " + call.command + " failed");
    return;
  }
  if (!handled) reply.reject("command " + call.command + " not found");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* native,
                           gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (w->alive) handle_message(*w, message, native);
  return TRUE;  // answered now, later, or never (kept pending)
}

// A new document in the top frame: its origin is the one its calls are
// checked against until the next commit, and it has none of the old one's
// listeners or calls.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<Window::Impl*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  w->origin = page_origin_of(uri ? uri : "", w->app->context.local_scheme);
  static std::atomic<std::uint64_t> documents{0};
  w->document = ++documents;
  w->page_listeners.clear();
  release_unanswered(*w);  // their document is gone
}

}  // namespace

Result<std::string> make_invoke_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("cannot make the invoke key: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

// The page world's half holds no key: only the channel's own world does.
std::string build_page_api_script(std::string_view key, bool expose_global) {
  std::string script = kPageApiScript;
  replace_all(script, "@EXPOSE@", expose_global ? "true" : "false");
  replace_all(script, "@BIG@", std::to_string(kLongStringUnits));
  replace_all(script, "@LIMIT@", std::to_string(kMaxCallUnits));
  replace_all(script, "@KEY_UNITS@", std::to_string(key.size()));
  replace_all(script, "@TOO_LARGE@", script_string(call_too_large_text()));
  return script;
}

std::string build_channel_world_script(std::string_view key) {
  std::string script = kChannelWorldScript;
  replace_all(script, "@KEY@", script_string(key));
  replace_all(script, "@HANDLER@", script_string(kChannelHandler));
  replace_all(script, "@LIMIT@", std::to_string(kMaxCallUnits));
  replace_all(script, "@TOO_LARGE@", script_string(call_too_large_text()));
  return script;
}

void release_unanswered(Window::Impl& w) { w.unanswered.clear(); }

void attach_channel(Window::Impl& w) {
  const std::string signal = std::string("script-message-with-reply-received::") + kChannelHandler;
  w.signals.push_back(connect(w.content.get(), signal.c_str(), &on_script_message, &w));
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), kChannelHandler,
                                                                          kChannelWorld);
  w.signals.push_back(connect(w.webview.get(), "load-changed", &on_load_changed, &w));
}

void detach_channel(Window::Impl& w) {
  if (w.content)
    webkit_user_content_manager_unregister_script_message_handler_in_world(w.content.get(), kChannelHandler,
                                                                           kChannelWorld);
}

void run_script(Window::Impl& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w.webview.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace gtk

namespace {

// WebKit and JavaScriptCore references, let go on the main thread only: held
// off it (the loop has ended and the task that would release them never
// runs), they are leaked rather than touched there.
struct MainThreadRefs {
  gtk::ScriptReply reply;
  gtk::GRef<JSCContext> context;
  MainThreadRefs(gtk::ScriptReply r, gtk::GRef<JSCContext> c) : reply(std::move(r)), context(std::move(c)) {}
  MainThreadRefs(MainThreadRefs&&) = default;
  MainThreadRefs& operator=(MainThreadRefs&&) = delete;
  ~MainThreadRefs() {
    if (gtk::on_main_thread()) return;
    (void)reply.release();
    (void)context.release();
  }
};

}  // namespace

// A Reply dropped unanswered (a body that threw, or forgot to answer) rejects
// the page's call, on the main thread, so that no promise waits for ever.
Reply::Impl::~Impl() {
  if (!native) return;
  if (answered.load()) {  // an answer that could not be handed over (the loop has ended)
    MainThreadRefs left(std::move(native), std::move(context));
    return;
  }
  auto refs = std::make_shared<MainThreadRefs>(std::move(native), std::move(context));
  auto finish = [refs, owner = std::move(window), error = page_error("command " + command + " ended without an answer")]() {
    Reply::Impl answer;
    answer.native = std::move(refs->reply);
    answer.context = std::move(refs->context);
    answer.window = owner;
    gtk::deliver(answer, error);
  };
  if (gtk::on_main_thread())
    finish();
  else
    (void)gtk::post_main(std::move(finish));
}

void Reply::resolve(Json value) {
  if (!impl_ || impl_->answered.exchange(true)) return;
  gtk::send_answer(impl_, page_answer(value));
}

void Reply::reject(std::string error) {
  if (!impl_ || impl_->answered.exchange(true)) return;
  gtk::send_answer(impl_, page_error(error));
}

bool Reply::answered() const { return impl_ && impl_->answered.load(); }

}  // namespace rt
