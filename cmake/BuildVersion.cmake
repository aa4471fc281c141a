# The build's version, from git: the nearest tag as `git describe --tags --dirty` gives it (a
# leading "v" dropped, "1.2.0-3-gabc1234" three commits later, "-dirty" for uncommitted changes),
# "0.0.0-<commit>" in a history with no tag, and "0.0.0-unknown" when git or the repository is
# missing (a source archive), so that such a build still works and says what it is.
#
# Run as a script: cmake -DSOURCE_DIR=<root> [-DOUTPUT=<header>] -P BuildVersion.cmake
# With OUTPUT it writes the header that recovery/BuildVersion.cpp includes, only when its text
# changes, so that a build after an unchanged version recompiles nothing; without OUTPUT it prints
# the version alone (the release packaging names its archives with it).

set(version "0.0.0-unknown")
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE head_status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --dirty
                    OUTPUT_VARIABLE described RESULT_VARIABLE described_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(described_status EQUAL 0 AND NOT described STREQUAL "")
      string(REGEX REPLACE "^v([0-9])" "\\1" version "${described}")
    else()
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty
                      OUTPUT_VARIABLE described RESULT_VARIABLE described_status
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(described_status EQUAL 0 AND NOT described STREQUAL "")
        set(version "0.0.0-${described}")
      endif()
    endif()
  endif()
endif()
# The version names files and goes into a C++ string: keep it to characters safe in both.
string(REGEX REPLACE "[^0-9A-Za-z._+-]" "_" version "${version}")

if(NOT DEFINED OUTPUT)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
  return()
endif()

set(text "// Written by cmake/BuildVersion.cmake at every build, not by hand.\n"
         "#pragma once\n"
         "#define SCORE_RECOVERY_VERSION \"${version}\"\n"
         "#define SCORE_RECOVERY_COMMIT \"${commit}\"\n")
string(CONCAT text ${text})
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
