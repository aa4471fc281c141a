// The only seam between the program and the operating system: every fact about a file on disk
// and every change to one is asked here (PathUtil only works on path text). Everything here takes
// and returns portable types; strings are UTF-8 and paths use the platform's own separator. One
// source file per operating system (PlatformPosix.cpp, PlatformWindows.cpp) makes the system
// calls, one per operation, and no other file includes an OS header; the portable FileTransfer.cpp
// repeats reads and writes until they are done. This library includes nothing of the program
// above it. Every call may be made from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Platform {

// ---- Files ------------------------------------------------------------------------------------
using FileHandle = std::intptr_t;
inline constexpr FileHandle InvalidFileHandle = -1;

// The error code of a path that names something other than a regular file (a FIFO, a device, a
// socket, a pipe); ErrorText gives NotRegularFileText for it. Chosen outside the system's own
// codes (on Windows the bit that the system leaves to applications).
inline constexpr std::uint32_t NotRegularFileError = 0x20000001u;
inline constexpr const char NotRegularFileText[] = "not a regular file";

// Opens an existing regular file (links followed) for reading, shared for reading with others.
// The open never waits: a FIFO, a device, a socket or a pipe is refused with
// NotRegularFileError, without being read, and a folder with the system's own code. On failure
// returns InvalidFileHandle and stores the error code in *error.
// What the open learnt of the file from its handle, when asked (facts): its size and last-write
// time at the open, without another system call.
struct OpenedFileFacts {
  std::uint64_t size = 0;
  std::uint64_t lastWriteTime = 0;  // Windows file time: 100 ns units since 1601-01-01 UTC
};
FileHandle OpenFileForReading(const std::string& path, std::uint32_t* error,
                              OpenedFileFacts* facts = nullptr);
// Creates the file or truncates an existing one, for writing. Same failure contract.
FileHandle OpenFileForWriting(const std::string& path, std::uint32_t* error);
// Creates a file that does not exist yet, for writing; fails when anything has that name (a
// link included, which is never followed). Same failure contract.
FileHandle CreateNewFile(const std::string& path, std::uint32_t* error);
// CreateNewFile for a file that another run of this program may meet under the same name (a
// temporary it would otherwise take for a leftover): for as long as the handle is open the file
// is in use, and RemoveFileUnlessInUse, in any process, leaves it alone. The file may be renamed
// or removed through its path while the handle is open: do either before closing it, so that no
// other run can take the file in between. Same failure contract as CreateNewFile; it also fails,
// with the code for an existing file, when another run removed the new file at the moment it was
// created (try again).
FileHandle CreateNewFileInUse(const std::string& path, std::uint32_t* error);
void CloseFile(FileHandle file);
// Reads length bytes, fewer only at the end of the file or on an error; returns the count read.
std::uint64_t FileRead(FileHandle file, void* data, std::uint32_t length);
// Writes all length bytes; returns the count written. A short count stores the system error code
// in *error (when given).
std::uint64_t FileWrite(FileHandle file, const void* data, std::uint32_t length,
                        std::uint32_t* error = nullptr);
// Hands everything written to the file on to the disk. False, with the system error code in
// *error (when given), when the system reports that it could not.
bool FlushFile(FileHandle file, std::uint32_t* error = nullptr);
// Starts handing on to the disk what was written to the file in [offset, offset + length),
// without waiting for it, so that a FlushFile after a long write has less left to wait for. A
// hint only: it promises nothing (and does nothing where the system has no such call); FlushFile
// alone says that the bytes reached the disk.
void StartFlushingRange(FileHandle file, std::uint64_t offset, std::uint64_t length);
bool FileSeek(FileHandle file, std::uint64_t position);
std::uint64_t FileTell(FileHandle file);
std::uint64_t FileSize(FileHandle file);

// The system's own sentence for an error code, as the system gives it (empty when it has none).
std::string ErrorText(std::uint32_t code);
// True when the system error code says a write failed for want of room: the disk or the user's
// quota is full, or the file has reached the largest size the system allows it.
bool IsNoSpaceError(std::uint32_t code);

// Opens the file at path (created empty when missing; its content is never read or changed) and
// takes an exclusive advisory lock on it without waiting. The lock lasts until ReleaseFileLock, or
// until the process ends however it ends. On failure returns InvalidFileHandle with
// *heldElsewhere true when another open of the file holds the lock, else false and the system
// error code in *error.
FileHandle LockFileExclusively(const std::string& path, bool* heldElsewhere, std::uint32_t* error);
// Releases the lock and closes the handle; the file stays in place.
void ReleaseFileLock(FileHandle file);

// ---- Folders and paths ------------------------------------------------------------------------
// The separator of the system's own paths.
#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
#else
inline constexpr char PathSeparator = '/';
#endif

bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);
// Copies a file and flushes the copy to disk; with failIfExists an existing destination is left
// alone and the call fails. The copy is writable by its owner even when the source is read-only
// (it is the program's own file, to flush and maybe remove). On failure no partial copy is left
// and *error (when given) holds the system error code.
bool CopyFileTo(const std::string& source, const std::string& destination, bool failIfExists,
                std::uint32_t* error = nullptr);
// Removes a file (never a folder); a file that does not exist counts as removed. On failure
// *error (when given) holds the system error code.
bool RemoveFile(const std::string& path, std::uint32_t* error = nullptr);
// RemoveFile, unless the file is in use (CreateNewFileInUse's handle, in this process or another,
// holds it, or on Windows any handle at all does): then false with *inUse true, and the file is
// left as it is.
bool RemoveFileUnlessInUse(const std::string& path, bool* inUse, std::uint32_t* error = nullptr);
// Renames a file, replacing an existing destination in one step: whatever happens, the
// destination is the old file or the whole new one, never a mixture or nothing. Both names must
// lie on the same volume (in practice, in the same folder). The rename reaches the disk before
// the call returns. Same failure contract as RemoveFile.
bool RenameFile(const std::string& from, const std::string& to, std::uint32_t* error = nullptr);
// ---- Publishing without replacing ----
// Gives the file at from the name to, unless anything has that name already (a file, a folder, a
// link, even a dangling one): then false with the code IsAlreadyExistsError knows in *error, and
// both names are as they were. Never replaces and never follows a link of name to. Both names
// must lie on the same volume (in practice, in the same folder); the new name reaches the disk
// before the call returns. Other failures: the system error code in *error (when given).
bool RenameFileNoReplace(const std::string& from, const std::string& to,
                         std::uint32_t* error = nullptr);
// True when the system error code says that something of the name exists already.
bool IsAlreadyExistsError(std::uint32_t code);
// ---- End of publishing without replacing ----

// Creates one folder (its parent must exist); an existing folder gives false. On failure *error
// (when given) holds the system error code.
bool CreateFolder(const std::string& path, std::uint32_t* error = nullptr);
// Removes an empty folder (never a file, never a link). On failure *error (when given) holds the
// system error code.
bool RemoveFolder(const std::string& path, std::uint32_t* error = nullptr);
// Full path of the running executable; empty when the system cannot tell.
std::string ExecutablePath();
// The current working directory (used only to resolve paths given on the command line).
std::string WorkingDirectory();
// The system's folder for temporary files (TMPDIR or /tmp on POSIX, GetTempPathW on Windows),
// without a final separator; empty when the system names none.
std::string TemporaryFolder();

// ---- The machine's limits ---------------------------------------------------------------------
// True when the system error code says the machine, not the file, ran short: too many files
// open in this process or in the whole system, or no memory left for the open. Another attempt,
// with fewer files open, may succeed; the file is not at fault.
bool IsResourceShortageError(std::uint32_t code);
// The folder where SQLite puts its temporary files (sorts, temporary tables) on this system, as
// SQLite chooses it: on POSIX the first of $SQLITE_TMPDIR, $TMPDIR, /var/tmp, /usr/tmp, /tmp that
// is a folder this process may write to, else "."; on Windows the system's temporary folder.
std::string DatabaseTemporaryFolder();
// The environment variable a player sets to send those files elsewhere ("SQLITE_TMPDIR", "TMP").
const char* DatabaseTemporaryFolderVariable();

struct FolderItem {
  std::string name;                 // the entry's own name, without the folder
  bool isFolder = false;            // a folder, or a link that leads to one
  std::uint64_t lastWriteTime = 0;  // Windows file time: 100 ns units since 1601-01-01 UTC
  bool timeKnown = true;            // false: lastWriteTime was not looked up (see ListFolder)
};
// Lists a folder's entries (never "." and ".."), in the file system's own order.
// Returns false when the folder cannot be enumerated. Without withTimes the items' last-write
// times may be left 0 (timeKnown false), where learning them would cost a system call per entry.
bool ListFolder(const std::string& folder, std::vector<FolderItem>& items, bool withTimes = true);
// A text that is equal for two paths exactly when they name the same folder (after links);
// empty when the folder cannot be examined.
std::string FolderIdentity(const std::string& folder);
// The same for any file or folder: equal for two paths exactly when they name the same object
// (after links, through hard links, whatever the letter case or drive letter); empty when the
// object cannot be examined.
std::string FileIdentity(const std::string& path);
// True when the system error code of a failed open says that nothing is at the path: no such
// file, or a folder on the way to it missing or not a folder. Such a path has no FileIdentity.
bool IsNotFoundError(std::uint32_t code);
// Whether the first bytes of the regular file at path are in the system's cache, so that reading
// it needs no disk; true also when that cannot be told (or it is no regular file).
bool FileStartIsCached(const std::string& path);
// Hands the regular file at path to the system to read into its cache in the background (where
// it can): files read soon after, and each by one thread, are then read many at once.
void ReadFileAhead(const std::string& path);
// The absolute path the file system resolves path to, every link followed and "." and ".."
// taken as the file system takes them, in its own spelling (without the "\\?\" prefix on
// Windows); empty when the object does not exist or cannot be examined.
std::string RealPath(const std::string& path);
// Last-write time of a file as Windows file time; 0 when it cannot be read.
std::uint64_t FileLastWriteTime(const std::string& path);

// ---- Removing trees, and at an interrupt ------------------------------------------------------
// Removes path and everything below it. A link or junction met there (path itself included) is
// removed itself and never followed: the files of its target stay as they are. A missing path
// counts as removed. Folders more than 16 levels below path are not entered. False when something
// could not be removed (it stays); the rest is removed all the same.
bool RemoveTree(const std::string& path);
// Creates one folder, as CreateFolder does, that until ForgetFolderAtInterrupt is removed with
// everything in it, as RemoveTree removes it, when the process is interrupted: on POSIX by SIGINT,
// SIGTERM or SIGHUP (one the process ignores stays ignored), which then ends the process as it
// would have; on Windows by Ctrl-C, Ctrl-Break, the closing of the console window, a logoff or a
// shutdown. One folder at a time: a new call replaces the one before. An interrupt never removes a
// folder that this call did not create, and at worst (in the instant of its creation) leaves the
// new folder empty. The removal at a signal makes only async-signal-safe calls. On Windows a file
// that the process still holds open (a database being written) cannot be removed then: it stays
// for the next cleaning of leftovers. A path longer than the fixed space kept for it, or a system
// that refuses the handlers, gets the folder without the removal at an interrupt.
bool CreateFolderRemovedAtInterrupt(const std::string& path, std::uint32_t* error = nullptr);
// Ends the removal at an interrupt of CreateFolderRemovedAtInterrupt's folder and puts back the
// handling the signals had before.
void ForgetFolderAtInterrupt();

// ---- Console and debugger ---------------------------------------------------------------------
// Console colour attributes use the Windows console bits: blue 1, green 2, red 4, intensity 8.
// Sets the colour for what standard output prints next; does nothing when it is not a console.
void SetConsoleColour(int attribute);
// Wipes the console line the cursor stands on and returns to its start.
void EraseConsoleLine();
// Puts the console back to its default colour if SetConsoleColour ever changed it.
void ResetConsoleColour();
bool StandardOutputIsTerminal();
// True when the console this process writes to was made for it alone, as when it was started by
// a double-click on Windows (no other process shares the console): its window closes as soon as
// the process ends. Always false on POSIX, where a terminal outlives the programs it runs.
bool ConsoleIsOwnedAlone();
// Sends text to an attached debugger, where the system has such an output.
void DebuggerOutput(const std::string& text);

// ---- Command line and standard streams --------------------------------------------------------
// The program's arguments after its own name, in UTF-8 as the player typed them. On Windows they
// are read again from the system's UTF-16 command line, since argv holds them in the ANSI code
// page, where every character outside it is lost; on POSIX argv is returned as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);
enum class StandardStream { Output, Error };
// Writes UTF-8 text to standard output or standard error. On Windows a console gets it through
// the console's UTF-16 call (the C runtime garbles non-ASCII text on its way to a console), after
// what the C runtime still buffers for the stream; a pipe or a file gets the UTF-8 bytes, as on
// POSIX, where the text always goes through the C runtime's buffer.
void WriteStandardStream(StandardStream stream, const std::string& text);

// ---- Text -------------------------------------------------------------------------------------
// Converts text of a code page (Windows numbering: 850, 932, 949, 28605 for ISO 8859-15; 0 is the
// system's own default) to UTF-8, all or nothing. False, with out empty and failure naming what
// refused in the system's terms ("iconv_open returned -1", "iconv failed with 84",
// "MultiByteToWideChar failed"), when the system does not know the code page or the text holds
// a sequence that is invalid or incomplete in it. Any thread may call it: on POSIX each thread
// opens the conversion of a code page once and keeps it; each text starts from its initial state,
// so the result never depends on the texts converted before.
bool ConvertCodePageToUtf8(unsigned codePage, const char* bytes, std::size_t length,
                           std::string& out, std::string& failure);

// ---- Threads ----------------------------------------------------------------------------------
// Lowers the calling thread's priority a little below the process's other threads, so that a
// thread that the others wait for is not kept from a core by them; false when the system refuses.
bool YieldToOtherThreads();

// ---- Time -------------------------------------------------------------------------------------
// Nanoseconds of a monotonic clock.
std::int64_t MonotonicNanoseconds();
// Breaks a time down into local time; false when the system cannot.
bool LocalTime(std::time_t time, std::tm* result);

}  // namespace Platform
