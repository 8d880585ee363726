// Small RAII holders for GLib memory and GObject references, and a helper to
// connect signals with C++ handlers.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace rt::gtk {

// Memory released with g_free.
struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GFreeDeleter>;
using GString_ = GPtr<char>;

inline std::string take_string(char* text) {
  GString_ owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// An error a GLib call reported, freed with g_error_free.
struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Fills a GErrorPtr through a GError** out-parameter:
//   GErrorPtr error;  call(..., ErrorOut(error));
class ErrorOut {
 public:
  explicit ErrorOut(GErrorPtr& owner) : owner_(owner) {}
  ~ErrorOut() { owner_.reset(raw_); }
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  operator GError**() noexcept { return &raw_; }

 private:
  GErrorPtr& owner_;
  GError* raw_ = nullptr;
};

// One reference to a boxed (non-GObject) type with its own ref and unref.
template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
class BoxRef {
 public:
  BoxRef() = default;
  static BoxRef ref(T* object) { return BoxRef(object ? Ref(object) : nullptr); }
  static BoxRef adopt(T* object) { return BoxRef(object); }
  BoxRef(const BoxRef& other) : object_(other.object_ ? Ref(other.object_) : nullptr) {}
  BoxRef(BoxRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  BoxRef& operator=(BoxRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~BoxRef() { reset(); }

  void reset() noexcept {
    if (auto* object = std::exchange(object_, nullptr)) Unref(object);
  }
  T* get() const noexcept { return object_; }
  T* release() noexcept { return std::exchange(object_, nullptr); }  // the caller owns the reference
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit BoxRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

using BytesRef = BoxRef<GBytes, &g_bytes_ref, &g_bytes_unref>;

// One strong reference to a GObject. Takes floating references with
// g_object_ref_sink.
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) { return GRef(object); }  // takes over an owned reference
  static GRef ref(T* object) {
    if (object) g_object_ref_sink(object);
    return GRef(object);
  }
  GRef(const GRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() { reset(); }

  void reset() noexcept {
    if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  T* get() const noexcept { return object_; }
  T* release() noexcept { return std::exchange(object_, nullptr); }  // the caller owns the reference
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit GRef(T* object) : object_(object) {}
  T* object_ = nullptr;
};

// A signal connection that is disconnected when the holder goes, unless the
// instance went first (tracked with a weak pointer).
class SignalHandle {
 public:
  SignalHandle() = default;
  SignalHandle(gpointer instance, gulong id) : id_(id) {
    weak_ = instance;
    if (weak_) g_object_add_weak_pointer(static_cast<GObject*>(weak_), &weak_);
  }
  SignalHandle(const SignalHandle&) = delete;
  SignalHandle& operator=(const SignalHandle&) = delete;
  SignalHandle(SignalHandle&& other) noexcept { *this = std::move(other); }
  SignalHandle& operator=(SignalHandle&& other) noexcept {
    if (this != &other) {
      disconnect();
      id_ = std::exchange(other.id_, 0);
      weak_ = other.weak_;
      if (weak_) {
        g_object_remove_weak_pointer(static_cast<GObject*>(weak_), &other.weak_);
        g_object_add_weak_pointer(static_cast<GObject*>(weak_), &weak_);
      }
      other.weak_ = nullptr;
    }
    return *this;
  }
  ~SignalHandle() { disconnect(); }

  void disconnect() noexcept {
    if (weak_) {
      if (id_ != 0 && g_signal_handler_is_connected(weak_, id_)) g_signal_handler_disconnect(weak_, id_);
      g_object_remove_weak_pointer(static_cast<GObject*>(weak_), &weak_);
      weak_ = nullptr;
    }
    id_ = 0;
  }

 private:
  gpointer weak_ = nullptr;
  gulong id_ = 0;
};

// Connects `handler` (a plain function) to `signal` of `instance`.
template <class Fn>
SignalHandle connect(gpointer instance, const char* signal, Fn* handler, gpointer data) {
  const gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                                          static_cast<GConnectFlags>(0));
  return SignalHandle(instance, id);
}

}  // namespace rt::gtk
