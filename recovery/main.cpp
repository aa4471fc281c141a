// The program entry: everything it does is the recovery run.
#include "recovery/RecoveryRun.h"

int main(int argc, char** argv) { return RunRecoveryProgram(argc, argv); }
