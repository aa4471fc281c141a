#include "shared/TaskTimer.h"

#include "shared/Logger.h"
#include "shared/platform/Platform.h"

TaskTimer::TaskTimer(const std::string& name)
    : startTime(Platform::MonotonicNanoseconds()), taskName(name) {
  Logf("Starting task \"%s\"", LogSeverity::Info, taskName);
}

TaskTimer::~TaskTimer() {
  const std::int64_t elapsed = (Platform::MonotonicNanoseconds() - startTime) / 1000000;
  Logf("Finished task \"%s\" in  %d ms", LogSeverity::Info, taskName, static_cast<int>(elapsed));
}
