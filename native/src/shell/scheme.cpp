/*
 * Answers page requests for the embedded front end. The request's path is looked up in the asset
 * table, the bytes are decompressed, and HTML is prepared together with its content policy before
 * the response is built. Registration hands the application to the request callback as plain user
 * data, and each request reads the asset table and configuration through it.
 */
#include "shell/scheme.h"

#include <libsoup/soup.h>

#include "lib/core/assets.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/window.h"

namespace vantory::shell {

namespace {

void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Pages may start workers from blob: addresses (the HEIC decoder runs in one). A run
// against a local service (VANTORY_SERVICE_URL http://localhost:PORT) also reaches that
// service's object storage on a name under .localhost, and its broadcast socket on its
// own port (the policy's ws://* admits default ports only).
std::string page_policy(const AppConfiguration& config) {
  // Only a match at position 0 counts: an override that starts with https, or names localhost
  // without a port, keeps the worker source alone.
  static const std::string local = "http://localhost:";
  std::string out = with_source(config.csp, "worker-src", "blob:");
  if (config.service_url_override.rfind(local, 0) != 0) return out;
  return with_connect_source(with_connect_source(out, "http://*.localhost:*"), "ws://localhost:*");
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<Application*>(data);
  const auto& ctx = app->context();
  std::string path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = lookup_asset(ctx.assets.table, path);
  if (!asset) return fail(request, "asset not found");
  auto body = brotli_decompress(asset->data, asset->size);
  if (!body) return fail(request, "asset is corrupt");

  std::string mime(mime_type_for(asset->path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Preparation returns the page and its policy as a pair, so both must come from the same call;
  // other types go out without this header.
  if (mime == "text/html") {
    PreparedPage page =
        prepare_html(std::move(*body), page_policy(ctx.config), ctx.assets.script_digests);
    body = std::move(page.html);
    soup_message_headers_append(headers, "Content-Security-Policy", page.csp.c_str());
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);

  // The body moves to the heap because the stream only points at its bytes and may be read after
  // this function has returned.
  auto* heap = new std::string(std::move(*body));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(heap->data(), static_cast<gssize>(heap->size()),
                                          [](gpointer) {});  // freed with the response below
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(heap->size()));
  // Tying the string to the stream deletes it when the stream's last reference goes, which is why
  // the stream's own destroy callback is empty.
  g_object_set_data_full(G_OBJECT(stream), "body", heap,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(Application& app, WebKitWebContext* context) {
  // The context keeps a bare pointer to the application, with no destroy callback, so the
  // application must outlive the requests made on this context.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace vantory::shell
