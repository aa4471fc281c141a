// Building and inspecting maps.db files in tests through a plain SQLite connection of its own,
// so that fixtures do not depend on the code they test. Every failing statement is reported as
// a test failure naming the SQL. DbFile closes its connection when destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/EventList.h"

struct sqlite3;

class DbFile {
 public:
  // Opens the file, creating it when missing.
  explicit DbFile(const std::string& path);
  ~DbFile();
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  void Exec(const std::string& sql);
  // Runs sql without reporting; false and *error on failure.
  bool TryExec(const std::string& sql, std::string* error = nullptr);
  // First column of the first row (0 or "" when there is no row).
  std::int64_t Int(const std::string& sql);
  std::string Text(const std::string& sql);
  // Every row, each column as text; SQL NULL reads as "NULL".
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  // Column names of a table, in order.
  std::vector<std::string> Columns(const std::string& table);
  std::vector<std::string> Tables();

 private:
  sqlite3* db = nullptr;
};

// The tables of a game database at version 8 to 14, with its version row. Versions before 13
// have Maps and Difficulties(mapid, path, lwt[, hash]) and Scores(score, crit, near, miss,
// gauge, gameflags, diffid[, hitstats][, timestamp]) as the versions added them.
void CreateSchema(DbFile& db, int version);

// An event handler that calls a function, for recording what a list raises.
template <typename... Args>
class FunctionHandler : public EventHandler<Args...> {
 public:
  explicit FunctionHandler(std::function<void(Args...)> function) : function(std::move(function)) {}
  void Call(Args... args) override { function(args...); }

 private:
  std::function<void(Args...)> function;
};

template <typename Function, typename... Args>
void AddHandler(EventList<Args...>& list, Function function) {
  static std::uintptr_t nextKey = 0;
  list.AddTrailing(++nextKey, std::make_unique<FunctionHandler<Args...>>(
                                  std::function<void(Args...)>(std::move(function))));
}

// Names of the entries of a folder, sorted; empty when it does not exist.
std::vector<std::string> EntriesOf(const std::string& folder);
