// A catalogue download through the bridge's install relay (fetch, base64
// chunks, the catalogue commands staging and installing the file) side by
// side, in one window and one run, with the bare page channel carrying the
// same bytes: WebKitGTK's script message with reply, and the webview layer's
// channel with a command that does nothing. The page is the catalogue page of
// bench/tervik-bench.html, served over HTTPS by the test harness's panel
// server; bench/bench_tervik.mjs sets that up, runs this and reads the result
// line it prints (JSON) together with the memory it sampled.
//
//   bench_tervik <page url>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/bridge_script.hpp"
#include "download_slot.hpp"
#include "runtime/app.hpp"
#include "runtime/default_commands.hpp"
#include "tervik.hpp"

namespace {

gboolean on_bare_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const std::size_t length = std::strlen(text);
  g_free(text);
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(length));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void answer(rt::Reply& reply, rt::Result<rt::Json> result) {
  if (result)
    reply.resolve(std::move(*result));
  else
    reply.reject(std::move(result.error()));
}

// Time spent natively in the chunk command (decode, append), over all calls.
double g_chunk_seconds = 0;
long g_chunks = 0;

bool handle(rt::Invoke& call) {
  const std::string& c = call.command;
  if (c == "kelvo_tervik_begin") return answer(call.reply, kelvo::kelvo_tervik_begin(call)), true;
  if (c == "kelvo_tervik_chunk") {
    const auto t0 = std::chrono::steady_clock::now();
    answer(call.reply, kelvo::kelvo_tervik_chunk(call));
    g_chunk_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++g_chunks;
    return true;
  }
  if (c == "kelvo_tervik_cancel") return answer(call.reply, kelvo::kelvo_tervik_cancel(call)), true;
  if (c == "kelvo_tervik_install") return kelvo::kelvo_tervik_install(std::move(call)), true;
  if (c == "bench_sink") {
    const rt::Json& args = call.args.json();
    auto it = args.find("data");
    call.reply.resolve(it != args.end() && it->is_string() ? it->get_ref<const std::string&>().size() : 0);
    return true;
  }
  if (c == "bench_done") {
    rt::Json result = call.args.json();
    result["native_chunk_ms"] = g_chunks ? g_chunk_seconds * 1e3 / static_cast<double>(g_chunks) : 0.0;
    std::printf("%s\n", result.dump().c_str());
    std::fflush(stdout);
    call.reply.resolve(nullptr);
    rt::App::current()->exit(call.args.json().contains("error") ? 1 : 0);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_tervik <page url>\n");
    return 2;
  }
  const std::string page = argv[1];
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  rt::Manifest bench{"bench",
                     {{"allow-bench",
                       {"kelvo_tervik_begin", "kelvo_tervik_chunk", "kelvo_tervik_cancel", "kelvo_tervik_install",
                        "bench_sink", "bench_done"},
                       {}}},
                     {}};
  auto manifests = rt::default_manifests();
  manifests.push_back(bench);
  rt::Grant grant{{"bench:allow-bench"}, {"bench"}, {{rt::PageOrigin::Kind::Remote, "https", "*"}}};
  auto table = rt::PermissionTable::resolve(manifests, {grant});
  if (!table) {
    std::fprintf(stderr, "bench_tervik: %s\n", table.error().c_str());
    return 2;
  }

  rt::AppContext context;
  context.product_name = "bench_tervik";
  context.version = "0";
  context.identifier = "io.example.bench-tervik";
  context.permissions = std::move(*table);

  auto status = rt::App::run(std::move(context), &handle, [&page](rt::App& app) -> rt::Status {
    (void)app.state().emplace<kelvo::CatalogueSlot>();
    rt::WindowSettings s;
    s.label = "bench";
    s.address = rt::ExternalUrl{page};
    s.width = 400;
    s.height = 300;
    s.init_scripts = {std::string(kelvo::BRIDGE_SCRIPT)};
    auto window = app.create_window(s);
    if (!window) return rt::fail(window.error());
    return window->with_webview([](void* native) {
      auto* view = static_cast<WebKitWebView*>(native);
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      g_signal_connect(content, "script-message-with-reply-received::bareReply", G_CALLBACK(on_bare_reply), nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "bareReply", nullptr);
    });
  });
  if (!status) {
    std::fprintf(stderr, "bench_tervik: %s\n", status.error().c_str());
    return 2;
  }
  return *status;
}
