// Private to the Windows side of the platform seam: the one place that includes <windows.h>
// (trimmed, and without the min/max macros), the conversion of UTF-8 paths into the wide strings
// the W calls take, and owners for the two kinds of handle the seam opens, so that every early
// return closes what it opened. Nothing outside shared/platform may include this file.
#pragma once

#ifndef _WIN32
#error "WindowsApi.h is for the Windows build only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <utility>

#include "shared/platform/Utf.h"

namespace Platform::Windows {

// wchar_t is a UTF-16 unit on Windows, so the two strings share one representation.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be a UTF-16 unit");

inline std::wstring ToWide(const std::string& text) {
  const std::u16string wide = Utf8ToWide(text);
  return std::wstring(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}

inline std::string FromWide(const wchar_t* text, std::size_t length) {
  return WideToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
}

inline std::string FromWide(const std::wstring& text) { return FromWide(text.data(), text.size()); }

// Owns a handle from CreateFileW (invalid value: INVALID_HANDLE_VALUE).
class FileHandleOwner {
 public:
  explicit FileHandleOwner(HANDLE handle = INVALID_HANDLE_VALUE) : handle(handle) {}
  ~FileHandleOwner() { Reset(); }
  FileHandleOwner(FileHandleOwner&& other) noexcept
      : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE)) {}
  FileHandleOwner& operator=(FileHandleOwner&& other) noexcept {
    if (this != &other) {
      Reset();
      handle = std::exchange(other.handle, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  FileHandleOwner(const FileHandleOwner&) = delete;
  FileHandleOwner& operator=(const FileHandleOwner&) = delete;

  bool IsValid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  HANDLE Get() const { return handle; }
  // Gives up ownership; the caller closes the handle.
  HANDLE Release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
  void Reset() {
    if (IsValid()) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle;
};

// Owns a search handle from FindFirstFileW, which is closed with FindClose, not CloseHandle.
class FindHandleOwner {
 public:
  explicit FindHandleOwner(HANDLE handle) : handle(handle) {}
  ~FindHandleOwner() {
    if (IsValid()) ::FindClose(handle);
  }
  FindHandleOwner(const FindHandleOwner&) = delete;
  FindHandleOwner& operator=(const FindHandleOwner&) = delete;

  bool IsValid() const { return handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle; }

 private:
  HANDLE handle;
};

}  // namespace Platform::Windows
