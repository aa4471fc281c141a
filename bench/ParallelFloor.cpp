// The floor a run is measured against: the least a program must do for the same result on as
// many threads as the run uses, with nothing of the tool's own. It talks to the OS and to SQLite
// directly, on purpose: what it measures is the machine and SQLite, not the project's layers.
// Benchmark code only (Linux, built with SCORE_RECOVERY_BENCH=ON).
//
//   parallel-floor run|rerun|verify GAME_DIR DATABASE [--jobs P]
//
// run:    lists GAME_DIR/replays/<folder>/*.urf (readdir, no stat per entry) and reads every
//         replay, every distinct chart path DATABASE's Charts rows name and DATABASE itself on P
//         threads (a worker lists a folder and reads its replays; open, fstat, read in 1 MiB
//         pieces into a reused buffer, close; every byte added up), then inserts one Scores row
//         per replay, in the order listed, with one prepared statement in one transaction.
// rerun:  reads DATABASE's stored replay paths into a compact set (their 64-bit hashes, sorted),
//         lists the replays and looks each up; fails unless every replay is found.
// verify: the reads of run, without the inserts.
// Prints what it did on one line; exit status 0, or 1 with a line on standard error.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kReadSize = 1u << 20;

struct ReadFile {
  std::string path;
  std::uint64_t checksum = 0;  // the sum of its bytes: proof that each was touched
  std::int64_t modifiedSeconds = 0;
  int error = 0;  // errno of the call that failed, 0 when it was read whole
};

bool Fail(const std::string& message) {
  std::fprintf(stderr, "parallel-floor: %s\n", message.c_str());
  return false;
}

std::uint64_t PathKey(std::string_view path) { return std::hash<std::string_view>{}(path); }

// The folders of replays/, by readdir alone (d_type).
bool ListReplayFolders(const std::string& gameDir, std::vector<std::string>& folders) {
  const std::string top = gameDir + "/replays";
  DIR* listing = opendir(top.c_str());
  if (!listing) return Fail("cannot list " + top + ": " + std::strerror(errno));
  while (const dirent* item = readdir(listing))
    if (item->d_name[0] != '.' && item->d_type == DT_DIR)
      folders.push_back(top + "/" + item->d_name);
  closedir(listing);
  return true;
}

// Adds the *.urf files of folder, by readdir alone (no stat per entry). False with errno set
// when it cannot be listed.
bool ListReplays(const std::string& folder, std::vector<ReadFile>& replays) {
  DIR* listing = opendir(folder.c_str());
  if (!listing) return false;
  while (const dirent* item = readdir(listing)) {
    const std::string_view name = item->d_name;
    if (item->d_type == DT_REG && name.size() > 4 && name.substr(name.size() - 4) == ".urf")
      replays.push_back({folder + "/" + item->d_name});
  }
  closedir(listing);
  return true;
}

// The sum of the bytes, eight at a time: every byte is loaded, as parsing would, at the least
// cost of the CPU.
std::uint64_t AddUp(const unsigned char* bytes, std::size_t size) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    sum += word;
  }
  for (; i < size; ++i) sum += bytes[i];
  return sum;
}

// Open, fstat, read in pieces into buffer, close. Returns the bytes read.
std::uint64_t ReadOne(ReadFile& file, unsigned char* buffer) {
  const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    file.error = errno;
    if (fd >= 0) close(fd);
    return 0;
  }
  file.modifiedSeconds = status.st_mtim.tv_sec;
  std::uint64_t read = 0;
  for (ssize_t got; (got = ::read(fd, buffer, kReadSize)) != 0;) {
    if (got < 0) {
      file.error = errno;
      break;
    }
    file.checksum += AddUp(buffer, static_cast<std::size_t>(got));
    read += static_cast<std::uint64_t>(got);
  }
  close(fd);
  return read;
}

// What the workers share out: each replay folder (listed, then its replays read, by the worker
// that takes it, so listing overlaps reading) and then each other file.
struct Work {
  std::vector<std::string> folders;
  std::vector<std::vector<ReadFile>> replays;  // per folder, in the order of folders
  std::vector<int> listErrors;                 // per folder: errno of its listing, or 0
  std::vector<ReadFile> others;                // the charts and the database
};

// Runs the work on threads workers (the calling thread is one), each with one reused buffer,
// taking the next item as it finishes one.
bool ReadAll(Work& work, int threads, std::uint64_t& bytes) {
  work.replays.resize(work.folders.size());
  work.listErrors.assign(work.folders.size(), 0);
  const std::size_t items = work.folders.size() + work.others.size();
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  auto worker = [&] {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadSize]);
    std::uint64_t read = 0;
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < items;) {
      if (i >= work.folders.size()) {
        read += ReadOne(work.others[i - work.folders.size()], buffer.get());
        continue;
      }
      if (!ListReplays(work.folders[i], work.replays[i])) work.listErrors[i] = errno;
      for (ReadFile& replay : work.replays[i]) read += ReadOne(replay, buffer.get());
    }
    total.fetch_add(read, std::memory_order_relaxed);
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(worker);
  worker();
  for (std::thread& thread : workers) thread.join();
  bytes = total.load();
  for (std::size_t i = 0; i < work.folders.size(); ++i) {
    if (work.listErrors[i] != 0)
      return Fail("cannot list " + work.folders[i] + ": " + std::strerror(work.listErrors[i]));
    for (const ReadFile& file : work.replays[i])
      if (file.error != 0)
        return Fail("cannot read " + file.path + ": " + std::strerror(file.error));
  }
  for (const ReadFile& file : work.others)
    if (file.error != 0) return Fail("cannot read " + file.path + ": " + std::strerror(file.error));
  return true;
}

class Database {
 public:
  ~Database() { sqlite3_close(handle); }
  bool Open(const std::string& path, bool writable) {
    const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) == SQLITE_OK) return true;
    return Fail(path + ": " + sqlite3_errmsg(handle));
  }
  // Calls row with each row's first column as text.
  template <typename Row>
  bool Each(const char* sql, Row row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK)
      return Fail(std::string(sql) + ": " + sqlite3_errmsg(handle));
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      if (text) row(reinterpret_cast<const char*>(text));
    }
    sqlite3_finalize(statement);
    return status == SQLITE_DONE || Fail(std::string(sql) + ": " + sqlite3_errmsg(handle));
  }
  // One row per replay with one prepared statement in one transaction, the columns the run
  // writes, each value taken from the replay's path, time and bytes.
  bool InsertScores(const std::vector<ReadFile>& replays) {
    if (sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
      return Fail(std::string("BEGIN: ") + sqlite3_errmsg(handle));
    sqlite3_stmt* insert = nullptr;
    const char* sql =
        "INSERT INTO Scores(score,crit,near,miss,gauge,gameflags,replay,timestamp,chart_hash,"
        "user_name,user_id,local_score) VALUES(?,?,?,?,?,?,?,?,?,'','',1)";
    if (sqlite3_prepare_v2(handle, sql, -1, &insert, nullptr) != SQLITE_OK)
      return Fail(std::string("INSERT: ") + sqlite3_errmsg(handle));
    bool stored = true;
    for (const ReadFile& replay : replays) {
      const std::string_view path = replay.path;
      const std::string_view folder = path.substr(0, path.rfind('/'));
      const std::string_view hash = folder.substr(folder.rfind('/') + 1);
      const std::int64_t sum = static_cast<std::int64_t>(replay.checksum);
      sqlite3_bind_int64(insert, 1, 9000000 + sum % 1000000);
      sqlite3_bind_int64(insert, 2, 1500 + sum % 500);
      sqlite3_bind_int64(insert, 3, sum % 100);
      sqlite3_bind_int64(insert, 4, sum % 20);
      sqlite3_bind_double(insert, 5, 1.0);
      sqlite3_bind_int64(insert, 6, 0);
      sqlite3_bind_text(insert, 7, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 8, replay.modifiedSeconds);
      sqlite3_bind_text(insert, 9, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        stored = Fail(std::string("INSERT: ") + sqlite3_errmsg(handle));
        break;
      }
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!stored) return false;
    return sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ||
           Fail(std::string("COMMIT: ") + sqlite3_errmsg(handle));
  }

 private:
  sqlite3* handle = nullptr;
};

bool Run(const std::string& mode, const std::string& gameDir, const std::string& databasePath,
         int jobs) {
  Work work;
  if (!ListReplayFolders(gameDir, work.folders)) return false;
  if (mode == "rerun") {
    // The stored paths as a compact set: a sorted array of their 64-bit hashes, 8 bytes a row
    // (a run would confirm a found key by reading its row, which a rerun without collisions never
    // needs).
    Database database;
    std::vector<std::uint64_t> stored;
    if (!database.Open(databasePath, false) ||
        !database.Each("SELECT replay FROM Scores",
                       [&](const char* path) { stored.push_back(PathKey(path)); }))
      return false;
    std::sort(stored.begin(), stored.end());
    std::size_t replays = 0;
    std::size_t found = 0;
    for (const std::string& folder : work.folders) {
      std::vector<ReadFile> listed;
      if (!ListReplays(folder, listed))
        return Fail("cannot list " + folder + ": " + std::strerror(errno));
      for (const ReadFile& replay : listed)
        found += std::binary_search(stored.begin(), stored.end(), PathKey(replay.path));
      replays += listed.size();
    }
    if (found != replays)
      return Fail(std::to_string(replays - found) + " of " + std::to_string(replays) +
                  " replays are not stored");
    std::printf("%zu stored paths, %zu replays, all found\n", stored.size(), replays);
    return true;
  }

  Database database;
  std::unordered_set<std::string> charts;
  if (!database.Open(databasePath, mode == "run") ||
      !database.Each("SELECT DISTINCT path FROM Charts", [&](const char* p) { charts.emplace(p); }))
    return false;
  for (const std::string& path : charts) work.others.push_back({path});
  work.others.push_back({databasePath});
  std::uint64_t bytes = 0;
  if (!ReadAll(work, jobs, bytes)) return false;
  std::vector<ReadFile> replays;
  for (std::vector<ReadFile>& folder : work.replays)
    for (ReadFile& replay : folder) replays.push_back(std::move(replay));
  if (mode == "run" && !database.InsertScores(replays)) return false;
  std::printf("%zu files (%zu replays, %zu charts, the database), %llu bytes read, %zu rows %s\n",
              replays.size() + work.others.size(), replays.size(), charts.size(),
              static_cast<unsigned long long>(bytes),
              mode == "run" ? replays.size() : std::size_t{0},
              mode == "run" ? "inserted" : "(reads only)");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // The run's default: the hardware threads, at most 16 (one when the system does not say).
  int jobs = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--jobs" && i + 1 < arguments.size()) {
      jobs = std::atoi(arguments[++i].c_str());
    } else {
      positional.push_back(arguments[i]);
    }
  }
  const bool known =
      positional.size() == 3 &&
      (positional[0] == "run" || positional[0] == "rerun" || positional[0] == "verify");
  if (!known || jobs < 1) {
    std::fputs("usage: parallel-floor run|rerun|verify GAME_DIR DATABASE [--jobs P]\n", stderr);
    return 2;
  }
  return Run(positional[0], positional[1], positional[2], jobs) ? 0 : 1;
}
