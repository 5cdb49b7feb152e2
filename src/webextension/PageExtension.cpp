// Loaded by WebKit into every web process of the client's pages, never into
// the client itself: it links no part of the client (which may be built
// with sanitizers the engine's processes don't carry).
//
// - Every HTTP request of a page carries the client's own agent. The engine
//   writes its own into each request and takes no agent of the client's
//   form as a setting, so the header is replaced here, after the engine set
//   it. The agent comes in the initialisation data ("agent"); without one
//   the engine's stays.
// - A subframe whose document has the origin of the top document (for local
//   pages: lies in the top document's folder) reaches the top frame's
//   `nbClient`. The engine gives each local file an origin of its own, so a
//   frame could not even read the top's object; the page script itself goes
//   to the top frame only, and trust is decided there: a top page without
//   `nbClient` hands nothing on.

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

// What makes two documents one origin here: "scheme://host:port" of an
// http(s) address (the port always written), or for a local file the
// folder it lies in ("file:" + folder + "/"); empty for anything else.
std::string originOf(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  const std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  const char* host = g_uri_get_host(parsed);
  if ((scheme == "http" || scheme == "https") && host && *host &&
      !g_uri_get_userinfo(parsed)) {
    int port = g_uri_get_port(parsed);
    if (port <= 0) port = scheme == "https" ? 443 : 80;
    gchar* lowHost = g_ascii_strdown(host, -1);
    origin = scheme + "://" + lowHost + ":" + std::to_string(port);
    g_free(lowHost);
  } else if (scheme == "file" && (!host || !*host)) {
    // The parsed path has its dot segments removed already.
    const std::string path = g_uri_get_path(parsed);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) origin = "file:" + path.substr(0, slash + 1);
  }
  g_uri_unref(parsed);
  return origin;
}

// A local file further down the top document's folder is of its origin too.
bool sameOrigin(const std::string& top, const std::string& frame) {
  if (top.empty() || frame.empty()) return false;
  if (top.starts_with("file:")) return frame.starts_with(top);
  return frame == top;
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  if (webkit_frame_is_main_frame(frame)) return;
  // Deprecated for processes that hold only some of a page's frames; the
  // client's pages keep every frame in one process.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* top = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!top || !sameOrigin(originOf(webkit_frame_get_uri(top)), originOf(webkit_frame_get_uri(frame)))) {
    return;
  }
  JSCContext* topContext = webkit_frame_get_js_context_for_script_world(top, world);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (topContext && context) {
    JSCValue* topWindow = jsc_context_get_global_object(topContext);
    JSCValue* client = jsc_value_object_get_property(topWindow, "nbClient");
    if (jsc_value_is_object(client)) {
      JSCValue* window = jsc_context_get_global_object(context);
      jsc_value_object_define_property_data(window, "nbClient", JSC_VALUE_PROPERTY_ENUMERABLE,
                                            client);
      g_object_unref(window);
    }
    g_object_unref(client);
    g_object_unref(topWindow);
  }
  if (context) g_object_unref(context);
  if (topContext) g_object_unref(topContext);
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
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
}
