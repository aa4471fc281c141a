/*
 * Turns two build-time macros into strings, built on each call.
 */
#include "recovery/BuildVersion.h"

#include "BuildVersionInfo.h"

std::string BuildVersion() { return SCORE_RECOVERY_VERSION; }

std::string BuildCommit() { return SCORE_RECOVERY_COMMIT; }
