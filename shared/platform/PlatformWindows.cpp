// Windows side of the platform seam: the OS calls only, always the wide (W) forms, since the
// narrow C runtime calls read file names in the ANSI code page and misread non-ASCII names.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <mutex>

#include "shared/platform/Platform.h"
#include "shared/platform/SystemCalls.h"
#include "shared/platform/WindowsApi.h"

// After windows.h, which it needs: CommandLineToArgvW.
#include <shellapi.h>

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
// alwaysPrefixed gives every path the prefix: for a walk that appends names to it.
std::wstring SystemPath(const std::string& path, bool alwaysPrefixed = false) {
  std::wstring wide = ToWide(path);
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;  // CreateDirectoryW's limit is the lowest
  if ((wide.size() < kClassicLimit && !alwaysPrefixed) || wide.rfind(L"\\\\?\\", 0) == 0)
    return wide;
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

FileHandle OpenFile(const std::string& path, DWORD access, DWORD disposition, std::uint32_t* error,
                    DWORD share = FILE_SHARE_READ) {
  const HANDLE handle =
      ::CreateFileW(SystemPath(path).c_str(), access, share, nullptr, disposition, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = ::GetLastError();
    return InvalidFileHandle;
  }
  return FromHandle(handle);
}

// Opens a file or folder only to examine it. Backup semantics let a folder open; without
// FILE_FLAG_OPEN_REPARSE_POINT the open goes through links, so a link and its target give the
// same answers. Reading attributes is not subject to other handles' sharing modes.
FileHandleOwner OpenForAttributes(const std::string& path) {
  return FileHandleOwner(::CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
}

// True for a path in the device namespace ("\\.\" or "\\?\" not followed by a drive's folder
// or "UNC\": a pipe, a volume, a port) and for a last component that is one of the device names
// Windows reserves in every folder, with or without an extension ("nul", "CON.txt", "COM1").
bool NamesADevice(const std::wstring& path) {
  auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; };
  if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' &&
      (path[2] == L'.' || path[2] == L'?') && path[3] == L'\\') {
    const std::wstring rest = path.substr(4);
    const bool drive = rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\';
    const bool unc = rest.size() >= 4 && lower(rest[0]) == L'u' && lower(rest[1]) == L'n' &&
                     lower(rest[2]) == L'c' && rest[3] == L'\\';
    if (!drive && !unc) return true;
  }
  const std::size_t slash = path.find_last_of(L"\\/:");
  std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (wchar_t& c : name) c = lower(c);
  static const wchar_t* const kDevices[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"};
  for (const wchar_t* device : kDevices)
    if (name == device) return true;
  return name.size() == 4 && (name.rfind(L"com", 0) == 0 || name.rfind(L"lpt", 0) == 0) &&
         name[3] >= L'0' && name[3] <= L'9';
}

// Removes a file, clearing a read-only attribute that refuses the removal.
bool RemoveOneFile(const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) return true;
  DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      if (::DeleteFileW(path.c_str())) return true;
      code = ::GetLastError();
    }
  }
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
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

bool MoveWithFlags(const std::string& from, const std::string& to, DWORD flags,
                   std::uint32_t* error) {
  if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), flags)) return true;
  if (error) *error = ::GetLastError();
  return false;
}

}  // namespace

// ---- Files ------------------------------------------------------------------------------------

FileHandle OpenFileForReading(const std::string& path, std::uint32_t* error,
                              OpenedFileFacts* facts) {
  auto refuse = [error] {
    if (error) *error = NotRegularFileError;
    return InvalidFileHandle;
  };
  // Opening a pipe, a console or another device can wait or act on the device, so what the
  // path already shows to be one is refused unopened: the device namespace ("\\.\..."), the
  // names the system reserves for devices in every folder (NUL, CON, COM1, ...), and what the
  // attributes mark as a device. The check on the open handle is the one that counts.
  const std::wstring systemPath = SystemPath(path);
  if (NamesADevice(systemPath)) return refuse();
  const DWORD attributes = ::GetFileAttributesW(systemPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) != 0)
    return refuse();
  const FileHandle file = OpenFile(path, GENERIC_READ, OPEN_EXISTING, error);
  if (file == InvalidFileHandle) return file;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(ToHandle(file)) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(ToHandle(file), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    ::CloseHandle(ToHandle(file));
    return refuse();
  }
  if (facts) {
    facts->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts->lastWriteTime = ToFileTime(info.ftLastWriteTime);
  }
  return file;
}

FileHandle OpenFileForWriting(const std::string& path, std::uint32_t* error) {
  return OpenFile(path, GENERIC_WRITE, CREATE_ALWAYS, error);
}

FileHandle CreateNewFile(const std::string& path, std::uint32_t* error) {
  return OpenFile(path, GENERIC_WRITE, CREATE_NEW, error);
}

FileHandle CreateNewFileInUse(const std::string& path, std::uint32_t* error) {
  // The open handle itself marks the file in use: RemoveFileUnlessInUse opens the file shared with
  // nobody, which fails while any handle is open. Sharing deletion lets the writer rename or
  // remove the file through its path before it closes the handle.
  return OpenFile(path, GENERIC_WRITE, CREATE_NEW, error, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

void CloseFile(FileHandle file) {
  if (file != InvalidFileHandle) ::CloseHandle(ToHandle(file));
}

}  // namespace Platform

namespace Platform::System {

std::uint32_t ReadOnce(FileHandle file, void* data, std::uint32_t length) {
  DWORD count = 0;
  if (!::ReadFile(ToHandle(file), data, static_cast<DWORD>(length), &count, nullptr)) return 0;
  return static_cast<std::uint32_t>(count);
}

std::uint32_t WriteOnce(FileHandle file, const void* data, std::uint32_t length,
                        std::uint32_t& error) {
  DWORD count = 0;
  if (!::WriteFile(ToHandle(file), data, static_cast<DWORD>(length), &count, nullptr)) {
    error = ::GetLastError();
    return 0;
  }
  if (count == 0) error = ERROR_WRITE_FAULT;
  return static_cast<std::uint32_t>(count);
}

}  // namespace Platform::System

namespace Platform {

bool FlushFile(FileHandle file, std::uint32_t* error) {
  if (::FlushFileBuffers(ToHandle(file))) return true;
  if (error) *error = ::GetLastError();
  return false;
}

// Windows has no call that starts the writing of a range without waiting for it: FlushFile does
// it all.
void StartFlushingRange(FileHandle, std::uint64_t, std::uint64_t) {}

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
  if (code == NotRegularFileError) return NotRegularFileText;
  wchar_t buffer[1024];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  return FromWide(buffer, length);
}

bool IsNoSpaceError(std::uint32_t code) {
  constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED; mingw-w64 lacks it
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kDiskQuotaExceeded ||
         code == ERROR_FILE_TOO_LARGE;
}

FileHandle LockFileExclusively(const std::string& path, bool* heldElsewhere, std::uint32_t* error) {
  *heldElsewhere = false;
  const std::wstring wide = SystemPath(path);
  // Shared in every way: the lock, not the sharing mode, keeps a second run out, and a sharing
  // violation would be mistaken for a failure to create the file.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  FileHandleOwner file(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD openError = file.IsValid() ? 0 : ::GetLastError();
  // A lock needs only read access: an existing lock file this user may only read still locks.
  if (!file.IsValid() && openError == ERROR_ACCESS_DENIED)
    file = FileHandleOwner(::CreateFileW(wide.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) {
    *error = openError;
    return InvalidFileHandle;
  }
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
    *error = ERROR_INVALID_FUNCTION;
    return InvalidFileHandle;
  }
  OVERLAPPED start{};
  if (!::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &start)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      *heldElsewhere = true;
    } else {
      *error = code;
    }
    return InvalidFileHandle;
  }
  return FromHandle(file.Release());
}

void ReleaseFileLock(FileHandle file) {
  if (file == InvalidFileHandle) return;
  OVERLAPPED start{};
  ::UnlockFileEx(ToHandle(file), 0, 1, 0, &start);
  ::CloseHandle(ToHandle(file));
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
  // CopyFileW copies the attributes too: a read-only source (a maps.db the player protected)
  // would make a copy that can be neither flushed nor removed. The copy is the program's own, and
  // writable.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  DWORD code = 0;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
    code = ::GetLastError();
  // A backup that is not on disk is no backup: flush the copy before reporting success.
  if (code == 0) {
    FileHandleOwner copy(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    if (copy.IsValid() && ::FlushFileBuffers(copy.Get())) return true;
    code = ::GetLastError();
  }
  RemoveOneFile(target);
  if (error) *error = code;
  return false;
}

bool RemoveFile(const std::string& path, std::uint32_t* error) {
  if (::DeleteFileW(SystemPath(path).c_str())) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  if (error) *error = code;
  return false;
}

bool RemoveFileUnlessInUse(const std::string& path, bool* inUse, std::uint32_t* error) {
  *inUse = false;
  // Opened for deletion and shared with nobody, the file goes when this handle closes; the open
  // fails while any other handle holds the file. A link is opened, and removed, itself.
  FileHandleOwner file(::CreateFileW(SystemPath(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (file.IsValid()) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  if (code == ERROR_SHARING_VIOLATION) {
    *inUse = true;
  } else if (error) {
    *error = code;
  }
  return false;
}

bool RenameFile(const std::string& from, const std::string& to, std::uint32_t* error) {
  return MoveWithFlags(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, error);
}

bool RenameFileNoReplace(const std::string& from, const std::string& to, std::uint32_t* error) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where anything has the new name.
  return MoveWithFlags(from, to, MOVEFILE_WRITE_THROUGH, error);
}

bool IsAlreadyExistsError(std::uint32_t code) {
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
}

bool CreateFolder(const std::string& path, std::uint32_t* error) {
  if (::CreateDirectoryW(SystemPath(path).c_str(), nullptr)) return true;
  if (error) *error = ::GetLastError();
  return false;
}

bool RemoveFolder(const std::string& path, std::uint32_t* error) {
  if (::RemoveDirectoryW(SystemPath(path).c_str())) return true;
  if (error) *error = ::GetLastError();
  return false;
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

std::string TemporaryFolder() {
  // GetTempPathW needs at most MAX_PATH + 1 characters and ends the path with a backslash.
  std::wstring buffer(MAX_PATH + 2, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return std::string();
  buffer.resize(length);
  while (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return FromWide(buffer);
}

bool IsResourceShortageError(std::uint32_t code) {
  return code == ERROR_TOO_MANY_OPEN_FILES || code == ERROR_NOT_ENOUGH_MEMORY ||
         code == ERROR_OUTOFMEMORY || code == ERROR_NO_SYSTEM_RESOURCES ||
         code == ERROR_NONPAGED_SYSTEM_RESOURCES || code == ERROR_PAGED_SYSTEM_RESOURCES ||
         code == ERROR_COMMITMENT_LIMIT;
}

// SQLite's Windows VFS asks GetTempPathW, which reads TMP, then TEMP, then the user's folder.
std::string DatabaseTemporaryFolder() { return TemporaryFolder(); }

const char* DatabaseTemporaryFolderVariable() { return "TMP"; }

// The listing carries every time at no cost: withTimes changes nothing here.
bool ListFolder(const std::string& folder, std::vector<FolderItem>& items, bool) {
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

std::string FolderIdentity(const std::string& folder) { return FileIdentity(folder); }

std::string FileIdentity(const std::string& path) {
  FileHandleOwner handle = OpenForAttributes(path);
  if (!handle.IsValid()) return std::string();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.Get(), &info)) return std::string();
  const std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

bool IsNotFoundError(std::uint32_t code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Reading ahead is left to the system's own read-ahead here.
bool FileStartIsCached(const std::string&) { return true; }
void ReadFileAhead(const std::string&) {}

std::string RealPath(const std::string& path) {
  FileHandleOwner handle = OpenForAttributes(path);
  if (!handle.IsValid()) return std::string();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::string();
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);  // the size needed, terminator included
  }
  if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return FromWide(L"\\\\" + buffer.substr(8));
  if (buffer.rfind(L"\\\\?\\", 0) == 0) return FromWide(buffer.substr(4));
  return FromWide(buffer);
}

std::uint64_t FileLastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return ToFileTime(data.ftLastWriteTime);
}

// ---- Removing trees, and at an interrupt ------------------------------------------------------
namespace {

constexpr int kDeepestTreeLevel = 16;

// Removes what path names, given its attributes. A directory symbolic link or a junction carries
// the directory bit too: RemoveDirectoryW removes the link itself, and it is never listed.
bool RemoveTreeEntry(const std::wstring& path, DWORD attributes, int level) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return RemoveOneFile(path);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && level < kDeepestTreeLevel) {
    WIN32_FIND_DATAW found;
    FindHandleOwner search(::FindFirstFileW((path + L"\\*").c_str(), &found));
    if (search.IsValid()) {
      do {
        const wchar_t* name = found.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
          continue;
        RemoveTreeEntry(path + L"\\" + name, found.dwFileAttributes, level + 1);
      } while (::FindNextFileW(search.Get(), &found));
    }
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (::RemoveDirectoryW(path.c_str())) return true;
  const DWORD code = ::GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool RemoveTreeAt(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  return RemoveTreeEntry(path, attributes, 0);
}

// The console control handler runs on a thread of its own, where locks and allocation are
// allowed: the tree is kept under a lock.
std::mutex interruptLock;
std::wstring interruptTree;
bool interruptHandlerInstalled = false;

BOOL WINAPI RemoveTreeAtConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard<std::mutex> guard(interruptLock);
      if (!interruptTree.empty()) RemoveTreeAt(interruptTree);
      interruptTree.clear();
      break;
    }
    default:
      break;
  }
  // Not handled: the next handler, the system's own, ends the process as it would have.
  return FALSE;
}

}  // namespace

// The walk appends names to the path, which may pass the classic limit on the way.
bool RemoveTree(const std::string& path) { return RemoveTreeAt(SystemPath(path, true)); }

bool CreateFolderRemovedAtInterrupt(const std::string& path, std::uint32_t* error) {
  ForgetFolderAtInterrupt();
  // An event in the instant between the creation and the arming leaves the new folder empty.
  if (!CreateFolder(path, error)) return false;
  std::lock_guard<std::mutex> guard(interruptLock);
  if (!interruptHandlerInstalled)
    interruptHandlerInstalled = ::SetConsoleCtrlHandler(RemoveTreeAtConsoleEvent, TRUE) != 0;
  if (interruptHandlerInstalled) interruptTree = SystemPath(path, true);
  return true;
}

void ForgetFolderAtInterrupt() {
  std::lock_guard<std::mutex> guard(interruptLock);
  interruptTree.clear();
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

bool ConsoleIsOwnedAlone() {
  // A console started for this process alone lists only this process; one of a command prompt
  // lists the prompt too. Zero: no console at all.
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void DebuggerOutput(const std::string& text) { ::OutputDebugStringW(ToWide(text).c_str()); }

// ---- Command line and standard streams --------------------------------------------------------

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Without the system's parse the C runtime's is the best there is.
  if (wide == nullptr) {
    if (argc <= 1 || argv == nullptr) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(FromWide(std::wstring(wide[i])));
  ::LocalFree(wide);
  return arguments;
}

void WriteStandardStream(StandardStream stream, const std::string& text) {
  std::FILE* file = stream == StandardStream::Error ? stderr : stdout;
  const HANDLE handle =
      ::GetStdHandle(stream == StandardStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    std::fwrite(text.data(), 1, text.size(), file);
    return;
  }
  std::fflush(file);
  const std::wstring wide = ToWide(text);
  // The console may take a long text in parts.
  const wchar_t* next = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    const auto part = static_cast<DWORD>(std::min<std::size_t>(left, 16384));
    if (!::WriteConsoleW(handle, next, part, &written, nullptr) || written == 0) return;
    next += written;
    left -= written;
  }
}

// ---- Text -------------------------------------------------------------------------------------

bool ConvertCodePageToUtf8(unsigned codePage, const char* bytes, std::size_t length,
                           std::string& out, std::string& failure) {
  auto refuse = [&out, &failure] {
    out.clear();
    failure = "MultiByteToWideChar failed";
    return false;
  };
  out.clear();
  if (length == 0) return true;
  if (length > static_cast<std::size_t>(INT_MAX)) return refuse();
  const int inputLength = static_cast<int>(length);
  // MB_ERR_INVALID_CHARS makes an invalid or incomplete sequence fail the whole call instead of
  // turning into a replacement character.
  const int wideLength =
      ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, inputLength, nullptr, 0);
  if (wideLength <= 0) return refuse();
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes, inputLength, wide.data(),
                            wideLength) != wideLength)
    return refuse();
  const int utf8Length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (utf8Length <= 0) return refuse();
  out.resize(static_cast<std::size_t>(utf8Length));
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, out.data(), utf8Length, nullptr,
                            nullptr) != utf8Length)
    return refuse();
  return true;
}

// ---- Time -------------------------------------------------------------------------------------

bool YieldToOtherThreads() {
  return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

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
