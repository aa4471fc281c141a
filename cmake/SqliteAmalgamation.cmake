# SQLite for the Windows build, compiled from the amalgamation (sqlite3.c and sqlite3.h) that
# scripts/build-windows fetches and checks into the build folder; no SQLite source lives in the
# repository. The folder holds only the amalgamation's own files, so nothing else (such as the
# archive's VERSION file, which would shadow <version>) lands on the include path.
# Defines SQLite::SQLite3, the same target name that find_package(SQLite3) gives on Linux.
set(SQLITE_AMALGAMATION_DIR "" CACHE PATH "Folder holding sqlite3.c and sqlite3.h")
if(NOT EXISTS "${SQLITE_AMALGAMATION_DIR}/sqlite3.c" OR NOT EXISTS "${SQLITE_AMALGAMATION_DIR}/sqlite3.h")
  message(FATAL_ERROR "SQLITE_AMALGAMATION_DIR must name a folder with sqlite3.c and sqlite3.h "
                      "(scripts/build-windows fetches them)")
endif()

add_library(sqlite3_amalgamation STATIC "${SQLITE_AMALGAMATION_DIR}/sqlite3.c")
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC "${SQLITE_AMALGAMATION_DIR}")
# The default thread-safe build, as on Linux. -O2 -g0 whatever the build type: unoptimised
# SQLite makes the tests crawl, and debug information for it only lengthens the compile.
target_compile_definitions(sqlite3_amalgamation PRIVATE SQLITE_THREADSAFE=1)
target_compile_options(sqlite3_amalgamation PRIVATE -O2 -g0 -w)
add_library(SQLite::SQLite3 ALIAS sqlite3_amalgamation)
