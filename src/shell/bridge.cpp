// Page calls: routing, permission refusals, the shell's own command groups.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "host/commands.hpp"
#include "shell/shell_internal.hpp"

namespace lumora::gtkshell {

using nlohmann::json;

namespace {

// Sends one string whose first character is the status: success with body null becomes "1null", an
// error "no" becomes "0no". The injected page script splits it the same way, so both sides must
// change together. The explicit byte count keeps a NUL inside the body from ending the string.
void reply_to_page(WebKitScriptMessageReply* reply, JSCContext* jsc, const CommandResult& r) {
  std::string text;
  text.reserve(r.body.size() + 1);
  text.push_back(r.ok ? '1' : '0');
  text += r.body;
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(jsc, bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
}

// Lenient parse for the shell's own commands: parsing runs without exceptions, and empty,
// malformed or non-object input all become an empty object. Commands therefore see missing keys
// rather than a parse error.
json parse_object(std::string_view args_json) {
  if (args_json.empty()) return json::object();
  json j = json::parse(args_json.begin(), args_json.end(), nullptr, false);
  return j.is_object() ? j : json::object();
}

// GDK reports geometry in application pixels, while the page is given device pixels: a monitor of
// 1920x1080 at scale 2 is reported as 3840x2160. A null monitor becomes JSON null, so callers can
// pass GDK's result straight in.
json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo;
  gdk_monitor_get_geometry(m, &geo);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", {{"width", geo.width * scale}, {"height", geo.height * scale}}},
              {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
              {"scaleFactor", scale}};
}

}  // namespace

// Entry for calls that arrive through the script message handler. It returns TRUE on every path to
// tell WebKit that the reply is taken care of, either already sent or due later through the token.
gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCContext* jsc = jsc_value_get_context(value);
  if (!jsc_value_is_string(value)) {
    reply_to_page(reply, jsc, CommandResult::error("invalid call: expected a string message"));
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string_view message(raw);
  auto call = parse_page_call(message);
  if (!call) {
    g_free(raw);
    reply_to_page(reply, jsc, CommandResult::error("invalid call: malformed message"));
    return TRUE;
  }
  // A plugin may answer long after this handler returns, so the reply and its context are kept
  // alive here and released in the callback once the answer is sent.
  webkit_script_message_reply_ref(reply);
  g_object_ref(jsc);
  auto token = std::make_shared<ReplyToken>([reply, jsc](CommandResult r) {
    reply_to_page(reply, jsc, r);
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsc);
  });
  shell->handle_page_call(std::move(call->name), call->args_json, std::move(token));
  // raw is freed only after the call has been handed over, since the parsed arguments may still
  // point into it.
  g_free(raw);
  return TRUE;
}

// Prints a page log message to stderr. The text is "level", the character \x01, then the body;
// without that separator the whole text is printed under the level "log". The body passes through
// redact_log_line first.
gboolean on_log_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer) {
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    std::string_view text(raw);
    auto sep = text.find('\x01');
    std::string_view level = sep == std::string_view::npos ? "log" : text.substr(0, sep);
    std::string_view body = sep == std::string_view::npos ? text : text.substr(sep + 1);
    std::string line = redact_log_line(body);
    std::fprintf(stderr, "[page %.*s] %s\n", static_cast<int>(level.size()), level.data(),
                 line.c_str());
    g_free(raw);
  }
  // The page side holds a promise for each message, so a null reply is sent even though there is
  // nothing to report.
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

// Common path for both transports, the message handler and serve_ipc. It checks the nesting depth,
// lets route_command classify the call, and passes it to the host handler, a core group or a
// plugin. args_json is only borrowed for the duration of the call.
void Shell::handle_page_call(std::string name, std::string_view args_json,
                             std::shared_ptr<ReplyToken> reply) {
  if (!ready_) {
    // Only reachable when start-up failed: no command is ever answered then.
    return;
  }
  // Plugins parse and write their arguments and payloads again, recursively.
  if (json_nesting(args_json) > kMaxJsonDepth) {
    reply->finish(CommandResult::error("invalid call: arguments " + nesting_error()));
    return;
  }
  // The route depends on the page's current origin as well as on the permissions, so it is worked
  // out anew for each call.
  Route route = route_command(name, "main", page_is_app_origin(), ctx_.permissions);
#ifdef LUMORA_AUTOMATION
  // Benchmarks measure the bridge itself against this bare echo.
  if (route.kind == Route::Kind::Host && name == "__lumora_bench_echo") {
    reply->finish(CommandResult::value(std::string(args_json)));
    return;
  }
#endif
  // Exceptions thrown while a command is dispatched become error answers here, so they do not
  // unwind into the GTK and WebKit callbacks above. Command code relies on this, for example when
  // a JSON value has the wrong type.
  try {
    switch (route.kind) {
      case Route::Kind::Refused: reply->finish(CommandResult::error(route.error)); return;
      case Route::Kind::Host: {
        std::optional<CommandResult> r;
        // An unset handler and a handler that returns nullopt, meaning it does not know the
        // command, both end in the same not-found answer.
        if (handler_) r = handler_(route.command, args_json, state_);
        reply->finish(r ? std::move(*r) : CommandResult::error(not_found_text(name)));
        return;
      }
      case Route::Kind::Core: reply->finish(core_command(route, args_json)); return;
      case Route::Kind::Plugin: {
        ShellPlugin* plugin = find_plugin(route.plugin);
        if (!plugin) {
          reply->finish(CommandResult::error("plugin " + route.plugin + " not found"));
          return;
        }
        // The plugin gets its own copy of the arguments and a callback that shares the reply
        // token, so it can answer after this function has returned.
        PluginCall call{route.command, std::string(args_json),
                        [reply](CommandResult r) { reply->finish(std::move(r)); }};
        // false means the plugin does not know the command. It must not have answered in that
        // case, because the not-found error is sent here.
        if (!plugin->handle(std::move(call)))
          reply->finish(CommandResult::error(not_found_text(name)));
        return;
      }
    }
  } catch (const std::exception& e) {
    reply->finish(CommandResult::error(e.what()));
  }
}

// The app and path helpers return nullopt for a command they do not know, which falls through to
// the not-supported answer at the end, as does an unknown group. The other three groups produce
// their own final result.
CommandResult Shell::core_command(const Route& route, std::string_view args_json) {
  const std::string& group = route.plugin;
  std::optional<CommandResult> r;
  if (group == "app") {
    r = app_command(route.command, args_json, app_info_);
  } else if (group == "path") {
    r = path_command(route.command, args_json, dirs_);
  } else if (group == "event") {
    return event_command(route.command, args_json);
  } else if (group == "window") {
    return window_command(route.command, args_json);
  } else if (group == "webview") {
    return webview_command(route.command, args_json);
  }
  if (r) return std::move(*r);
  return CommandResult::error(std::string(kNotSupported));
}

// Keeps the page's event subscriptions in listeners_. listen adds an entry that ties an event name
// to a page channel, unlisten removes it, and emit passes the payload to deliver_event.
CommandResult Shell::event_command(const std::string& command, std::string_view args_json) {
  json args = parse_object(args_json);
  auto event_name = [&]() -> std::optional<std::string> {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto bad = [&](const char* key, const char* what) {
    return CommandResult::error(invalid_args_text(key, command, what));
  };
  if (command == "listen") {
    auto ev = event_name();
    if (!ev) return bad("event", "expected a non-empty string");
    auto h = args.find("handler");
    // The channel must be a non-negative integer, as registerChannel in the page script hands out;
    // a negative or fractional number is refused before anything is stored.
    if (h == args.end() || !h->is_object() || !h->contains("__channel") ||
        !(*h)["__channel"].is_number_unsigned())
      return bad("handler", "expected a callback channel");
    // The id goes back to the page as plain JSON number text, and the page must present it again
    // as eventId to unsubscribe.
    std::uint64_t id = next_listener_++;
    listeners_.push_back({id, *ev, (*h)["__channel"].get<std::uint64_t>()});
    return CommandResult::value(std::to_string(id));
  }
  if (command == "unlisten") {
    auto ev = event_name();
    if (!ev) return bad("event", "expected a non-empty string");
    auto idv = args.find("eventId");
    if (idv == args.end() || !idv->is_number_unsigned())
      return bad("eventId", "expected a listener id");
    std::uint64_t id = idv->get<std::uint64_t>();
    // Both id and event name must match, so an id paired with the wrong event removes nothing. The
    // answer is "null" either way, which makes a repeated unlisten harmless.
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == *ev; });
    return CommandResult::value("null");
  }
  if (command == "emit" || command == "emit_to") {
    auto ev = event_name();
    if (!ev) return bad("event", "expected a non-empty string");
    if (command == "emit_to") {
      // One window: a target naming another label reaches nobody.
      auto t = args.find("target");
      // The target may be an object with a label or a bare string. Without a target, or with an
      // object that has no string label, the event is delivered as for emit.
      if (t != args.end() && t->is_object() && t->contains("label") && (*t)["label"].is_string() &&
          (*t)["label"].get<std::string>() != "main")
        return CommandResult::value("null");
      if (t != args.end() && t->is_string() && t->get<std::string>() != "main")
        return CommandResult::value("null");
    }
    auto p = args.find("payload");
    // The payload is written back to JSON text for delivery; a missing one is sent as "null".
    deliver_event(*ev, p == args.end() ? std::string("null") : p->dump());
    return CommandResult::value("null");
  }
  return CommandResult::error(std::string(kNotSupported));
}

// Answers questions about the single window "main" and performs a few actions on it. GDK sizes and
// positions are multiplied by the scale factor on the way out, so the page sees device pixels
// throughout.
CommandResult Shell::window_command(const std::string& command, std::string_view args_json) {
  json args = parse_object(args_json);
  if (auto l = args.find("label");
      l != args.end() && l->is_string() && l->get<std::string>() != "main")
    return CommandResult::error("window not found");
  if (!window_) return CommandResult::error("window not found");
  GtkWidget* w = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(w);
  // The GDK window does not exist until the widget is realized. Until then the state counts as no
  // flags set, and the geometry commands below report zeros or null.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  int scale = gtk_widget_get_scale_factor(w);
  auto value = [](const json& j) { return CommandResult::value(j.dump()); };

  if (command == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(w);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The page's call carries no GDK event, so the drag is started with button 1 assumed, the
    // pointer's position just queried, and no timestamp.
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return value(nullptr);
  }
  if (command == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
    return value(nullptr);
  }
  // Either source is enough: the shell's own flag or the state reported by the window system.
  if (command == "is_fullscreen")
    return value(fullscreen_ || (state & GDK_WINDOW_STATE_FULLSCREEN));
  if (command == "is_maximized") return value(static_cast<bool>(gtk_window_is_maximized(window_)));
  if (command == "is_minimized") return value((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_focused") return value(static_cast<bool>(gtk_window_is_active(window_)));
  if (command == "is_decorated") return value(static_cast<bool>(gtk_window_get_decorated(window_)));
  if (command == "is_resizable") return value(static_cast<bool>(gtk_window_get_resizable(window_)));
  if (command == "is_visible") return value(static_cast<bool>(gtk_widget_get_visible(w)));
  if (command == "is_enabled") return value(static_cast<bool>(gtk_widget_is_sensitive(w)));
  if (command == "is_maximizable" || command == "is_minimizable" || command == "is_closable")
    return value(true);
  if (command == "is_always_on_top") return value(false);
  if (command == "title")
    return value(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
  if (command == "scale_factor") return value(scale);
  if (command == "get_all_windows") return value(json::array({"main"}));
  // Measures the web view rather than the window, so decorations are left out. An allocation of
  // 800x600 at scale 2 is reported as 1600x1200.
  if (command == "inner_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return value({{"width", a.width * scale}, {"height", a.height * scale}});
  }
  // Uses the frame extents, which include the window manager's decorations.
  if (command == "outer_size") {
    int width = 0, height = 0;
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    }
    return value({{"width", width * scale}, {"height", height * scale}});
  }
  if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    if (gdk) {
      if (command == "outer_position") {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
      } else {
        gdk_window_get_origin(gdk, &x, &y);
      }
    }
    return value({{"x", x * scale}, {"y", y * scale}});
  }
  // Reports GTK's dark-theme preference, not the colours of the theme in use.
  if (command == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return value(dark ? "dark" : "light");
  }
  GdkDisplay* display = gtk_widget_get_display(w);
  if (command == "current_monitor")
    return value(gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk))
                     : json(nullptr));
  if (command == "primary_monitor")
    return value(monitor_json(gdk_display_get_primary_monitor(display)));
  if (command == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return value(list);
  }
  if (command == "monitor_from_point") {
    // The page sends device pixels and GDK expects application pixels, so the scale is divided
    // out: x = 3000 at scale 2 looks up 1500. Missing coordinates count as 0; a non-numeric one
    // throws and is answered as an error by handle_page_call.
    int x = args.value("x", 0), y = args.value("y", 0);
    return value(monitor_json(gdk_display_get_monitor_at_point(display, x / scale, y / scale)));
  }
  if (command == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return value({{"x", x * scale}, {"y", y * scale}});
  }
  return CommandResult::error(std::string(kNotSupported));
}

// Counterpart of window_command for the one web view, which is reported as filling the window from
// position 0,0. It ignores its arguments, so a label in them has no effect.
CommandResult Shell::webview_command(const std::string& command, std::string_view) {
  if (!view_) return CommandResult::error("webview not found");
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  if (command == "get_all_webviews")
    return CommandResult::value(json::array({{{"label", "main"}, {"windowLabel", "main"}}}).dump());
  if (command == "webview_position") return CommandResult::value(json{{"x", 0}, {"y", 0}}.dump());
  if (command == "webview_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return CommandResult::value(
        json{{"width", a.width * scale}, {"height", a.height * scale}}.dump());
  }
  if (command == "internal_toggle_devtools") {
    WebKitSettings* s = webkit_web_view_get_settings(view_);
    // The inspector can be toggled only where developer extras were enabled in the settings;
    // otherwise the page gets the not-supported error.
    if (!webkit_settings_get_enable_developer_extras(s))
      return CommandResult::error(std::string(kNotSupported));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (webkit_web_inspector_get_attached_height(inspector) > 0 ||
        webkit_web_inspector_is_attached(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    return CommandResult::value("null");
  }
  return CommandResult::error(std::string(kNotSupported));
}

}  // namespace lumora::gtkshell
