// The program entry: everything it does is the recovery run. Running out of memory where the run
// does not expect it (one replay's work is skipped on its own) ends the program with a line that
// says so and the status of an incomplete run, never with an abort: what was committed stays, and
// the batch still open rolled back when the database closed on the way out.
#include <cstdio>
#include <new>

#include "recovery/ExitStatus.h"
#include "recovery/RecoveryRun.h"
#include "shared/Logger.h"

int main(int argc, char** argv) {
  try {
    return RunRecoveryProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    static const char message[] =
        "Not enough memory to go on: the run stopped. The scores stored so far are kept; close "
        "other programs and run the tool again to recover the rest.";
    try {
      Log(message, LogSeverity::Error);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s\n", message);
    }
    return ExitIncomplete;
  }
}
