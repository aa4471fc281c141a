// The program entry: everything it does is the recovery run. The run ends a lack of memory like
// any other stop (its batch, its report, its summary); should even that run out of memory, the
// program ends here with a line that says so and the status of an incomplete run, never with an
// abort: what was committed stays, and the batch still open rolled back when the database closed
// on the way out. Started by a double-click, the window still waits for Enter.
#include <cstdio>
#include <new>

#include "recovery/ExitStatus.h"
#include "recovery/RecoveryRun.h"
#include "shared/Logger.h"
#include "shared/platform/Platform.h"

int main(int argc, char** argv) {
  try {
    return RunRecoveryProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    static const char message[] =
        "Not enough memory to go on: the run stopped. The scores committed so far are kept; close "
        "other programs and run the tool again to recover the rest.";
    try {
      Log(message, LogSeverity::Error);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s\n", message);
    }
    // The window would close before the message could be read.
    if (Platform::ConsoleIsOwnedAlone()) {
      std::fputs("press enter to exit.\n", stderr);
      std::getchar();
    }
    return ExitIncomplete;
  }
}
