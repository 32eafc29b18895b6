// A system handle with one owner: closed when the owner goes out of scope,
// also when an exception passes, so no path out of a function leaks it.
// Traits name the handle's invalid value and how it is closed:
//   struct Traits { static Handle Invalid(); static void Close(Handle); };
#pragma once

template <typename Handle, typename Traits>
class OwnedHandle {
 public:
  explicit OwnedHandle(Handle handle = Traits::Invalid()) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  Handle Get() const { return handle_; }
  bool Valid() const { return handle_ != Traits::Invalid(); }
  // Closes the handle held, if any, and holds `handle` instead.
  void Reset(Handle handle = Traits::Invalid()) {
    if (Valid()) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_;
};
