// The only seam between the program and the operating system. Everything here takes and returns
// portable types; strings are UTF-8 and paths use the platform's own separator. One source file
// implements it per operating system (PlatformPosix.cpp, PlatformWindows.cpp) and no other file
// includes an OS header. Every call may be made from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Platform {

// ---- Files ------------------------------------------------------------------------------------
using FileHandle = std::intptr_t;
inline constexpr FileHandle InvalidFileHandle = -1;

// Opens an existing file for reading, shared for reading with others. On failure returns
// InvalidFileHandle and stores the system error code in *error.
FileHandle OpenFileForReading(const std::string& path, std::uint32_t* error);
// Creates the file or truncates an existing one, for writing. Same failure contract.
FileHandle OpenFileForWriting(const std::string& path, std::uint32_t* error);
void CloseFile(FileHandle file);
// Reads up to length bytes; returns the count read, 0 at the end of the file or on error.
std::uint64_t FileRead(FileHandle file, void* data, std::uint32_t length);
// Writes length bytes; returns the count written.
std::uint64_t FileWrite(FileHandle file, const void* data, std::uint32_t length);
bool FileSeek(FileHandle file, std::uint64_t position);
std::uint64_t FileTell(FileHandle file);
std::uint64_t FileSize(FileHandle file);

// The system's own sentence for an error code, as the system gives it (empty when it has none).
std::string ErrorText(std::uint32_t code);

// ---- Folders and paths ------------------------------------------------------------------------
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
// Copies a file and flushes the copy to disk; with failIfExists an existing destination is left
// alone and the call fails. On failure no partial copy is left and *error (when given) holds the
// system error code.
bool CopyFileTo(const std::string& source, const std::string& destination, bool failIfExists,
                std::uint32_t* error = nullptr);
// Creates one folder (its parent must exist); an existing folder gives false.
bool CreateFolder(const std::string& path);
// Full path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();
// The current working directory (used only to resolve paths given on the command line).
std::string WorkingDirectory();

struct FolderItem {
  std::string name;                 // the entry's own name, without the folder
  bool isFolder = false;            // a folder, or a link that leads to one
  std::uint64_t lastWriteTime = 0;  // Windows file time: 100 ns units since 1601-01-01 UTC
};
// Lists a folder's entries (never "." and ".."), in the file system's own order.
// Returns false when the folder cannot be enumerated.
bool ListFolder(const std::string& folder, std::vector<FolderItem>& items);
// A text that is equal for two paths exactly when they name the same folder (after links);
// empty when the folder cannot be examined.
std::string FolderIdentity(const std::string& folder);
// Last-write time of a file as Windows file time; 0 when it cannot be read.
std::uint64_t FileLastWriteTime(const std::string& path);

// ---- Console and debugger ---------------------------------------------------------------------
// Console colour attributes use the Windows console bits: blue 1, green 2, red 4, intensity 8.
// Sets the colour for what standard output prints next; does nothing when it is not a console.
void SetConsoleColour(int attribute);
// Wipes the console line the cursor stands on and returns to its start.
void EraseConsoleLine();
// Puts the console back to its default colour if SetConsoleColour ever changed it.
void ResetConsoleColour();
bool StandardOutputIsTerminal();
// Sends text to an attached debugger, where the system has such an output.
void DebuggerOutput(const std::string& text);

#ifdef _WIN32
// ---- Text -------------------------------------------------------------------------------------
// Converts text of a Windows code page to UTF-8, all or nothing: false (and out empty) when the
// text holds a sequence that is invalid or incomplete in that code page. Linux converts with
// iconv instead, so this exists on Windows only.
bool ConvertCodePageToUtf8(unsigned codePage, const char* bytes, std::size_t length,
                           std::string& out);
#endif

// ---- Time -------------------------------------------------------------------------------------
// Nanoseconds of a monotonic clock.
std::int64_t MonotonicNanoseconds();
// Breaks a time down into local time; false when the system cannot.
bool LocalTime(std::time_t time, std::tm* result);

}  // namespace Platform
