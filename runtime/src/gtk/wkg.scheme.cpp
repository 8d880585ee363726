// Embedded pages through the layer's own URI scheme
// (<local_scheme>://localhost/<path>): stored brotli-compressed in the
// program, decompressed when served.
#include <brotli/decode.h>
#include <libsoup/soup.h>

#include "app.impl.hpp"

namespace rt::gtk {

namespace {

// Decompresses a whole brotli stream; nullopt when it is damaged or truncated.
std::optional<std::vector<std::uint8_t>> decompress(const std::vector<std::uint8_t>& input) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out(input.size() * 4 + 1024);
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (written == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, GBytes* body, const char* mime) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Type", mime);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& text) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish(request, status, reason, body, "text/plain; charset=utf-8");
  g_bytes_unref(body);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const App::Impl& app = *static_cast<const App::Impl*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = take_string(g_uri_unescape_string(raw_path ? raw_path : "", nullptr));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  auto it = app.context.assets.find(path);
  if (it == app.context.assets.end()) {
    finish_text(request, 404, "Not Found", "not found: " + path + "\n");
    return;
  }
  auto bytes = decompress(it->second.brotli);
  if (!bytes) {
    finish_text(request, 500, "Internal Server Error", "damaged embedded asset: " + path + "\n");
    return;
  }
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                            owned);
  const std::string& mime = it->second.mime_type;
  finish(request, 200, "OK", body, mime.empty() ? "application/octet-stream" : mime.c_str());
  g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(App::Impl& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, app.context.local_scheme.c_str(), &serve, &app, nullptr);
}

}  // namespace rt::gtk
