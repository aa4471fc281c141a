/*
 * Turns a running count into a throttled status line, its rate averaged since construction.
 */
#include "recovery/ProgressLine.h"

#include "shared/Logger.h"
#include "shared/platform/Platform.h"

namespace {
constexpr std::int64_t kRedrawInterval = 100'000'000;  // ten times a second
}

ProgressLine::ProgressLine(bool enabled, int total)
    : enabled(enabled && total > 0 && Platform::StandardOutputIsTerminal()),
      total(total),
      start(Platform::MonotonicNanoseconds()) {}

void ProgressLine::Update(int done) {
  if (!enabled) return;
  const std::int64_t now = Platform::MonotonicNanoseconds();
  // The update reaching total is drawn even within the interval, so the full count shows.
  if (now - lastDraw < kRedrawInterval && done < total) return;
  lastDraw = now;
  const double seconds = static_cast<double>(now - start) / 1e9;
  const double rate = seconds > 0 ? done / seconds : 0.0;
  // 1000 of 4000 in 5 s: 200 per second, 15 s left.
  const double left = rate > 0 ? (total - done) / rate : 0.0;
  Logger::Instance().SetStatusLine(
      FormatString("Replays %d/%d, %.0f per second, %.0f s left", done, total, rate, left));
}

void ProgressLine::Finish() {
  if (!enabled) return;
  // A later call, the destructor's included, does nothing.
  enabled = false;
  Logger::Instance().SetStatusLine("");
}
