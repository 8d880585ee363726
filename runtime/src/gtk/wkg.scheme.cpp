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
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Type", mime);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_text(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& text) {
  BytesRef body = BytesRef::adopt(g_bytes_new(text.data(), text.size()));
  finish(request, status, reason, body.get(), "text/plain; charset=utf-8");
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
  // The bytes go to GLib with the vector that holds them, freed with it.
  auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(*bytes));
  const std::uint8_t* start = owned->data();
  const std::size_t size = owned->size();
  BytesRef body = BytesRef::adopt(g_bytes_new_with_free_func(
      start, size, [](gpointer p) { std::unique_ptr<std::vector<std::uint8_t>>(static_cast<std::vector<std::uint8_t>*>(p)); },
      owned.release()));
  const std::string& mime = it->second.mime_type;
  finish(request, 200, "OK", body.get(), mime.empty() ? "application/octet-stream" : mime.c_str());
}

}  // namespace

void register_asset_scheme(App::Impl& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, app.context.local_scheme.c_str(), &serve, &app, nullptr);
}

}  // namespace rt::gtk
