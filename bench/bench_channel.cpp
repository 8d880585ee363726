// Page -> native -> page round trips, side by side in one window: WebKitGTK's
// bare script-message channels (postMessage + evaluate_javascript; with reply,
// from the page's world and from a script world of the bench's own), the
// floor of the layer's design (the same hop between the page's world and a
// world of its own, and nothing else) and the webview layer's channel
// (window.__RT__.invoke through the key check, the permission table and the
// command handler), for a trivial command and for a 2 MiB base64 text
// argument. Prints a table and exits.
//
//   bench_channel [--rounds N] [--trivial N] [--big N]
#include <brotli/encode.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "runtime/app.hpp"
#include "runtime/default_commands.hpp"

namespace {

// The page's clock (performance.now()) moves in steps of 1 ms here, so a
// block lasts well over 100 ms: a step is then under 1 % of it.
int g_rounds = 30;     // blocks of each case
int g_trivial = 1000;  // trivial round trips per block
int g_big = 15;        // 2 MiB round trips per block

// The page: interleaved blocks of each case, medians reported back.
constexpr const char* kPage = R"html(<!doctype html><html><body><script>
(async () => {
  const P = new URLSearchParams(location.search);
  const rounds = +P.get('rounds'), trivialN = +P.get('trivial'), bigN = +P.get('big');
  while (!(window.webkit.messageHandlers.bare && window.webkit.messageHandlers.bareReply))
    await new Promise((r) => setTimeout(r, 10));
  const bareChannel = window.webkit.messageHandlers.bare;
  const replyChannel = window.webkit.messageHandlers.bareReply;
  let waiting = null;
  window.__bareDone = (n) => { const w = waiting; waiting = null; w(n); };
  const bare = (s) => new Promise((r) => { waiting = r; bareChannel.postMessage(s); });
  const api = window.__RT__;
  // The bare reply channel once more, but posted from a script world of its
  // own (as the layer's channel half is): a block is run there in one go.
  const worldReady = new Promise((r) => document.addEventListener('bench-world-ready', r, { once: true }));
  await api.invoke('bench_world', {});
  await worldReady;
  const worldBlock = (n) => new Promise((r) => {
    document.addEventListener('bench-world-done', r, { once: true });
    document.dispatchEvent(new CustomEvent('bench-world-run', { detail: n }));
  });
  // The floor of the layer's channel: the same hop between the page's world
  // and a world of its own (a node in a shadow root each, a call a CustomEvent
  // on the other's node and the same event back), posted to the world's bare
  // reply handler, and nothing else.
  const floorHost = document.createElement('div');
  const floorNode = floorHost.attachShadow({ mode: 'open' }).appendChild(document.createElement('span'));
  const floorPending = new Map();
  let floorWorld = null;
  const floorReady = new Promise((r) => floorNode.addEventListener('bench-floor-accept', (e) => {
    floorWorld = e.relatedTarget.shadowRoot.firstChild;
    r();
  }, { once: true }));
  floorNode.addEventListener('bench-floor-answer', (e) => {
    const r = floorPending.get(e);
    floorPending.delete(e);
    r(e.detail);
  });
  document.dispatchEvent(new FocusEvent('bench-floor-offer', { relatedTarget: floorHost }));
  await floorReady;
  const floorText = '{"cmd":"bench_ping","args":{}}';
  const floorCall = () => new Promise((r) => {
    const e = new CustomEvent('bench-floor-call', { detail: floorText });
    floorPending.set(e, r);
    floorWorld.dispatchEvent(e);
  });
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const parts = [];
  for (let i = 0; i < 2 * 1024 * 1024; i++) parts.push(alphabet[(i * 7 + (i >> 5)) & 63]);
  const big = parts.join('');
  const each = (f) => async (n) => { for (let i = 0; i < n; i++) await f(); };
  const cases = {
    bare_trivial: [trivialN, each(() => bare('ping'))],
    reply_trivial: [trivialN, each(() => replyChannel.postMessage('ping'))],
    world_trivial: [trivialN, worldBlock],
    floor_trivial: [trivialN, each(floorCall)],
    rt_trivial: [trivialN, each(() => api.invoke('bench_ping', {}))],
    bare_big: [bigN, each(() => bare(big))],
    reply_big: [bigN, each(() => replyChannel.postMessage(big))],
    rt_big: [bigN, each(() => api.invoke('bench_chunk', { data: big }))],
  };
  const samples = {};
  for (const name in cases) {
    samples[name] = [];
    const [n, block] = cases[name];
    await block(Math.min(n, 50));  // warm-up
  }
  const got = await api.invoke('bench_chunk', { data: big });
  if (got !== big.length) throw new Error('bench_chunk answered ' + got);
  const hop = await floorCall();  // the key and the text, as measured in the other world
  if (hop !== 64 + floorText.length) throw new Error('the floor answered ' + hop);
  // Short blocks of each case in turn, so that drift in the machine's load
  // touches every case alike; the median block is reported.
  for (let r = 0; r < rounds; r++) {
    for (const name in cases) {
      const [n, block] = cases[name];
      const t0 = performance.now();
      await block(n);
      samples[name].push((performance.now() - t0) / n);
    }
  }
  // The clock's step, for the table: the shortest of a few steps seen.
  let clockStep = Infinity;
  for (let k = 0; k < 5; k++) {
    let a = performance.now(), b;
    while ((b = performance.now()) === a);
    let c;
    while ((c = performance.now()) === b);
    clockStep = Math.min(clockStep, c - b);
  }
  const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
  const result = { bytes: big.length, clock_ms: clockStep };
  for (const name in samples) result[name] = median(samples[name]);
  await api.invoke('bench_done', result);
})().catch((e) => window.__RT__.invoke('bench_done', { error: String(e) }));
</script></body></html>)html";

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

void on_bare(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::size_t length = std::strlen(text);
  g_free(text);
  const std::string script = "window.__bareDone(" + std::to_string(length) + ")";
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The bare reply channel's block runner, in a script world of its own, and
// the other half of the floor: each call handed over as the layer's channel
// half has it (a key of the layer's key's length put in front), its answer
// back on the same event.
constexpr const char* kWorld = "bench-world";
constexpr const char* kWorldScript = R"js((() => {
  const channel = window.webkit.messageHandlers.worldReply;
  document.addEventListener('bench-world-run', async (e) => {
    const n = e.detail;
    for (let i = 0; i < n; i++) await channel.postMessage('ping');
    document.dispatchEvent(new CustomEvent('bench-world-done'));
  });
  const KEY = '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef';
  const host = document.createElement('div');
  const node = host.attachShadow({ mode: 'open' }).appendChild(document.createElement('span'));
  let page = null;
  document.addEventListener('bench-floor-offer', (e) => {
    const h = e.relatedTarget;
    if (page !== null || !h || !h.shadowRoot) return;
    page = h.shadowRoot.firstChild;
    page.dispatchEvent(new FocusEvent('bench-floor-accept', { relatedTarget: host }));
  }, true);
  node.addEventListener('bench-floor-call', (e) => {
    const d = e.detail;
    channel.postMessage(KEY + d).then((v) => {
      e.initCustomEvent('bench-floor-answer', false, false, v);
      page.dispatchEvent(e);
    });
  });
  document.dispatchEvent(new CustomEvent('bench-world-ready'));
})();)js";
WebKitWebView* g_view = nullptr;

// The bare reply channel: answers the text's length as a number.
gboolean on_bare_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const std::size_t length = std::strlen(text);
  g_free(text);
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(length));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void print_table(const rt::Json& r) {
  const double mib = r.value("bytes", 0.0) / (1024.0 * 1024.0);
  const char* names[] = {"bare: postMessage + evaluate_javascript", "bare: postMessage with reply",
                         "bare: with reply, from its own world", "floor: two worlds, event hop only",
                         "rt: __RT__.invoke"};
  const char* keys[][2] = {{"bare_trivial", "bare_big"}, {"reply_trivial", "reply_big"}, {"world_trivial", nullptr},
                           {"floor_trivial", nullptr}, {"rt_trivial", "rt_big"}};
  const double rt_trivial = r.value("rt_trivial", 0.0), rt_big = r.value("rt_big", 0.0);
  std::printf("%-40s %14s %10s %14s %14s %10s\n", "channel", "trivial (ms)", "rt/this", "2 MiB (ms)", "2 MiB (MiB/s)",
              "rt/this");
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const double t = r.value(keys[i][0], 0.0);
    if (!keys[i][1]) {
      std::printf("%-40s %14.4f %9.3fx %14s %14s %10s\n", names[i], t, rt_trivial / t, "-", "-", "-");
      continue;
    }
    const double b = r.value(keys[i][1], 0.0);
    std::printf("%-40s %14.4f %9.3fx %14.2f %14.1f %9.3fx\n", names[i], t, rt_trivial / t, b, mib / (b / 1000.0),
                b / rt_big);
  }
  std::printf("rt over the two-world floor: %.3fx\n", rt_trivial / r.value("floor_trivial", 0.0));
  std::printf("rt/this: round-trip time ratio for the trivial command (lower is better), throughput ratio for\n"
              "2 MiB (higher is better). Medians of %d interleaved blocks of %d trivial / %d large round trips;\n"
              "the page's clock moves in steps of %.3f ms.\n",
              g_rounds, g_trivial, g_big, r.value("clock_ms", 0.0));
}

bool handle(rt::Invoke& call) {
  if (call.command == "bench_ping") {
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "bench_world") {
    webkit_web_view_evaluate_javascript(g_view, kWorldScript, -1, kWorld, nullptr, nullptr, nullptr, nullptr);
    call.reply.resolve(nullptr);
    return true;
  }
  if (call.command == "bench_chunk") {
    const rt::Json& args = call.args.json();
    auto it = args.find("data");
    call.reply.resolve(it != args.end() && it->is_string() ? it->get_ref<const std::string&>().size() : 0);
    return true;
  }
  if (call.command == "bench_done") {
    const rt::Json& r = call.args.json();
    call.reply.resolve(nullptr);
    if (r.contains("error")) {
      std::fprintf(stderr, "bench_channel: page failed: %s\n", r["error"].dump().c_str());
      rt::App::current()->exit(1);
      return true;
    }
    print_table(r);
    rt::App::current()->exit(0);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) continue;
    if (flag == "--rounds") g_rounds = value;
    if (flag == "--trivial") g_trivial = value;
    if (flag == "--big") g_big = value;
  }
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  rt::Manifest bench{"bench", {{"allow-bench", {"bench_ping", "bench_chunk", "bench_world", "bench_done"}, {}}}, {}};
  auto manifests = rt::default_manifests();
  manifests.push_back(bench);
  rt::Grant grant{{"bench:allow-bench"}, {"bench"}, {{rt::PageOrigin::Kind::Local, "", ""}}};
  auto table = rt::PermissionTable::resolve(manifests, {grant});
  if (!table) {
    std::fprintf(stderr, "bench_channel: %s\n", table.error().c_str());
    return 2;
  }

  rt::AppContext context;
  context.product_name = "bench_channel";
  context.version = "0";
  context.identifier = "io.example.bench-channel";
  context.assets.emplace("/bench.html", rt::Asset{"text/html", compress(kPage)});
  context.permissions = std::move(*table);

  auto status = rt::App::run(std::move(context), &handle, [](rt::App& app) -> rt::Status {
    rt::WindowSettings s;
    s.label = "bench";
    s.address = rt::EmbeddedPage{"bench.html?rounds=" + std::to_string(g_rounds) +
                                 "&trivial=" + std::to_string(g_trivial) + "&big=" + std::to_string(g_big)};
    s.width = 400;
    s.height = 300;
    auto window = app.create_window(s);
    if (!window) return rt::fail(window.error());
    return window->with_webview([](void* native) {
      auto* view = static_cast<WebKitWebView*>(native);
      g_view = view;
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
      g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_bare), view);
      webkit_user_content_manager_register_script_message_handler(content, "bare");
      g_signal_connect(content, "script-message-with-reply-received::bareReply", G_CALLBACK(on_bare_reply), nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "bareReply", nullptr);
      g_signal_connect(content, "script-message-with-reply-received::worldReply", G_CALLBACK(on_bare_reply), nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "worldReply", kWorld);
    });
  });
  if (!status) {
    std::fprintf(stderr, "bench_channel: %s\n", status.error().c_str());
    return 2;
  }
  return *status;
}
