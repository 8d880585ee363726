// Labelled GTK windows with one WebKit webview each: creation, the window
// operations and state reads of Window, and the window events.
#include <cmath>
#include <optional>

#include "app.impl.hpp"
#include "runtime/origin.hpp"

namespace rt {

namespace {

using WindowPtr = std::shared_ptr<Window::Impl>;

constexpr const char* kStartWorld = "rt-process-start";

std::string closed_text(const Window::Impl& w) { return "window `" + w.label + "` is closed"; }

// Runs `fn` with the live window on the main thread and answers its result.
template <class F>
auto on_window(const WindowPtr& impl, F fn) -> std::invoke_result_t<F&, Window::Impl&> {
  using R = std::invoke_result_t<F&, Window::Impl&>;
  // Checked before the hop to the main thread, because the task below dereferences `impl`.
  if (!impl) return fail("no window (an empty window handle)");
  return gtk::call_main([impl, fn = std::move(fn)]() mutable -> R {
    // Tested on the main thread, where on_destroy clears the flag, so the window cannot be closed
    // between this test and `fn`. The captured shared pointer keeps the Impl itself valid even
    // after the map has dropped it.
    if (!impl->alive) return fail(closed_text(*impl));
    return fn(*impl);
  });
}

GtkWindow* gwin(Window::Impl& w) { return w.window.get(); }

// The finite test turns away NaN and infinities, and the upper bound keeps the rounded value well
// inside an int for to_pixels.
bool valid_length(double v) { return std::isfinite(v) && v > 0 && v <= 1e6; }
// Rounds to the nearest pixel with halves away from zero: 800.4 gives 800 and 800.5 gives 801.
int to_pixels(double v) { return static_cast<int>(std::lround(v)); }

void notify(Window::Impl& w, WindowEvent event) {
  // The copy keeps the loop's iterators valid through such an addition; the newcomer first hears
  // the next event.
  auto listeners = w.listeners;  // a listener may add listeners
  for (auto& listener : listeners)
    if (listener) listener(event);
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  notify(*static_cast<Window::Impl*>(data), WindowEvent::Focused);
  // FALSE lets GTK go on with its own focus handling; TRUE would stop the event here.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  notify(*static_cast<Window::Impl*>(data), WindowEvent::Unfocused);
  return FALSE;
}

// Takes a window out of service, whether the user, Window::close or close_all_windows ended it.
// The order matters: mark it dead, take it off the map, tell the listeners, then let go of the
// channel, the handlers and the GTK objects.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // GTK may emit `destroy` more than once for a widget; the exchange lets only the first one
  // through. From here on on_window refuses calls for this window.
  if (!w->alive.exchange(false)) return;
  App::Impl& app = *w->app;
  WindowPtr keep;  // the map's reference, held until this handler is done
  bool last = false;
  {
    std::lock_guard lock(app.windows_mutex);
    auto it = app.windows.find(w->label);
    // Compares the pointer as well as the label, so only this window's own entry is ever removed.
    if (it != app.windows.end() && it->second.get() == w) {
      // The map may hold the last reference, and erasing it outright would free `w` while the
      // lines below still use it.
      keep = std::move(it->second);
      app.windows.erase(it);
    }
    // Read under the same lock as the removal, so it describes the map just as this window left
    // it.
    last = app.windows.empty();
  }
  // Listeners run outside the lock, so they may call App::window or App::windows, which take it.
  // The closing window is no longer found there.
  notify(*w, WindowEvent::Destroyed);
  gtk::detach_channel(*w);
  gtk::release_unanswered(*w);
  // A listener that captured a Window handle owns this Impl, which in turn owns the listener;
  // clearing the list breaks that cycle.
  w->listeners.clear();
  w->page_listeners.clear();
  // Disconnects the handlers while the window reference is still held, so no later signal reaches
  // them with this `w`.
  w->signals.clear();
  w->webview.reset();
  w->content.reset();
  w->window.reset();
  // A window closed during setup does not end the application, as setup may still create others.
  // During App::run's clean-up the loop is already marked as stopped, so request_exit does nothing
  // and the exit status stands.
  if (last && !app.in_setup) app.request_exit(0);  // the last window closed
}

// The URL WebKit is given for `address`, checked.
Result<std::string> loadable_page_address(const App::Impl& app, const PageAddress& address) {
  // An external URL is checked as it is. An embedded path loses its leading slashes so that
  // exactly one follows the host: `//a.html` becomes `<scheme>://localhost/a.html`, and an empty
  // path gives `<scheme>://localhost/`.
  if (const auto* external = std::get_if<ExternalUrl>(&address)) return loadable_address(external->url);
  std::string_view path = std::get<EmbeddedPage>(address).path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return loadable_address(app.context.local_scheme + "://localhost/" + std::string(path));
}

// WebKit starts a view's web process with its first load. A window made with
// no page has it started from the event loop unless a load came first (one
// given right after creation goes out as soon as it would have), by running
// an empty script in a world of the layer's own: no load, no history entry,
// no page script reached. The process start and the empty view's first frame
// are then over before a later first load comes.
void start_page_process(const WindowPtr& w) {
  (void)gtk::post_main([w] {
    // Both conditions are tested when the task runs, not when it is queued: by then the window may
    // be closed, or load_checked may have started a real load.
    if (w->alive && w->loaded_address.empty())
      webkit_web_view_evaluate_javascript(w->webview.get(), "", 0, kStartWorld, nullptr, nullptr, nullptr, nullptr);
  });
}

// Expects an address that already passed loadable_address. Storing it also tells a queued
// start_page_process task that a load came first.
void load_checked(Window::Impl& w, std::string address) {
  w.loaded_address = std::move(address);
  webkit_web_view_load_uri(w.webview.get(), w.loaded_address.c_str());
}

// Outer (frame) rectangle of a realized window, in root coordinates.
bool frame_rect(Window::Impl& w, GdkRectangle& rect) {
  // A window has no GdkWindow until it is realized; callers then fall back to client_size or
  // placed_position.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gwin(w)));
  if (!gdk) return false;
  gdk_window_get_frame_extents(gdk, &rect);
  return true;
}

// The content size without the frame the window manager draws around it.
Size client_size(Window::Impl& w) {
  int width = 0, height = 0;
  gtk_window_get_size(gwin(w), &width, &height);
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

// Where the window is (or will be) placed, before it has a frame on screen.
Position placed_position(Window::Impl& w) {
  int x = 0, y = 0;
  gtk_window_get_position(gwin(w), &x, &y);
  return Position{static_cast<double>(x), static_cast<double>(y)};
}

// Centers the whole frame, not just the content, in the monitor's work area, which leaves out
// panels. With a work area of 1920x1053 at (0, 27), a content size of 800x600 and a title bar 37
// high, x is (1920 - 800) / 2 = 560 and y is 27 + (1053 - 637) / 2 = 235.
Status center_window(Window::Impl& w) {
  GtkWindow* win = gwin(w);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(win))) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);  // applied when it is mapped
    return {};
  }
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
  if (!monitor) return fail("center: the window is on no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  int inner_w = 0, inner_h = 0;
  gtk_window_get_size(win, &inner_w, &inner_h);
  // What the frame adds around the content. It is measured from the current sizes, so it can be
  // added to a pending content size too.
  const int border_w = frame.width - gdk_window_get_width(gdk);
  const int border_h = frame.height - gdk_window_get_height(gdk);
  // Without this, set_inner_size followed at once by center could place the window by its old
  // size.
  if (w.resize_pending) {  // a resize asked for but not yet configured
    inner_w = w.requested_width;
    inner_h = w.requested_height;
  }
  const int x = area.x + (area.width - (inner_w + border_w)) / 2;
  const int y = area.y + (area.height - (inner_h + border_h)) / 2;
  // A window larger than the work area is put at its left or top edge, which keeps the title bar
  // in reach: 2000 wide on 1920 gives x = -40, raised to 0.
  gtk_window_move(win, x < area.x ? area.x : x, y < area.y ? area.y : y);
  return {};
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // Only an event with exactly the requested size ends the wait. One that still carries the old
  // size, after a move for example, leaves the flag set.
  if (w->resize_pending && event->width == w->requested_width && event->height == w->requested_height)
    w->resize_pending = false;
  return FALSE;
}

}  // namespace

namespace gtk {

// Must run on the main thread; App::create_window brings it there. Every check on the settings
// comes before the first GTK object is made, so a refused window leaves nothing to undo.
Result<WindowPtr> build_window(App::Impl& app, WindowSettings settings) {
  if (settings.label.empty()) return fail("a window label must not be empty");
  // on_destroy removes the entry, so a label can be used again once its window is closed.
  if (app.find(settings.label)) return fail("a window with label `" + settings.label + "` already exists");
  if (!valid_length(settings.width) || !valid_length(settings.height))
    return fail("invalid inner size for window `" + settings.label + "`");
  if ((settings.min_width && !valid_length(*settings.min_width)) ||
      (settings.min_height && !valid_length(*settings.min_height)))
    return fail("invalid minimum inner size for window `" + settings.label + "`");
  std::optional<std::string> address;  // none: no page until the first load
  if (!std::holds_alternative<NoPage>(settings.address)) {
    // Narrows the setting to the two kinds that name a page, since loadable_page_address has no
    // case for NoPage.
    auto page = std::holds_alternative<ExternalUrl>(settings.address)
                    ? PageAddress{std::get<ExternalUrl>(settings.address)}
                    : PageAddress{std::get<EmbeddedPage>(settings.address)};
    auto checked = loadable_page_address(app, page);
    if (!checked) return fail("invalid address for window `" + settings.label + "`: " + checked.error());
    address = std::move(*checked);
  }

  auto w = std::make_shared<Window::Impl>(settings.label);
  w->app = &app;

  // Scripts: the channel's half in its own world, the page API first in the
  // page's world, then the window's own, top frame only.
  w->content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // A null `world` means the page's own script world. The two null lists at the end put no limit
  // on which addresses get the script.
  auto add_script = [&](const std::string& source, const char* world) {
    using ScriptRef = BoxRef<WebKitUserScript, &webkit_user_script_ref, &webkit_user_script_unref>;
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    // Runs the script before any script of the document itself.
    constexpr auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    auto script = ScriptRef::adopt(world ? webkit_user_script_new_for_world(source.c_str(), frames, start, world, nullptr, nullptr)
                                         : webkit_user_script_new(source.c_str(), frames, start, nullptr, nullptr));
    webkit_user_content_manager_add_script(w->content.get(), script.get());
  };
  add_script(app.channel_script, kChannelWorld);
  add_script(app.page_api_script, nullptr);
  // Scripts run in the order they were added, so these can already use the page API.
  for (const std::string& source : settings.init_scripts) add_script(source, nullptr);

  // WebKit accepts the context and the content manager only at construction. The new view has a
  // floating reference, which GRef::ref sinks.
  w->webview = GRef<WebKitWebView>::ref(WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(), "user-content-manager", w->content.get(), nullptr)));
  // GTK keeps its own reference to a toplevel window, so this one is an addition; dropping it does
  // not close the window, which takes gtk_widget_destroy.
  w->window = GRef<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* win = w->window.get();
  GtkWidget* view = GTK_WIDGET(w->webview.get());

  gtk_window_set_title(win, settings.title.c_str());
  w->requested_width = to_pixels(settings.width);
  w->requested_height = to_pixels(settings.height);
  gtk_window_set_default_size(win, w->requested_width, w->requested_height);
  // The minimum is set on the view, so it applies to the content without the frame; -1 leaves that
  // direction without one.
  if (settings.min_width || settings.min_height)
    gtk_widget_set_size_request(view, settings.min_width ? to_pixels(*settings.min_width) : -1,
                                settings.min_height ? to_pixels(*settings.min_height) : -1);
  gtk_window_set_decorated(win, settings.decorations ? TRUE : FALSE);
  if (!settings.focus) gtk_window_set_focus_on_map(win, FALSE);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);

  // The handlers get a plain pointer. That holds because the connections live in `w->signals` and
  // are cut when the Impl goes, at the latest.
  w->signals.push_back(connect(win, "destroy", &on_destroy, w.get()));
  w->signals.push_back(connect(win, "focus-in-event", &on_focus_in, w.get()));
  w->signals.push_back(connect(win, "focus-out-event", &on_focus_out, w.get()));
  w->signals.push_back(connect(win, "configure-event", &on_configure, w.get()));
  attach_channel(*w);
  if (settings.drag_drop_handler) attach_drop_handler(*w);

  // Set before the window enters the map, so a thread that finds it by label does not get a window
  // that reports itself closed.
  w->alive = true;
  {
    std::lock_guard lock(app.windows_mutex);
    app.windows.emplace(w->label, w);
  }

  // Asked for before the window is shown, so that it can appear maximized from the start.
  if (settings.maximized) gtk_window_maximize(win);
  if (settings.visible) {
    if (settings.focus)
      gtk_window_present(win);
    else
      gtk_widget_show(GTK_WIDGET(win));
  }
  if (settings.focus) gtk_widget_grab_focus(view);
  // Comes last: the scripts, the channel and the drop handler must be in place before the first
  // page loads.
  if (address)
    load_checked(*w, std::move(*address));
  else
    start_page_process(w);
  return w;
}

}  // namespace gtk

const std::string& Window::label() const {
  // Gives an empty handle something lasting to return a reference to.
  static const std::string none;
  return impl_ ? impl_->label : none;
}

// A snapshot: off the main thread, the window may close right after the answer. The operations
// below test again for themselves.
bool Window::alive() const { return impl_ && impl_->alive; }

Status Window::show() const {
  return on_window(impl_, [](Window::Impl& w) -> Status {
    gtk_widget_show(GTK_WIDGET(gwin(w)));
    return {};
  });
}

Status Window::hide() const {
  return on_window(impl_, [](Window::Impl& w) -> Status {
    gtk_widget_hide(GTK_WIDGET(gwin(w)));
    return {};
  });
}

Status Window::focus() const {
  return on_window(impl_, [](Window::Impl& w) -> Status {
    // Presenting raises the window and asks for focus; the grab then directs the keyboard to the
    // page inside it.
    gtk_window_present(gwin(w));
    gtk_widget_grab_focus(GTK_WIDGET(w.webview.get()));
    return {};
  });
}

Status Window::set_decorations(bool on) const {
  return on_window(impl_, [on](Window::Impl& w) -> Status {
    gtk_window_set_decorated(gwin(w), on ? TRUE : FALSE);
    return {};
  });
}

Status Window::maximize() const {
  return on_window(impl_, [](Window::Impl& w) -> Status {
    gtk_window_maximize(gwin(w));
    return {};
  });
}

Status Window::unmaximize() const {
  return on_window(impl_, [](Window::Impl& w) -> Status {
    gtk_window_unmaximize(gwin(w));
    return {};
  });
}

// This is a request to the window manager, so is_fullscreen may still give the old state right
// after it returns.
Status Window::set_fullscreen(bool on) const {
  return on_window(impl_, [on](Window::Impl& w) -> Status {
    if (on)
      gtk_window_fullscreen(gwin(w));
    else
      gtk_window_unfullscreen(gwin(w));
    return {};
  });
}

Status Window::set_inner_size(double width, double height) const {
  if (!valid_length(width) || !valid_length(height)) return fail("set_inner_size: invalid size");
  return on_window(impl_, [width, height](Window::Impl& w) -> Status {
    // Recorded before the resize, so that on_configure has the new size to compare with and
    // center_window can use it straight away.
    w.requested_width = to_pixels(width);
    w.requested_height = to_pixels(height);
    w.resize_pending = true;
    gtk_window_resize(gwin(w), w.requested_width, w.requested_height);
    return {};
  });
}

Status Window::center() const { return on_window(impl_, [](Window::Impl& w) { return center_window(w); }); }

Status Window::close() const {
  return on_window(impl_, [](Window::Impl& w) -> Status {
    // Acts like the user's close button. The window is destroyed later from the event loop, so it
    // may still be alive when this returns.
    gtk_window_close(gwin(w));
    return {};
  });
}

Status Window::set_title(std::string title) const {
  return on_window(impl_, [title = std::move(title)](Window::Impl& w) -> Status {
    gtk_window_set_title(gwin(w), title.c_str());
    return {};
  });
}

Result<std::string> Window::url() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<std::string> {
    // Null until something has been loaded; the answer is then an empty string.
    const char* uri = webkit_web_view_get_uri(w.webview.get());
    return std::string(uri ? uri : "");
  });
}

Status Window::navigate(std::string url) const {
  // Needs nothing from the window, so a bad URL is refused without a trip to the main thread.
  auto checked = loadable_address(url);
  if (!checked) return fail("navigate: invalid URL: " + checked.error());
  return on_window(impl_, [address = std::move(*checked)](Window::Impl& w) mutable -> Status {
    load_checked(w, std::move(address));
    return {};
  });
}

Status Window::load(PageAddress address) const {
  return on_window(impl_, [address = std::move(address)](Window::Impl& w) -> Status {
    // Checked on the main thread, unlike in navigate, because an embedded page needs the
    // application's scheme, reached through the live window.
    auto checked = loadable_page_address(*w.app, address);
    if (!checked) return fail("load: invalid address: " + checked.error());
    load_checked(w, std::move(*checked));
    return {};
  });
}

Result<std::string> Window::title() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<std::string> {
    const char* title = gtk_window_get_title(gwin(w));
    return std::string(title ? title : "");
  });
}

Result<Size> Window::inner_size() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<Size> { return client_size(w); });
}

Result<Size> Window::outer_size() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<Size> {
    GdkRectangle frame;
    if (!frame_rect(w, frame)) return client_size(w);  // not on screen yet: no frame
    return Size{static_cast<double>(frame.width), static_cast<double>(frame.height)};
  });
}

Result<Position> Window::inner_position() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<Position> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gwin(w)));
    if (!gdk) return placed_position(w);
    int x = 0, y = 0;
    // The origin of the content area in root coordinates; outer_position gives the frame's corner
    // instead.
    gdk_window_get_origin(gdk, &x, &y);
    return Position{static_cast<double>(x), static_cast<double>(y)};
  });
}

Result<Position> Window::outer_position() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<Position> {
    GdkRectangle frame;
    if (!frame_rect(w, frame)) return placed_position(w);
    return Position{static_cast<double>(frame.x), static_cast<double>(frame.y)};
  });
}

Result<double> Window::scale_factor() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<double> {
    // GTK 3 reports whole numbers here, such as 1 or 2.
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(gwin(w))));
  });
}

Result<bool> Window::is_maximized() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<bool> { return gtk_window_is_maximized(gwin(w)) != FALSE; });
}

Result<bool> Window::is_fullscreen() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<bool> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gwin(w)));
    // The state is read from the GdkWindow, so a window not yet realized counts as not fullscreen.
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

Result<bool> Window::is_visible() const {
  // Tells whether the window is set to be shown; one that is minimized or covered by others still
  // counts as visible.
  return on_window(impl_,
                   [](Window::Impl& w) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(gwin(w))) != FALSE; });
}

Result<bool> Window::is_focused() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<bool> { return gtk_window_is_active(gwin(w)) != FALSE; });
}

Result<bool> Window::is_decorated() const {
  return on_window(impl_, [](Window::Impl& w) -> Result<bool> { return gtk_window_get_decorated(gwin(w)) != FALSE; });
}

// Listeners are called on the main thread in the order they were added. The last event they can
// get is Destroyed, after which on_destroy drops them.
Status Window::on_event(std::function<void(WindowEvent)> listener) const {
  if (!listener) return fail("on_event: empty listener");
  return on_window(impl_, [listener = std::move(listener)](Window::Impl& w) mutable -> Status {
    w.listeners.push_back(std::move(listener));
    return {};
  });
}

// Unlike the on_window operations, this only queues `fn` and returns; success means it was queued,
// not that it has run.
Status Window::with_webview(std::function<void(void* webkit_web_view)> fn) const {
  if (!impl_) return fail("no window (an empty window handle)");
  if (!fn) return fail("with_webview: empty function");
  if (!impl_->alive) return fail(closed_text(*impl_));
  const bool queued = gtk::post_main([impl = impl_, fn = std::move(fn)] {
    // The window may close while the task waits, and on_destroy has then released the webview;
    // `fn` is skipped without a report.
    if (impl->alive) fn(impl->webview.get());
  });
  // The queue refuses tasks before App::run opens it and after the loop has ended.
  if (!queued) return fail(std::string(gtk::kLoopNotRunning));
  return {};
}

Status Window::emit(std::string_view event, const Json& payload) const {
  // Serialized on the calling thread. Invalid UTF-8 in the payload is replaced rather than making
  // dump throw.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  return on_window(impl_, [event = std::string(event), text = std::move(text)](Window::Impl& w) -> Status {
    gtk::emit_event(*w.app, &w, event, text);
    return {};
  });
}

}  // namespace rt
