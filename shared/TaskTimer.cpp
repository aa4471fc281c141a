#include "shared/TaskTimer.h"

#include <new>

#include "shared/Logger.h"
#include "shared/platform/Platform.h"

TaskTimer::TaskTimer(const std::string& name)
    : startTime(Platform::MonotonicNanoseconds()), taskName(name) {
  Logf("Starting task \"%s\"", LogSeverity::Info, taskName);
}

TaskTimer::~TaskTimer() {
  // Also runs while a task that ran out of memory unwinds: the line is then given up, since a
  // destructor that throws ends the program.
  try {
    const std::int64_t elapsed = (Platform::MonotonicNanoseconds() - startTime) / 1000000;
    Logf("Finished task \"%s\" in  %d ms", LogSeverity::Info, taskName, static_cast<int>(elapsed));
  } catch (const std::bad_alloc&) {
  }
}
