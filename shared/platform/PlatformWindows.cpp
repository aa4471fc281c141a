// Windows side of the platform seam: the OS calls only, always the wide (W) forms, since the
// narrow C runtime calls read file names in the ANSI code page and misread non-ASCII names.
#include <climits>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <mutex>

#include "shared/platform/Platform.h"
#include "shared/platform/WindowsApi.h"

namespace Platform {
namespace {

using Windows::FileHandleOwner;
using Windows::FindHandleOwner;
using Windows::FromWide;
using Windows::ToWide;

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Paths reach the W calls as written, except that one too long for the classic limit is made
// absolute and given the "\\?\" prefix, which lifts the limit (and turns off the system's own
// parsing, so it must be a full path with backslashes only, as GetFullPathNameW returns it).
std::wstring SystemPath(const std::string& path) {
  std::wstring wide = ToWide(path);
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;  // CreateDirectoryW's limit is the lowest
  if (wide.size() < kClassicLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return wide;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length + 1);
  }
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::uint64_t ToFileTime(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FileHandle OpenFile(const std::string& path, DWORD access, DWORD disposition,
                    std::uint32_t* error) {
  const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), access, FILE_SHARE_READ, nullptr,
                                      disposition, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = ::GetLastError();
    return InvalidFileHandle;
  }
  return FromHandle(handle);
}

// The console as the program found it, taken once on first use: the colour to put back at the
// end and the output code page. The program prints UTF-8, so the console is switched to the
// UTF-8 code page while the program runs and switched back by ResetConsoleColour.
struct ConsoleState {
  HANDLE output = nullptr;
  bool isConsole = false;
  WORD originalAttributes = 0x07;
  UINT originalCodePage = 0;
  bool changed = false;
  std::mutex lock;
};

ConsoleState& Console() {
  static ConsoleState* state = [] {
    auto* created = new ConsoleState;  // never destroyed: loggers may still write at exit
    created->output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (created->output != nullptr && created->output != INVALID_HANDLE_VALUE &&
        ::GetConsoleScreenBufferInfo(created->output, &info)) {
      created->isConsole = true;
      created->originalAttributes = info.wAttributes;
      created->originalCodePage = ::GetConsoleOutputCP();
      if (created->originalCodePage != CP_UTF8) ::SetConsoleOutputCP(CP_UTF8);
    }
    return created;
  }();
  return *state;
}

}  // namespace

// ---- Files ------------------------------------------------------------------------------------

FileHandle OpenFileForReading(const std::string& path, std::uint32_t* error) {
  return OpenFile(path, GENERIC_READ, OPEN_EXISTING, error);
}

FileHandle OpenFileForWriting(const std::string& path, std::uint32_t* error) {
  return OpenFile(path, GENERIC_WRITE, CREATE_ALWAYS, error);
}

void CloseFile(FileHandle file) {
  if (file != InvalidFileHandle) ::CloseHandle(ToHandle(file));
}

std::uint64_t FileRead(FileHandle file, void* data, std::uint32_t length) {
  std::uint64_t total = 0;
  auto* out = static_cast<char*>(data);
  while (total < length) {
    DWORD count = 0;
    if (!::ReadFile(ToHandle(file), out + total, static_cast<DWORD>(length - total), &count,
                    nullptr) ||
        count == 0)
      break;
    total += count;
  }
  return total;
}

std::uint64_t FileWrite(FileHandle file, const void* data, std::uint32_t length) {
  std::uint64_t total = 0;
  const auto* in = static_cast<const char*>(data);
  while (total < length) {
    DWORD count = 0;
    if (!::WriteFile(ToHandle(file), in + total, static_cast<DWORD>(length - total), &count,
                     nullptr) ||
        count == 0)
      break;
    total += count;
  }
  return total;
}

bool FileSeek(FileHandle file, std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(LLONG_MAX)) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(position);
  return ::SetFilePointerEx(ToHandle(file), distance, nullptr, FILE_BEGIN) != 0;
}

std::uint64_t FileTell(FileHandle file) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(ToHandle(file), zero, &position, FILE_CURRENT)) return 0;
  return static_cast<std::uint64_t>(position.QuadPart);
}

std::uint64_t FileSize(FileHandle file) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(ToHandle(file), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::string ErrorText(std::uint32_t code) {
  wchar_t buffer[1024];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  return FromWide(buffer, length);
}

// ---- Folders and paths ------------------------------------------------------------------------

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CopyFileTo(const std::string& source, const std::string& destination, bool failIfExists,
                std::uint32_t* error) {
  const std::wstring target = SystemPath(destination);
  if (!::CopyFileW(SystemPath(source).c_str(), target.c_str(), failIfExists ? TRUE : FALSE)) {
    if (error) *error = ::GetLastError();
    return false;
  }
  // A backup that is not on disk is no backup: flush the copy before reporting success.
  FileHandleOwner copy(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (copy.IsValid() && ::FlushFileBuffers(copy.Get())) return true;
  const DWORD code = ::GetLastError();
  copy.Reset();
  ::DeleteFileW(target.c_str());
  if (error) *error = code;
  return false;
}

bool CreateFolder(const std::string& path) {
  return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) != 0;
}

std::string ExecutablePath() {
  // GetModuleFileNameW truncates silently to the buffer, so grow until the whole path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    if (buffer.size() >= 32768) return std::string();  // beyond the longest path Windows allows
    buffer.resize(buffer.size() * 2);
  }
}

std::string WorkingDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::string();
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(length);  // the size needed, terminator included
  }
}

bool ListFolder(const std::string& folder, std::vector<FolderItem>& items) {
  items.clear();
  std::string pattern = folder;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  FindHandleOwner search(::FindFirstFileW(SystemPath(pattern).c_str(), &found));
  if (!search.IsValid()) {
    // Only a drive root can hold nothing at all (other folders list "." and ".."): empty, not
    // unreadable.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND && IsFolder(folder);
  }
  do {
    const wchar_t* name = found.cFileName;
    if ((name[0] == L'.' && name[1] == L'\0') ||
        (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0'))
      continue;
    FolderItem item;
    item.name = FromWide(name, std::wcslen(name));
    // Junctions and links to folders carry the directory bit too, so they are walked like the
    // folder they lead to (the scanner guards against cycles by identity).
    item.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    item.lastWriteTime = ToFileTime(found.ftLastWriteTime);
    items.push_back(std::move(item));
  } while (::FindNextFileW(search.Get(), &found));
  return true;
}

std::string FolderIdentity(const std::string& folder) {
  // Opening a folder needs backup semantics; without FILE_FLAG_OPEN_REPARSE_POINT the open goes
  // through links, so a link and its target give the same identity.
  FileHandleOwner handle(::CreateFileW(SystemPath(folder).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  if (!handle.IsValid()) return std::string();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.Get(), &info)) return std::string();
  const std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

std::uint64_t FileLastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return ToFileTime(data.ftLastWriteTime);
}

// ---- Console and debugger ---------------------------------------------------------------------

void SetConsoleColour(int attribute) {
  ConsoleState& console = Console();
  if (!console.isConsole) return;
  // The C runtime may still hold text of the previous line; it must reach the console in the
  // colour it was printed under.
  std::fflush(stdout);
  std::lock_guard<std::mutex> guard(console.lock);
  if (::SetConsoleTextAttribute(console.output, static_cast<WORD>(attribute)))
    console.changed = true;
}

void EraseConsoleLine() {
  ConsoleState& console = Console();
  if (!console.isConsole) return;
  std::fflush(stdout);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(console.output, &info)) return;
  const COORD start = {0, info.dwCursorPosition.Y};
  const DWORD width = static_cast<DWORD>(info.dwSize.X);
  DWORD written = 0;
  ::FillConsoleOutputCharacterW(console.output, L' ', width, start, &written);
  ::FillConsoleOutputAttribute(console.output, info.wAttributes, width, start, &written);
  ::SetConsoleCursorPosition(console.output, start);
}

void ResetConsoleColour() {
  ConsoleState& console = Console();
  if (!console.isConsole) return;
  std::fflush(stdout);
  std::lock_guard<std::mutex> guard(console.lock);
  if (console.changed) {
    ::SetConsoleTextAttribute(console.output, console.originalAttributes);
    console.changed = false;
  }
  if (console.originalCodePage != 0 && console.originalCodePage != CP_UTF8)
    ::SetConsoleOutputCP(console.originalCodePage);
}

bool StandardOutputIsTerminal() { return Console().isConsole; }

void DebuggerOutput(const std::string& text) { ::OutputDebugStringW(ToWide(text).c_str()); }

// ---- Text -------------------------------------------------------------------------------------

bool ConvertCodePageToUtf8(unsigned codePage, const char* bytes, std::size_t length,
                           std::string& out) {
  out.clear();
  if (length == 0) return true;
  if (length > static_cast<std::size_t>(INT_MAX)) return false;
  const int inputLength = static_cast<int>(length);
  // MB_ERR_INVALID_CHARS makes an invalid or incomplete sequence fail the whole call instead of
  // turning into a replacement character.
  const int wideLength =
      ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, inputLength, nullptr, 0);
  if (wideLength <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, inputLength, wide.data(),
                            wideLength) != wideLength)
    return false;
  const int utf8Length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (utf8Length <= 0) return false;
  out.resize(static_cast<std::size_t>(utf8Length));
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, out.data(), utf8Length, nullptr,
                            nullptr) != utf8Length) {
    out.clear();
    return false;
  }
  return true;
}

// ---- Time -------------------------------------------------------------------------------------

std::int64_t MonotonicNanoseconds() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);
    return static_cast<std::int64_t>(value.QuadPart);
  }();
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  // Whole seconds and the remainder separately, so that the multiplication cannot overflow.
  const std::int64_t ticks = counter.QuadPart;
  return (ticks / frequency) * 1000000000LL + (ticks % frequency) * 1000000000LL / frequency;
}

bool LocalTime(std::time_t time, std::tm* result) { return ::localtime_s(result, &time) == 0; }

}  // namespace Platform
