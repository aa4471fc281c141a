// ScoreRecord: one play's result as a row of the Scores table holds it; StoredScoreRow: the
// columns of a stored row that tell one play from another; StoredScoreFields: its counts exactly
// as stored; StoredScoreKeys: what a stored row's keys are made of, seen in place. Plain values:
// copying one copies every field, and whoever made it owns it (a StoredScoreKeys only views the
// row it was read from).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ScoreRecord {
  std::int32_t id = 0;  // rowid when read from the table; SQLite assigns it on insert
  std::int32_t score = 0;
  std::int32_t crit = 0;
  std::int32_t near = 0;
  std::int32_t miss = 0;
  float gauge = 0.0f;
  std::uint32_t gameflags = 0;
  std::string replay;          // path of the replay file
  std::string chart_hash;      // 40 lowercase hexadecimal digits
  std::int64_t timestamp = 0;  // seconds since 1970-01-01 UTC
  std::string user_name;       // empty for a local play
  std::string user_id;         // empty for a local play
  bool local_score = false;
};

// One stored count as the row holds it: an INTEGER with all its 64 bits, or anything else (NULL,
// a real, a text, a blob) with the text SQLite gives for it (empty for NULL).
struct StoredField {
  std::int64_t value = 0;
  bool isInteger = true;
  bool isNull = false;
  std::string text;  // only when not an integer
};

// The counts of a stored row as it holds them, for a comparison that must see what is there.
struct StoredScoreFields {
  StoredField score, crit, near, miss;
};

// The columns of a Scores row that its keys are made of, viewed where the read holds them (valid
// only while it is visited).
struct StoredScoreKeys {
  std::int64_t rowid = 0;
  std::string_view replay;
  std::string_view chartHash;
  std::int32_t score = 0;
  std::int32_t crit = 0;
  std::int32_t near = 0;
  std::int32_t miss = 0;
};

// One Scores row, as far as telling whether a play is already stored needs it.
struct StoredScoreRow {
  std::int64_t rowid = 0;
  std::string replay;
  std::string chartHash;
  std::int64_t timestamp = 0;
  std::int32_t score = 0;
  std::int32_t crit = 0;
  std::int32_t near = 0;
  std::int32_t miss = 0;
};
