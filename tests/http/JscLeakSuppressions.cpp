// JavaScriptCore keeps its own caches and thread state until exit, which the
// leak checker would otherwise report (proxy scripts run in a helper
// process that ends without the check). GLib, under it and under GIO's proxy
// and network look-ups, keeps a few small allocations of its own until
// exit too; GLib is built without frame pointers, so their stacks end at
// g_malloc0 and name no caller to match. They show in a process that ran many
// tests, and the window test programs leave GLib out for the same reason.
extern "C" const char* __lsan_default_suppressions() {  // NOLINT: sanitizer hook name
  return "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\n";
}
