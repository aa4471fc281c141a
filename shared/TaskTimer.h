// A scope timer: construction logs Info "Starting task \"%s\"", the end of the scope logs Info
// "Finished task \"%s\" in  %d ms" with the whole milliseconds elapsed on the monotonic clock.
#pragma once

#include <cstdint>
#include <string>

class TaskTimer {
 public:
  explicit TaskTimer(const std::string& name);
  ~TaskTimer();
  TaskTimer(const TaskTimer&) = delete;
  TaskTimer& operator=(const TaskTimer&) = delete;

 private:
  std::int64_t startTime;
  std::string taskName;
};
