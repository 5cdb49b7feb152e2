// Loaded by WebKit into every web process of the client's pages, never into
// the client itself: it links no part of the client (which may be built
// with sanitizers the engine's processes don't carry).
//
// - Every HTTP request of a page carries the client's own agent. The engine
//   writes its own into each request and takes no agent of the client's
//   form as a setting, so the header is replaced here, after the engine set
//   it. The agent comes in the initialisation data ("agent"); without one
//   the engine's stays.

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

std::string agent;  // empty: the engine's own

gboolean onSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    soup_message_headers_replace(headers, "User-Agent", agent.c_str());
  }
  return FALSE;  // send it
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  if (!agent.empty()) g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) {
    const gchar* text = nullptr;
    if (g_variant_lookup(data, "agent", "&s", &text) && text) agent = text;
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
