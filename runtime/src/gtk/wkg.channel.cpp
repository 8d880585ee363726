// The page channel over WebKit's script-message handler with reply: the
// invoke key, the three gates of a page call, and the answers back to the
// page (through the message's own reply object, so an answer can only reach
// the document that asked, and a late one for a gone page goes nowhere).
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app.impl.hpp"
#include "page_api.js.hpp"

namespace rt {

namespace gtk {

namespace {

constexpr const char* kHandlerName = "rtChannel";
constexpr std::size_t kMaxUnanswered = 1024;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Keeps a reply object unanswered, so that the page's promise stays pending.
void park(Window::Impl& w, WebKitScriptMessageReply* reply) {
  w.unanswered.push_back(reply);
  if (w.unanswered.size() > kMaxUnanswered) {
    webkit_script_message_reply_unref(w.unanswered.front());
    w.unanswered.pop_front();
  }
}

void drop(Window::Impl& w, WebKitScriptMessageReply* reply, const char* why) {
  std::fprintf(stderr, "[runtime] dropped a page message on window \"%s\": %s\n", w.label.c_str(), why);
  park(w, webkit_script_message_reply_ref(reply));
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
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

// JSON.stringify writes a lone UTF-16 surrogate as a \uXXXX escape, which is
// no Unicode text; such escapes become U+FFFD (as they do in the strings that
// travel beside the JSON). Called only when the text did not parse.
bool repair_lone_surrogates(std::string& json) {
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 4 > json.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int d = g_ascii_xdigit_value(json[k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(json.size());
  bool changed = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out.push_back(json[i]);
      continue;
    }
    if (json[i + 1] != 'u') {  // another escape: copy both bytes
      out.append(json, i, 2);
      ++i;
      continue;
    }
    const int unit = hex4(i + 2);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 8 <= json.size() && json.compare(i + 6, 2, "\\u") == 0) {
      const int next = hex4(i + 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {  // a proper pair
        out.append(json, i, 12);
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\ufffd";
      changed = true;
    } else {
      out.append(json, i, 6);  // clamped at the end of the text
    }
    i += 5;
  }
  if (changed) json.swap(out);
  return changed;
}

// The raw byte payload in slot 1 of an array message. Script messages carry
// no binary values, so the page sends the bytes as a string of code points
// 0 to 255 (one per byte), which arrives here as UTF-8.
std::optional<std::vector<std::uint8_t>> raw_bytes(JSCValue* message) {
  auto slot = GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, 1));
  if (!slot || !jsc_value_is_string(slot.get())) return std::nullopt;
  const std::string text = jsc_text(slot.get());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      bytes.push_back(lead);
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[++i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      bytes.push_back(static_cast<std::uint8_t>(((lead & 0x03) << 6) | (next & 0x3F)));
    } else {
      return std::nullopt;  // a code point above 255
    }
  }
  return bytes;
}

// Puts the long strings that travelled beside the JSON back into `args`.
// A slot is negative when its string holds U+0000, which the faster C-string
// read would cut short.
Status restore_parts(JSCValue* message, const Json& parts, Json& args) {
  if (!parts.is_object()) return fail("malformed string parts");
  for (const auto& [name, slot] : parts.items()) {
    if (!slot.is_number_integer()) return fail("malformed string parts");
    const std::int64_t signed_slot = slot.get<std::int64_t>();
    const std::int64_t index = signed_slot < 0 ? -signed_slot : signed_slot;
    if (index == 0 || index > (1 << 20)) return fail("malformed string parts");
    auto value = GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, static_cast<guint>(index)));
    if (!value || !jsc_value_is_string(value.get())) return fail("malformed string parts");
    args[name] = signed_slot < 0 ? jsc_text(value.get()) : jsc_json_text(value.get());
  }
  return {};
}

// Main thread: hands the answer to WebKit, unless the window has gone.
void deliver(const std::shared_ptr<Reply::Impl>& reply, bool ok, const std::string& json) {
  WebKitScriptMessageReply* native = std::exchange(reply->native, nullptr);
  GRef<JSCContext> context = std::move(reply->context);  // released here, on the main thread
  if (!native) return;
  if (auto w = reply->window.lock(); w && w->alive) {
    // "1" or "0" (resolve or reject), then the JSON text.
    std::string text;
    text.reserve(json.size() + 1);
    text.push_back(ok ? '1' : '0');
    text += json;
    JSCValue* value = jsc_value_new_string(context.get(), text.c_str());
    webkit_script_message_reply_return_value(native, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(native);
}

void send_answer(const std::shared_ptr<Reply::Impl>& reply, bool ok, std::string json) {
  if (on_main_thread()) return deliver(reply, ok, json);
  (void)post_main([reply, ok, json = std::move(json)] { deliver(reply, ok, json); });
}

Reply make_reply(const std::shared_ptr<Window::Impl>& window, WebKitScriptMessageReply* native, JSCContext* context) {
  auto impl = std::make_shared<Reply::Impl>();
  impl->window = window;
  impl->native = webkit_script_message_reply_ref(native);
  impl->context = GRef<JSCContext>::ref(context);
  return ImplAccess::reply(std::move(impl));
}

void handle_message(Window::Impl& w, JSCValue* message, WebKitScriptMessageReply* native) {
  App::Impl& app = *w.app;
  const bool split = jsc_value_is_array(message);
  GRef<JSCValue> first;
  JSCValue* head_value = message;
  if (split) {
    first = GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, 0));
    head_value = first.get();
  }
  if (!head_value || !jsc_value_is_string(head_value)) return drop(w, native, "not a page call");
  std::string text = jsc_json_text(head_value);
  Json head = Json::parse(text, nullptr, false);
  if (head.is_discarded() && repair_lone_surrogates(text)) head = Json::parse(text, nullptr, false);
  if (!head.is_object()) return drop(w, native, "not a page call");

  // Gate 1: the invoke key.
  auto key = head.find("key");
  if (key == head.end() || !key->is_string() || !same_key(key->get_ref<const std::string&>(), app.invoke_key))
    return drop(w, native, "no valid invoke key");

  auto window = w.shared_from_this();
  Reply reply = make_reply(window, native, jsc_value_get_context(message));
  auto cmd = head.find("cmd");
  if (cmd == head.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return reply.reject("invalid page call: no command name");
  std::string command = std::move(cmd->get_ref<std::string&>());

  // Gate 2: the permission table, for the window and the page it shows now.
  // It gates every command a manifest names; a name no manifest knows is no
  // command at all and ends in the not-found answer below.
  const char* uri = webkit_web_view_get_uri(w.webview.get());
  if (!uri) uri = "";
  if (w.origin_uri != uri) {  // parsed once per address
    w.origin_uri = uri;
    w.origin = page_origin_of(uri, app.context.local_scheme);
  }
  PageOrigin origin = w.origin;
  const PermissionTable& table = app.context.permissions;
  if (table.known(command) && !table.allowed(command, w.label, origin))
    return reply.reject(not_allowed_text(command, w.label, origin));

  Args args;
  if (head.contains("raw")) {
    auto bytes = split ? raw_bytes(message) : std::nullopt;
    if (!bytes) return reply.reject("invalid page call: unreadable byte payload for " + command);
    args = Args::raw(std::move(*bytes));
  } else {
    auto found = head.find("args");
    Json object = found == head.end() || found->is_null() ? Json::object() : std::move(*found);
    if (auto parts = head.find("parts"); parts != head.end()) {
      if (!object.is_object()) return reply.reject("invalid page call: string parts without an argument object");
      if (auto restored = split ? restore_parts(message, *parts, object) : fail("malformed string parts"); !restored)
        return reply.reject("invalid page call: " + restored.error());
    }
    args = Args(std::move(object));
  }

  Invoke call{std::move(command), std::move(args), ImplAccess::window(window), std::move(origin), reply};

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

// A new document has none of the old one's listeners or calls.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<Window::Impl*>(data);
  w->page_listeners.clear();
  w->page_listener_count = 0;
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

std::string build_page_api_script(std::string_view key, bool expose_global) {
  std::string script = kPageApiScript;
  replace_all(script, "@KEY@", script_string(key));
  replace_all(script, "@HANDLER@", script_string(kHandlerName));
  replace_all(script, "@EXPOSE@", expose_global ? "true" : "false");
  return script;
}

void release_unanswered(Window::Impl& w) {
  for (WebKitScriptMessageReply* reply : w.unanswered) webkit_script_message_reply_unref(reply);
  w.unanswered.clear();
}

void attach_channel(Window::Impl& w) {
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  w.signals.push_back(connect(w.content.get(), signal.c_str(), &on_script_message, &w));
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), kHandlerName, nullptr);
  w.signals.push_back(connect(w.webview.get(), "load-changed", &on_load_changed, &w));
}

void detach_channel(Window::Impl& w) {
  if (w.content) webkit_user_content_manager_unregister_script_message_handler(w.content.get(), kHandlerName);
}

void run_script(Window::Impl& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w.webview.get(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace gtk

// An unanswered reply object goes to its window's pending list (on the main
// thread), so that dropping a Reply sends the page nothing.
Reply::Impl::~Impl() {
  if (!native && !context) return;
  // WebKit and JavaScriptCore objects are let go on the main thread only; a
  // task that never runs (the loop has ended) leaks them rather than touch
  // them here.
  struct Left {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::weak_ptr<Window::Impl> owner;
  };
  auto* left = new Left{std::exchange(native, nullptr), context.release(), std::move(window)};
  auto finish = [left] {
    std::unique_ptr<Left> own(left);
    if (own->context) g_object_unref(own->context);
    if (!own->reply) return;
    if (auto w = own->owner.lock(); w && w->alive)
      gtk::park(*w, own->reply);
    else
      webkit_script_message_reply_unref(own->reply);
  };
  if (gtk::on_main_thread())
    finish();
  else
    (void)gtk::post_main(std::move(finish));
}

void Reply::resolve(Json value) {
  if (!impl_ || impl_->answered.exchange(true)) return;
  gtk::send_answer(impl_, true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::reject(std::string error) {
  if (!impl_ || impl_->answered.exchange(true)) return;
  gtk::send_answer(impl_, false, gtk::script_string(error));
}

bool Reply::answered() const { return impl_ && impl_->answered.load(); }

}  // namespace rt
