// WebKitGTK 4.1 (GTK 3) implementation of webview.h.
//
// The bundle is served under korvane://app/, registered as secure and
// CORS-enabled so that fetch() of the data documents and of the engine's
// .wasm works (registering it as "local" as well makes every such fetch
// fail, so it is not). A page that is not from the bundle may not navigate
// the window to a bundle page (decide-policy).
//
// The bridge is a script message handler with replies, "korvane"; a user
// script injected only into the top frame of bundle pages publishes
// window.KorvaneDesktop around it. Every message is checked again against
// the URI of the window's document when it arrives (Bridge::handle), so a
// remote page that finds the raw handler gets no command. (WebKitGTK does
// not say which frame sent a message; bundle pages embed no frames.)
//
// Replies travel as JSON text and are parsed by the bridge script, because
// WebKit's own conversion of a reply object does not keep its key order and
// the page is promised DesktopStatus's keys in their documented order.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>
#include <utility>

#include "webview.h"

namespace korvane::host {

namespace {

constexpr const char* MESSAGE_HANDLER = "korvane";

// Published only in pages of the bundle (allow list below); a plain script,
// so the launcher needs no module loader. Results arrive as the promise of
// postMessage (JSON text, parsed here); rejections become Error objects
// with the host's text.
constexpr const char* BRIDGE_SCRIPT = R"JS((function () {
  'use strict';
  if (location.protocol !== 'korvane:' || window.KorvaneDesktop) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.korvane;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var bridge = Object.freeze({
    invoke: function (command) {
      return post(String(command)).then(function (text) {
        return typeof text === 'string' ? JSON.parse(text) : undefined;
      }, function (err) {
        var text = err && typeof err === 'object' && 'message' in err ? err.message : err;
        throw new Error(text === undefined || text === null ? '' : String(text));
      });
    }
  });
  Object.defineProperty(window, 'KorvaneDesktop', { value: bridge, enumerable: false, configurable: false, writable: false });
})();)JS";

struct MainTask {
  std::function<void()> run;
};

gboolean runMainTask(gpointer data) {
  auto* task = static_cast<MainTask*>(data);
  task->run();
  return G_SOURCE_REMOVE;
}

void deleteMainTask(gpointer data) { delete static_cast<MainTask*>(data); }

class GtkWebViewApp final : public WebViewApp {
 public:
  ~GtkWebViewApp() override {
    if (view_ != nullptr) g_object_unref(view_);
    if (context_ != nullptr) g_object_unref(context_);
  }

  bool init(std::string& error) override {
    g_set_prgname("korvane-control-centre");
    g_set_application_name("Korvane: Control Centre");
    if (!gtk_init_check(nullptr, nullptr)) {
      error = "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)";
      return false;
    }
    return true;
  }

  std::vector<Rect> monitors() override {
    std::vector<Rect> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    // The primary monitor first: a new window opens there.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      const Rect rect{area.x, area.y, area.width, area.height};
      if (monitor == primary) {
        out.insert(out.begin(), rect);
      } else {
        out.push_back(rect);
      }
    }
    return out;
  }

  bool openWindow(const WindowSpec& spec, WebViewHandlers handlers, std::string& error) override {
    handlers_ = std::move(handlers);
    downloadsWithoutDialog_ = spec.downloadsWithoutDialog;

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", spec.dataDir.c_str(), "base-cache-directory", spec.cacheDir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The game is one document at a time: keep WebKit's memory caches small.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, BUNDLE_SCHEME, &GtkWebViewApp::onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, BUNDLE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, BUNDLE_SCHEME);
    g_signal_connect(context_, "download-started", G_CALLBACK(&GtkWebViewApp::onDownloadStarted), this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr)) {
      g_object_unref(content);
      error = "cannot register the bridge's message handler";
      return false;
    }
    g_signal_connect(content, "script-message-with-reply-received::korvane",
                     G_CALLBACK(&GtkWebViewApp::onScriptMessage), this);
    const gchar* allow[] = {"korvane://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                           "user-content-manager", content, nullptr)));
    g_object_unref(content);

    // The launcher's and the game's background, so the window never flashes
    // white while a page loads.
    const GdkRGBA background{10.0 / 255.0, 15.0 / 255.0, 21.0 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("KORVANE_DESKTOP_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Pages are painted without GPU compositing unless KORVANE_DESKTOP_GPU=1:
    // the game is DOM panels plus one WebGL map (WebGL still works), and
    // the compositing path leaves the window blank on displays without
    // direct rendering (Xvfb, some virtual machines and drivers) while
    // costing about 100 MB more. See host/README.md.
    const gchar* gpu = g_getenv("KORVANE_DESKTOP_GPU");
    webkit_settings_set_hardware_acceleration_policy(settings, g_strcmp0(gpu, "1") == 0
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebViewApp::onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebViewApp::onLoadChanged), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkWebViewApp::onCreate), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWebViewApp::onWebProcessTerminated), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWebViewApp::onContextMenu), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec.window.title.c_str());
    gtk_window_set_role(GTK_WINDOW(window_), spec.window.label.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(window_), "korvane-control-centre");
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.placement.width, spec.placement.height);
    GdkGeometry hints{};
    hints.min_width = spec.window.minWidth;
    hints.min_height = spec.window.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // GTK itself never allocates the web view less than the minimum.
    gtk_widget_set_size_request(GTK_WIDGET(view_), spec.window.minWidth, spec.window.minHeight);
    gtk_window_set_decorated(GTK_WINDOW(window_), spec.placement.decorated);
    if (spec.placement.position) {
      gtk_window_move(GTK_WINDOW(window_), spec.placement.position->first, spec.placement.position->second);
    } else {
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    }
    normal_.width = spec.placement.width;
    normal_.height = spec.placement.height;
    if (spec.placement.position) {
      normal_.x = spec.placement.position->first;
      normal_.y = spec.placement.position->second;
    }
    if (spec.placement.maximized) gtk_window_maximize(GTK_WINDOW(window_));
    if (spec.placement.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWebViewApp::onConfigure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWebViewApp::onWindowState), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebViewApp::onDelete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebViewApp::onDestroy), this);

    webkit_web_view_load_uri(view_, spec.startUri.c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return true;
  }

  int run() override {
    if (window_ == nullptr) return 1;
    // Asked to stop (logout, Ctrl-C in scripts/run): close the window as
    // its close button does, so its state is saved.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &GtkWebViewApp::onStopSignal, this);
    gtk_main();
    return 0;
  }

  bool navigate(const std::string& uri, std::string& error) override {
    if (view_ == nullptr) {
      error = "the window is not open";
      return false;
    }
    webkit_web_view_load_uri(view_, uri.c_str());
    return true;
  }

  void runOnMain(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &runMainTask, new MainTask{std::move(task)}, &deleteMainTask);
  }

  std::string currentUri() override {
    const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr ? uri : "";
  }

  void evaluate(const std::string& functionBody, std::function<void(bool, std::string)> done) override {
    auto* pending = new std::function<void(bool, std::string)>(std::move(done));
    webkit_web_view_call_async_javascript_function(view_, functionBody.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, &GtkWebViewApp::onEvaluated, pending);
  }

  WindowReport report() override {
    WindowReport r;
    if (window_ == nullptr) return r;
    r.title = gtk_window_get_title(GTK_WINDOW(window_));
    r.geometry = geometry();
    gtk_window_get_size(GTK_WINDOW(window_), &r.innerWidth, &r.innerHeight);
    return r;
  }

  void resize(int width, int height) override {
    if (window_ != nullptr) gtk_window_resize(GTK_WINDOW(window_), width, height);
  }

  void requestClose() override {
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  }

 private:
  /** The geometry to remember: the last normal size and place, and the states now. */
  WindowGeometry geometry() {
    WindowGeometry g = normal_;
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    g.prevX = normal_.x;
    g.prevY = normal_.y;
    g.x = (maximized_ || fullscreen_) ? x : normal_.x;
    g.y = (maximized_ || fullscreen_) ? y : normal_.y;
    g.maximized = maximized_;
    g.fullscreen = fullscreen_;
    g.decorated = gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE;
    g.visible = gtk_widget_get_visible(window_) != FALSE;
    return g;
  }

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    BundleResponse answer;
    if (self->handlers_.serveDocument) answer = self->handlers_.serveDocument(path != nullptr ? path : "");
    const gsize size = answer.body.size();
    GBytes* bytes = g_bytes_new(answer.body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const bool text = answer.contentType.rfind("text/", 0) == 0 || answer.contentType == "application/json" ||
                      answer.contentType == "image/svg+xml";
    const std::string type = answer.contentType + (text ? "; charset=utf-8" : "");
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    const std::string sender = self->currentUri();
    std::string command;
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      command = text != nullptr ? text : "";
      g_free(text);
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    auto answer = [reply, context](BridgeOutcome outcome) {
      switch (outcome.kind) {
        case BridgeOutcome::Kind::Value: {
          JSCValue* result = jsc_value_new_string(context, outcome.text.c_str());
          webkit_script_message_reply_return_value(reply, result);
          g_object_unref(result);
          break;
        }
        case BridgeOutcome::Kind::Empty: {
          JSCValue* undefinedValue = jsc_value_new_undefined(context);
          webkit_script_message_reply_return_value(reply, undefinedValue);
          g_object_unref(undefinedValue);
          break;
        }
        case BridgeOutcome::Kind::Error:
          webkit_script_message_reply_return_error_message(reply, outcome.text.c_str());
          break;
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (self->handlers_.onBridgeMessage) {
      self->handlers_.onBridgeMessage(command, sender, std::move(answer));
    } else {
      answer(BridgeOutcome::error("The desktop bridge is not ready."));
    }
    return TRUE;
  }

  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const gchar* current = webkit_web_view_get_uri(view);
    (void)self;
    if (target == nullptr) return FALSE;
    // The window shows the bundle and web pages, nothing else: a file
    // dropped on the window must not replace the game with the file.
    static constexpr const char* ALLOWED[] = {"korvane:", "http:", "https:", "about:", "blob:", "data:"};
    bool allowed = false;
    for (const char* prefix : ALLOWED) allowed = allowed || g_ascii_strncasecmp(target, prefix, strlen(prefix)) == 0;
    // Only the bundle's own pages (and the start) may open a bundle page: a
    // remote page never gets back to the launcher and its bridge.
    if (isBundleUri(target) && current != nullptr && current[0] != '\0' && !isBundleUri(current) &&
        g_strcmp0(current, "about:blank") != 0) {
      allowed = false;
    }
    if (!allowed) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    // Exactly one window: links that ask for a new one open in the system's
    // browser when they are web links, and nowhere otherwise.
    auto* self = static_cast<GtkWebViewApp*>(data);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"))) {
      gtk_show_uri_on_window(GTK_WINDOW(self->window_), uri, GDK_CURRENT_TIME, nullptr);
    }
    return nullptr;
  }

  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
    // No browser navigation in a game window: Back, Forward, Stop, Reload
    // and "open in new window" or "download" entries would leave (or
    // duplicate) the running shift. Copy, paste and the like stay.
    static constexpr WebKitContextMenuAction REMOVED[] = {
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
      for (WebKitContextMenuAction removed : REMOVED) {
        if (action == removed) {
          webkit_context_menu_remove(menu, item);
          break;
        }
      }
    }
    g_list_free(items);
    // A menu of separators only is no menu.
    bool useful = false;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
      useful = useful || !webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(it->data));
    }
    return useful ? FALSE : TRUE;  // TRUE: show nothing
  }

  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkWebViewApp::onDecideDestination), data);
    g_signal_connect(download, "finished", G_CALLBACK(&GtkWebViewApp::onDownloadFinished), data);
  }

  /** The folder downloads go to: the user's Downloads folder, else HOME. */
  static std::string downloadFolder() {
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder != nullptr ? folder : g_get_home_dir();
  }

  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    gchar* name = g_path_get_basename(suggested != nullptr && suggested[0] != '\0' ? suggested : "download");
    std::string folder = downloadFolder();
    if (self->downloadsWithoutDialog_) {
      g_mkdir_with_parents(folder.c_str(), 0700);
      gchar* path = g_build_filename(folder.c_str(), name, nullptr);
      gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, uri);
      g_free(uri);
      g_free(path);
      g_free(name);
      return TRUE;
    }
    // The player chooses where the file goes (a backup should not vanish
    // into a folder nobody looks in).
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Save file", self->window_ != nullptr ? GTK_WINDOW(self->window_) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
        "_Save", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_current_folder(files, folder.c_str());
    gtk_file_chooser_set_current_name(files, name);
    g_free(name);
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      gchar* uri = gtk_file_chooser_get_uri(files);
      webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
      webkit_download_set_destination(download, uri);
      g_free(uri);
    } else {
      webkit_download_cancel(download);
    }
    g_object_unref(chooser);
    return TRUE;
  }

  static void onDownloadFinished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    const gchar* destination = webkit_download_get_destination(download);
    if (destination == nullptr || !self->handlers_.onDownloadFinished) return;
    gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
    self->handlers_.onDownloadFinished(path != nullptr ? path : destination);
    g_free(path);
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !self->handlers_.onLoadFinished) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    self->handlers_.onLoadFinished(uri != nullptr ? uri : "");
  }

  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // The page's process ended (crash or memory limit): reload rather than
    // leave an empty window. The offline game recovers its autosave.
    g_warning("korvane-desktop: the web process ended (%s); reloading",
              reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
    webkit_web_view_reload(view);
  }

  static void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(bool, std::string)>> done(
        static_cast<std::function<void(bool, std::string)>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
      std::string text = error != nullptr ? error->message : "evaluation failed";
      if (error != nullptr) g_error_free(error);
      (*done)(false, text);
      return;
    }
    gchar* json = jsc_value_to_json(value, 0);
    std::string out = json != nullptr ? json : "null";
    g_free(json);
    g_object_unref(value);
    (*done)(true, out);
  }

  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    if (!self->maximized_ && !self->fullscreen_) {
      gtk_window_get_size(GTK_WINDOW(widget), &self->normal_.width, &self->normal_.height);
      gtk_window_get_position(GTK_WINDOW(widget), &self->normal_.x, &self->normal_.y);
    }
    return FALSE;
  }

  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    if (self->handlers_.onClosing && !self->closed_) {
      self->closed_ = true;
      self->handlers_.onClosing(self->geometry());
    }
    return FALSE;  // go on and destroy the window
  }

  static gboolean onStopSignal(gpointer data) {
    static_cast<GtkWebViewApp*>(data)->requestClose();
    return G_SOURCE_CONTINUE;
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebViewApp*>(data);
    self->window_ = nullptr;
    gtk_main_quit();
  }

  WebViewHandlers handlers_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  WindowGeometry normal_;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool closed_ = false;
  bool downloadsWithoutDialog_ = false;
};

}  // namespace

std::unique_ptr<WebViewApp> createWebViewApp() { return std::make_unique<GtkWebViewApp>(); }

}  // namespace korvane::host
