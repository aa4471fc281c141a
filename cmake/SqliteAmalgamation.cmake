# SQLite for every build (Linux and Windows alike), compiled from the pinned amalgamation that
# scripts/fetch-sqlite fetches, checks by its SHA-256 and extracts into the build folder at
# configure time; no SQLite source lives in the repository and no system libsqlite3 is used. The
# folder holds only the amalgamation's own files, so nothing else (such as the archive's VERSION
# file, which would shadow <version>) lands on the include path.
#
# Defines SQLite::SQLite3 (sqlite3.h and the library) and SQLite::Recover (sqlite3recover.h and
# the recovery extension, taken from the shell's shell.c by its marker lines), and the executable
# sqlite3_shell (the same archive's shell, the yardstick the tests compare salvage with).
set(SQLITE_FETCH_DIR "${CMAKE_BINARY_DIR}/deps")
execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-sqlite" "${SQLITE_FETCH_DIR}"
  OUTPUT_VARIABLE SQLITE_AMALGAMATION_DIR
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE sqlite_fetch_result)
if(NOT sqlite_fetch_result EQUAL 0)
  message(FATAL_ERROR "scripts/fetch-sqlite could not provide SQLite in ${SQLITE_FETCH_DIR} "
                      "(see its message above); run it alone to retry")
endif()
foreach(file sqlite3.c sqlite3.h shell.c)
  if(NOT EXISTS "${SQLITE_AMALGAMATION_DIR}/${file}")
    message(FATAL_ERROR "${SQLITE_AMALGAMATION_DIR}/${file} is missing; delete ${SQLITE_FETCH_DIR} "
                        "and configure again")
  endif()
endforeach()
# Configure again when the fetched files change (a deleted folder is fetched again).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/scripts/fetch-sqlite" "${SQLITE_AMALGAMATION_DIR}/shell.c")

# The same options on every platform. The default thread-safe build; no memory statistics (the
# tool reads none, and keeping them takes a process-wide lock on every allocation); the
# sqlite_dbpage table the recovery extension reads pages through. -O2 -g0 whatever the build
# type: unoptimised SQLite makes the tests crawl, and debug information for it only lengthens the
# compile.
set(SQLITE_COMPILE_DEFINITIONS SQLITE_THREADSAFE=1 SQLITE_DEFAULT_MEMSTATUS=0
                               SQLITE_ENABLE_DBPAGE_VTAB)
set(SQLITE_COMPILE_OPTIONS -O2 -g0 -w)

add_library(sqlite3_amalgamation STATIC "${SQLITE_AMALGAMATION_DIR}/sqlite3.c")
target_include_directories(sqlite3_amalgamation SYSTEM PUBLIC "${SQLITE_AMALGAMATION_DIR}")
target_compile_definitions(sqlite3_amalgamation PUBLIC ${SQLITE_COMPILE_DEFINITIONS})
target_compile_options(sqlite3_amalgamation PRIVATE ${SQLITE_COMPILE_OPTIONS})
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(sqlite3_amalgamation PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
endif()
add_library(SQLite::SQLite3 ALIAS sqlite3_amalgamation)

# The recovery extension: three files that the shell's bundling pasted into shell.c between
# "Begin ext/recover/<file>" and "End ext/recover/<file>" lines, with their own #include and
# typedef lines commented out (the shell has them already). Each is cut out whole and those lines
# are put back, so that each compiles alone as C.
file(READ "${SQLITE_AMALGAMATION_DIR}/shell.c" sqlite_shell_source)
set(SQLITE_RECOVER_DIR "${CMAKE_BINARY_DIR}/generated/sqlite-recover")
# file: the bundled file's name; must_hold: text that only the whole file holds (its last function).
function(sqlite_extract_bundled file must_hold)
  set(begin_marker "/************************* Begin ext/recover/${file} ******************/\n")
  set(end_marker "/************************* End ext/recover/${file} ********************/")
  string(FIND "${sqlite_shell_source}" "${begin_marker}" begin)
  string(FIND "${sqlite_shell_source}" "${end_marker}" end)
  string(FIND "${sqlite_shell_source}" "${begin_marker}" last_begin REVERSE)
  string(FIND "${sqlite_shell_source}" "${end_marker}" last_end REVERSE)
  if(begin EQUAL -1 OR end EQUAL -1 OR NOT begin EQUAL last_begin OR NOT end EQUAL last_end
     OR end LESS begin)
    message(FATAL_ERROR "${SQLITE_AMALGAMATION_DIR}/shell.c does not hold ext/recover/${file} "
                        "once between its Begin and End lines; is it the pinned SQLite 3.52.0?")
  endif()
  string(LENGTH "${begin_marker}" begin_length)
  math(EXPR start "${begin} + ${begin_length}")
  math(EXPR length "${end} - ${start}")
  string(SUBSTRING "${sqlite_shell_source}" ${start} ${length} text)
  string(FIND "${text}" "${must_hold}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "ext/recover/${file} cut from ${SQLITE_AMALGAMATION_DIR}/shell.c lacks "
                        "\"${must_hold}\": the file is not whole")
  endif()
  string(REGEX REPLACE "/\\* (#include \"[A-Za-z0-9_.]+\") \\*/" "\\1" text "${text}")
  string(REGEX REPLACE "/\\* (typedef [A-Za-z0-9_ ]+;) \\*/" "\\1" text "${text}")
  # Written only when changed, so a configure run rebuilds nothing.
  file(WRITE "${SQLITE_RECOVER_DIR}/${file}.new" "${text}")
  configure_file("${SQLITE_RECOVER_DIR}/${file}.new" "${SQLITE_RECOVER_DIR}/${file}" COPYONLY)
  file(REMOVE "${SQLITE_RECOVER_DIR}/${file}.new")
endfunction()
sqlite_extract_bundled(sqlite3recover.h "int sqlite3_recover_finish(sqlite3_recover*);")
sqlite_extract_bundled(dbdata.c "int sqlite3_dbdata_init(")
sqlite_extract_bundled(sqlite3recover.c "int sqlite3_recover_finish(sqlite3_recover *p){")

add_library(sqlite3_recover STATIC "${SQLITE_RECOVER_DIR}/dbdata.c"
                                   "${SQLITE_RECOVER_DIR}/sqlite3recover.c")
target_include_directories(sqlite3_recover SYSTEM PUBLIC "${SQLITE_RECOVER_DIR}")
target_compile_options(sqlite3_recover PRIVATE ${SQLITE_COMPILE_OPTIONS})
target_link_libraries(sqlite3_recover PUBLIC sqlite3_amalgamation)
add_library(SQLite::Recover ALIAS sqlite3_recover)

# The archive's own shell, with its .recover, for the tests to compare salvage with.
add_executable(sqlite3_shell EXCLUDE_FROM_ALL "${SQLITE_AMALGAMATION_DIR}/shell.c")
target_compile_options(sqlite3_shell PRIVATE ${SQLITE_COMPILE_OPTIONS})
target_link_libraries(sqlite3_shell PRIVATE sqlite3_amalgamation)
