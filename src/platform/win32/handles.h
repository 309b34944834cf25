// Owners of Win32 handles: the one set the Windows code of the suite uses instead of closing handles by
// hand. Each owner is move-only and closes its handle when it ends (or on reset); `Traits` names the
// close function and what counts as "no handle".
//
//   platform::win32::Handle file(CreateFileW(...));        // CloseHandle; NULL and INVALID_HANDLE_VALUE
//   if (!file) return LastErr("CreateFile");
//   platform::win32::RegKey key;                            // RegCloseKey
//   RegOpenKeyExW(root, path, 0, KEY_READ, key.put());      // put(): for functions that return a handle
#pragma once

#include <windows.h>
#include <objbase.h>
#include <winsvc.h>

#include <utility>

namespace qv::platform::win32 {

template <class T, class Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T h) : h_(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool valid() const { return Traits::Valid(h_); }
  explicit operator bool() const { return valid(); }
  T get() const { return h_; }
  // Closes the handle held and returns the place for a new one (an out parameter of a Win32 call).
  T* put() {
    reset();
    return &h_;
  }
  // Gives the handle up without closing it.
  T release() { return std::exchange(h_, Traits::Invalid()); }
  void reset(T h = Traits::Invalid()) {
    if (Traits::Valid(h_)) Traits::Close(h_);
    h_ = h;
  }

 private:
  T h_ = Traits::Invalid();
};

// Kernel objects: files, processes, threads, tokens, events, mutexes. Both NULL and INVALID_HANDLE_VALUE
// mean "none" (CreateFile returns the one, OpenProcess the other).
struct KernelTraits {
  static HANDLE Invalid() { return nullptr; }
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
using Handle = UniqueHandle<HANDLE, KernelTraits>;

// FindFirstFile searches.
struct FindTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::FindClose(h); }
};
using FindHandle = UniqueHandle<HANDLE, FindTraits>;

// Handles for which NULL means "none", closed with `CloseFn`.
template <class T, auto CloseFn>
struct NullTraits {
  static T Invalid() { return nullptr; }
  static bool Valid(T h) { return h != nullptr; }
  static void Close(T h) { CloseFn(h); }
};

// Registry keys opened or created (never a predefined root such as HKEY_LOCAL_MACHINE).
using RegKey = UniqueHandle<HKEY, NullTraits<HKEY, &::RegCloseKey>>;
// Modules from LoadLibrary.
using Module = UniqueHandle<HMODULE, NullTraits<HMODULE, &::FreeLibrary>>;
// GDI objects this program created; not selected into a device context when the owner ends.
template <class T>
using GdiObject = UniqueHandle<T, NullTraits<T, &::DeleteObject>>;
using Font = GdiObject<HFONT>;
using Pen = GdiObject<HPEN>;
using Brush = GdiObject<HBRUSH>;
using Bitmap = GdiObject<HBITMAP>;
// Menus not attached to a window (LoadMenu, CreatePopupMenu).
using Menu = UniqueHandle<HMENU, NullTraits<HMENU, &::DestroyMenu>>;
// Service control manager and service handles.
using ServiceHandle = UniqueHandle<SC_HANDLE, NullTraits<SC_HANDLE, &::CloseServiceHandle>>;
// Memory the system allocated with LocalAlloc for the caller (CommandLineToArgvW, FormatMessage).
template <class T>
using LocalMemory = UniqueHandle<T, NullTraits<T, &::LocalFree>>;
// Memory the shell allocated with the COM allocator (SHBrowseForFolder's item lists).
template <class T>
using CoTaskMemory = UniqueHandle<T, NullTraits<T, &::CoTaskMemFree>>;

// A security identifier from AllocateAndInitializeSid.
using AllocatedSid = UniqueHandle<PSID, NullTraits<PSID, &::FreeSid>>;

// A COM interface pointer, released when the owner ends.
template <class T>
struct ComTraits {
  static T* Invalid() { return nullptr; }
  static bool Valid(T* p) { return p != nullptr; }
  static void Close(T* p) { p->Release(); }
};
template <class T>
using ComPtr = UniqueHandle<T*, ComTraits<T>>;

// A device context from GetDC, given back to its window with ReleaseDC.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~WindowDC() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// COM: initialised for the calling thread while the owner lives (when CoInitialize succeeded). Declare it
// before the ComPtr owners it serves, so that they are released first.
class ComInit {
 public:
  explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) : hr_(::CoInitializeEx(nullptr, model)) {}
  ~ComInit() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComInit(const ComInit&) = delete;
  ComInit& operator=(const ComInit&) = delete;
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace qv::platform::win32
