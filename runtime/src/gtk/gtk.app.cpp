// The application object and its event loop on the main thread: start-up,
// the main-thread queue, the exit request and the clean-up before App::run
// returns.
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "app.impl.hpp"

namespace rt {

namespace gtk {

namespace {

// Tasks for the main thread, handed over through one idle source at a time.
class MainQueue {
 public:
  void open(std::thread::id main) {
    std::lock_guard lock(mutex_);
    main_.store(main);
    open_ = true;
  }

  // Closes the queue; queued tasks are destroyed without running (their
  // waiting callers see a broken promise).
  void close() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex_);
      open_ = false;
      dropped.swap(tasks_);
    }
  }

  bool post(Task task) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
      scheduled_ = true;
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &MainQueue::drain, this, nullptr);
      g_source_attach(source, nullptr);
      g_source_unref(source);
    }
    return true;
  }

  bool is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

  bool is_main() const { return std::this_thread::get_id() == main_.load(std::memory_order_relaxed); }

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<MainQueue*>(data);
    std::deque<Task> batch;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->tasks_);
      self->scheduled_ = false;
    }
    for (Task& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  std::atomic<std::thread::id> main_{};
  bool open_ = false;
  bool scheduled_ = false;
};

// Never destroyed: a thread the program left running (a watcher, say) may
// still post to it while the program's static objects go.
MainQueue& queue() {
  static MainQueue* const instance = new MainQueue;
  return *instance;
}

std::atomic<App*> g_current{nullptr};

// Held while the current application is set or cleared, and by
// App::exit_current while it uses it.
std::mutex& current_mutex() {
  static std::mutex* const instance = new std::mutex;
  return *instance;
}

void set_current(App* app) {
  std::lock_guard lock(current_mutex());
  g_current.store(app);
}

}  // namespace

bool post_main(Task task) { return queue().post(std::move(task)); }
bool on_main_thread() { return queue().is_main(); }
bool main_loop_open() { return queue().is_open(); }

}  // namespace gtk

bool App::Impl::request_exit(int status) {
  std::lock_guard lock(loop_mutex);
  if (!loop_running) return false;
  if (!exit_requested) {
    exit_requested = true;
    exit_status = status;
  }
  g_main_loop_quit(loop);
  return true;
}

std::shared_ptr<Window::Impl> App::Impl::find(std::string_view label) const {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

App::App() : impl_(std::make_unique<Impl>()) { impl_->self = this; }
App::~App() = default;

App* App::current() { return gtk::g_current.load(); }

bool App::exit_current(int status) {
  std::lock_guard lock(gtk::current_mutex());
  App* app = gtk::g_current.load();
  return app != nullptr && app->exit(status);
}

const AppContext& App::context() const { return impl_->context; }
StateRegistry& App::state() { return impl_->state; }
WorkerPool& App::workers() { return *impl_->workers; }
BlockingPool& App::blocking() { return *impl_->blocking; }

bool App::exit(int status) { return impl_->request_exit(status); }

void App::run_on_main(std::function<void()> fn) {
  if (!fn) return;
  (void)gtk::call_main([&fn]() -> Status {
    fn();
    return {};
  });
}

Result<Window> App::create_window(WindowSettings settings) {
  auto built = gtk::call_main([this, settings = std::move(settings)]() mutable {
    return gtk::build_window(*impl_, std::move(settings));
  });
  if (!built) return fail(std::move(built.error()));
  return ImplAccess::window(std::move(*built));
}

std::optional<Window> App::window(std::string_view label) const {
  auto impl = impl_->find(label);
  if (!impl) return std::nullopt;
  return ImplAccess::window(std::move(impl));
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<Window> out;
  out.reserve(impl_->windows.size());
  for (const auto& [label, impl] : impl_->windows) out.push_back(ImplAccess::window(impl));
  return out;
}

namespace {

// Sends an event whose payload is already JSON text, from any thread.
void emit_text(App::Impl& impl, std::string_view event, std::string text) {
  if (gtk::on_main_thread()) {
    gtk::emit_event(impl, nullptr, event, text);
    return;
  }
  (void)gtk::post_main([impl = &impl, event = std::string(event), text = std::move(text)] {
    gtk::emit_event(*impl, nullptr, event, text);
  });
}

}  // namespace

void App::emit(std::string_view event, const Json& payload) {
  emit_text(*impl_, event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
  emit_text(*impl_, event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {

Status install_default_icon(const std::optional<Icon>& icon) {
  if (!icon) return {};
  if (icon->width <= 0 || icon->height <= 0 ||
      icon->rgba.size() != static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4)
    return fail("the default window icon's pixels do not match its size");
  gtk::BytesRef bytes = gtk::BytesRef::adopt(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
  auto pixbuf = gtk::GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                     icon->width, icon->height, icon->width * 4));
  if (!pixbuf) return fail("the default window icon could not be made");
  gtk_window_set_default_icon(pixbuf.get());
  return {};
}

struct SetupCall {
  App* app;
  SetupRoutine setup;
};

gboolean run_setup(gpointer data) {
  auto* call = static_cast<SetupCall*>(data);
  App::Impl& impl = ImplAccess::of(*call->app);
  impl.in_setup = true;
  Status status;
  try {
    status = call->setup(*call->app);
  } catch (const std::exception& e) {
    status = fail(std::string("exception: ") + e.what());
  } catch (...) {
    status = fail("unknown exception");
  }
  impl.in_setup = false;
  if (!status) {
    std::fprintf(stderr, "error while running setup hook: %s\n", status.error().c_str());
    std::fflush(stderr);
    std::abort();
  }
  return G_SOURCE_REMOVE;
}

// Destroys every window and lets GTK and WebKit finish what that started.
void close_all_windows(App::Impl& impl) {
  std::vector<std::shared_ptr<Window::Impl>> open;
  {
    std::lock_guard lock(impl.windows_mutex);
    for (const auto& [label, window] : impl.windows) open.push_back(window);
  }
  for (const auto& window : open)
    if (window->alive && window->window) gtk_widget_destroy(GTK_WIDGET(window->window.get()));
  for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// The end of a process whose pools still run work after the grace: the
// threads end with it, wherever they are (see App::run for why nothing else
// is safe, and what work must allow for).
[[noreturn]] void end_with_work_running(int status) {
  std::fputs("the event loop has ended; work still running is not waited for\n", stderr);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

Result<int> App::run(AppContext context, CommandHandler handler, SetupRoutine setup) {
  if (App::current()) return fail("an application is already running");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (gtk_init failed)");

  App app;
  Impl& impl = *app.impl_;
  impl.context = std::move(context);
  impl.handler = std::move(handler);

  auto key = gtk::make_invoke_key();
  if (!key) return fail(std::move(key.error()));
  impl.invoke_key = std::move(*key);
  impl.page_api_script = gtk::build_page_api_script(impl.invoke_key, impl.context.global_page_api);
  impl.channel_script = gtk::build_channel_world_script(impl.invoke_key);

  if (auto icon = install_default_icon(impl.context.default_icon); !icon) return fail(std::move(icon.error()));
  if (auto web = gtk::init_web_context(impl); !web) return fail(std::move(web.error()));

  impl.workers = std::make_unique<WorkerPool>(impl.context.worker_threads == 0 ? 1 : impl.context.worker_threads);
  impl.blocking = std::make_unique<BlockingPool>();

  impl.loop = g_main_loop_new(nullptr, FALSE);
  gtk::queue().open(std::this_thread::get_id());
  gtk::set_current(&app);

  SetupCall call{&app, std::move(setup)};
  if (call.setup) g_idle_add_full(G_PRIORITY_HIGH, &run_setup, &call, nullptr);

  {
    std::lock_guard lock(impl.loop_mutex);
    impl.loop_running = true;
  }
  g_main_loop_run(impl.loop);
  const Deadline grace_ends = std::chrono::steady_clock::now() + impl.context.exit_grace;
  int status = 0;
  {
    std::lock_guard lock(impl.loop_mutex);
    impl.loop_running = false;
    status = impl.exit_status;
  }

  // Clean-up: no more main-thread work is accepted, windows go, then the
  // pools finish (their calls to the main thread now fail at once). A job of
  // either pool may hand work to the other, so both are drained until neither
  // has any, for the grace at most, before either is shut down; a submission
  // after that is refused. The pools themselves stay until the application
  // goes.
  gtk::queue().close();
  close_all_windows(impl);
  if (!wait_both_idle(*impl.workers, *impl.blocking, grace_ends)) end_with_work_running(status);
  impl.workers->shutdown();
  impl.blocking->shutdown();
  gtk::set_current(nullptr);
  {
    std::lock_guard lock(impl.windows_mutex);
    impl.windows.clear();
  }
  impl.web_context.reset();
  g_main_loop_unref(std::exchange(impl.loop, nullptr));
  return status;
}

}  // namespace rt
