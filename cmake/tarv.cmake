# Declares the project's libraries, tests and programs.
#
# tarv_library(name SRCS ... DEPS ... [PCH header...]): one static library per
#   source folder. DEPS lists the libraries it may use; that list is the
#   layering, so a header of a layer not listed is not on the include path
#   and fails to build. PCH names headers most of its files include, which
#   the default build type precompiles once for the library (a large library's
#   files spend more than half their compile time reading the same headers)
#   when its files make more than one unit (tarv_library_pch); other build
#   types compile each file as written. A library named
#   *_testing holds what only tests, test programs and benchmarks link
#   (fixtures, fakes, peers): its sources compile as the test programs' own.
# tarv_tests(name SRCS ... DEPS ... [PCH header...] [BATCH n]): one GoogleTest program
#   for a folder's *_test.cpp files, each test registered with CTest. In the
#   default build type its sources are compiled with -Og and the shared
#   precompiled GoogleTest header (below); with PCH, a header of its own
#   precompiled from GoogleTest's and the headers named (<name> on the
#   program's include path): for a program of many files that include the
#   same heavy headers, the fixtures of a layer above all. BATCH: files per
#   unit, for a program whose files clash in larger batches (see below).
# tarv_program(name SRCS ... DEPS ...): a program of the system, built into bin/.
# tarv_bench(name SRCS ... DEPS ...): a Google Benchmark program, built into bench/.
# tarv_bench_program(name SRCS ... DEPS ...): a benchmark program of its own, built into bench/.
# tarv_bench_smoke(name FILTER regex | ARGS ...): the CTest smoke run of a
#   benchmark program: the benchmarks FILTER names, one iteration each (their
#   setup included), so that a benchmark that crashes or reports an error
#   fails the tests; ARGS for a program of its own making. Every benchmark
#   program has one (tarv_check_bench_smokes). Smoke runs carry the label
#   "bench", the fuzz targets' replays "fuzz": scripts/test.sh builds those
#   programs while the other tests run.

set(TARV_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang-only diagnostics about code g++ accepts as written: members kept
  # for layout or debugging, and C++20's reversed == candidates that resolve
  # to the one intended function.
  list(APPEND TARV_WARNINGS -Wno-unused-private-field -Wno-ambiguous-reversed-operator)
endif()

# In the default build type every program links with lld where the compiler
# can use it (the package lld, which scripts/deps.sh installs): a test
# program of ours links in about a quarter of the CPU time of the default
# linker, and the test command links some 200 programs. TARV_LLD=OFF keeps
# the default linker; Release and Debug link with it as ever.
option(TARV_LLD "Link with lld in the default build type when it is found" ON)
if(TARV_LLD AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TARV_HAVE_LLD)
  if(TARV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# In the default build type (what scripts/test.sh and CI build) the test
# programs' own sources are optimised with -Og instead of -O2, and GoogleTest's
# header is precompiled once for all of them. The test programs of their own
# (the crash harness, the torture command), the *_testing libraries, the
# benchmark programs and the fuzz targets' own sources are -Og too: their
# CTest runs are checks and smoke runs, and benchmarks are measured in a
# Release build. The libraries they test keep the build type's optimisation;
# a test file's assertions and fixtures spend most of their compile time in
# the optimiser (about half of it at -O2, more under the sanitizers).
# Release and Debug build the tests as they build everything else (GCC 12 at
# -O3 reports false array bounds in std::string when GoogleTest's header is
# precompiled ahead of a test file).
set(TARV_TEST_OPTIONS)
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(TARV_TEST_OPTIONS -Og)
  # The shared header is built with the test programs' options and none of
  # their own definitions, so that it is valid for every test program
  # whatever its own definitions. Its unit is written only when missing or
  # changed: a new file at each configure would make every test program's
  # sources out of date.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tarv_test_pch.cpp
       CONTENT "// The unit of the precompiled GoogleTest header.\n")
  add_library(tarv_test_pch OBJECT ${CMAKE_BINARY_DIR}/tarv_test_pch.cpp)
  target_compile_options(tarv_test_pch PRIVATE ${TARV_WARNINGS} ${TARV_TEST_OPTIONS})
  target_link_libraries(tarv_test_pch PRIVATE GTest::gtest)
  # With the standard headers many test files include that GoogleTest's
  # does not: a test program of one unit reads them once instead of parsing
  # them itself.
  target_precompile_headers(tarv_test_pch PRIVATE <gtest/gtest.h> <algorithm> <chrono> <cstring>
    <filesystem> <fstream> <random> <thread>)
endif()

# A test program's files compile in batches of TARV_TEST_UNITY_BATCH, each
# batch one unit, so that the heavy headers they share are compiled once a
# batch instead of once a file. Names a test file keeps to itself must
# therefore not clash with another file's: a file keeps its helpers and
# using-directives in a namespace of its own inside its anonymous namespace
# (bf_test.cpp: bf_tests), and undefines the macros it defines at its end.
# TARV_TEST_UNITY=OFF compiles each file alone.
option(TARV_TEST_UNITY "Compile each test program's files in batches" ON)
set(TARV_TEST_UNITY_BATCH 16 CACHE STRING "Files per unit of a test program")

# In the default build type a library's files compile in batches of
# TARV_UNITY_BATCH too: at -O2 a file spends much of its time compiling the
# inline functions and templates of the headers it shares with the others of
# its library, once a batch instead of once a file. The rules for names are
# the test files' (above). Other build types compile each file alone, so a
# Release build is as written; TARV_UNITY=OFF does so in the default one.
option(TARV_UNITY "Compile each library's files in batches in the default build type" ON)
set(TARV_UNITY_BATCH 16 CACHE STRING "Files per unit of a library")

# tarv_alone(target file...): files of a library compiled alone in its
# batched build, for they define helpers in their anonymous namespaces under
# the same names as other files of the library do.
function(tarv_alone target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(tarv_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SRCS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARV_WARNINGS})
  if(TARV_UNITY AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TARV_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(name MATCHES "_testing$")
    target_compile_options(${name} PRIVATE ${TARV_TEST_OPTIONS})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_PCH AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    # Decided once every folder has added its sources (tarv_library_pch).
    set_property(TARGET ${name} PROPERTY TARV_PCH ${ARG_PCH})
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL tarv_library_pch [[${name}]])")
  endif()
endfunction()

# A library's precompiled header pays only when more than one unit reads it:
# for a library whose files make one batch it is built and then read by
# that batch alone, which then costs more than reading its headers (a
# quarter to nearly half of the library's compile time).
function(tarv_library_pch name)
  get_target_property(dir ${name} SOURCE_DIR)
  get_target_property(srcs ${name} SOURCES)
  set(batched 0)
  set(alone 0)
  foreach(src IN LISTS srcs)
    if(NOT src MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${dir}/${src}")
    endif()
    get_source_file_property(skip "${src}" TARGET_DIRECTORY ${name} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      math(EXPR alone "${alone} + 1")
    else()
      math(EXPR batched "${batched} + 1")
    endif()
  endforeach()
  math(EXPR units "(${batched} + ${TARV_UNITY_BATCH} - 1) / ${TARV_UNITY_BATCH} + ${alone}")
  get_target_property(unity ${name} UNITY_BUILD)
  if(NOT unity OR units GREATER 1)
    get_target_property(pch ${name} TARV_PCH)
    target_precompile_headers(${name} PRIVATE ${pch})
  endif()
endfunction()

function(tarv_tests name)
  cmake_parse_arguments(ARG "" "BATCH" "SRCS;DEPS;PCH" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TARV_WARNINGS} ${TARV_TEST_OPTIONS})
  if(TARGET tarv_test_pch AND ARG_PCH)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> ${ARG_PCH})
  elseif(TARGET tarv_test_pch)
    target_precompile_headers(${name} REUSE_FROM tarv_test_pch)
  endif()
  if(TARV_TEST_UNITY)
    # A file of a batch is not a header: its fixtures in an anonymous
    # namespace are the file's own, as when it is compiled alone.
    if(NOT ARG_BATCH)
      set(ARG_BATCH ${TARV_TEST_UNITY_BATCH})
    endif()
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports overlaps and overreads in inlined std::string and
    # std::vector copies that cannot happen; they stay warnings in tests.
    target_compile_options(${name} PRIVATE -Wno-error=restrict -Wno-error=stringop-overread
                           -Wno-error=stringop-overflow -Wno-error=array-bounds)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

function(tarv_program name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_compile_options(${name} PRIVATE ${TARV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# In the default build type the benchmark programs share one precompiled
# header of Google Benchmark's and the standard library's most used headers,
# made as the test programs' is: a benchmark program is one or two files,
# which spend most of their compile time reading headers.
function(tarv_bench_pch)
  if(TARGET tarv_bench_pch OR NOT TARGET tarv_test_pch)
    return()
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tarv_bench_pch.cpp
       CONTENT "// The unit of the precompiled benchmark header.\n")
  add_library(tarv_bench_pch OBJECT ${CMAKE_BINARY_DIR}/tarv_bench_pch.cpp)
  target_compile_options(tarv_bench_pch PRIVATE ${TARV_WARNINGS} ${TARV_TEST_OPTIONS})
  target_link_libraries(tarv_bench_pch PRIVATE benchmark::benchmark)
  target_precompile_headers(tarv_bench_pch PRIVATE <benchmark/benchmark.h> <algorithm> <chrono>
    <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional> <iostream> <map>
    <memory> <random> <sstream> <string> <vector>)
endfunction()

function(tarv_bench name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_options(${name} PRIVATE ${TARV_WARNINGS} ${TARV_TEST_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  tarv_bench_pch()
  if(TARGET tarv_bench_pch)
    target_precompile_headers(${name} REUSE_FROM tarv_bench_pch)
  endif()
  set_property(GLOBAL APPEND PROPERTY TARV_BENCHES ${name})
endfunction()

# tarv_bench_program(name SRCS ... DEPS ...): a benchmark program of its own
# making (not Google Benchmark), built into bench/ with the benchmark
# programs' options.
function(tarv_bench_program name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  tarv_program(${name} SRCS ${ARG_SRCS} DEPS ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_options(${name} PRIVATE ${TARV_TEST_OPTIONS})
endfunction()

# TARV_BENCH_SMOKE tells a program whose setup is long to build a small world.
function(tarv_bench_smoke name)
  cmake_parse_arguments(ARG "" "FILTER" "ARGS" ${ARGN})
  set(args ${ARG_ARGS})
  if(ARG_FILTER)
    list(APPEND args --benchmark_filter=${ARG_FILTER} --benchmark_min_time=0.000000001)
  endif()
  add_test(NAME ${name}_smoke COMMAND ${name} ${args})
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300 ENVIRONMENT TARV_BENCH_SMOKE=1
    FAIL_REGULAR_EXPRESSION "ERROR OCCURRED;Failed to match any benchmarks" LABELS bench)
  set_property(GLOBAL APPEND PROPERTY TARV_BENCH_SMOKES ${name})
endfunction()

function(tarv_check_bench_smokes)
  get_property(benches GLOBAL PROPERTY TARV_BENCHES)
  get_property(smokes GLOBAL PROPERTY TARV_BENCH_SMOKES)
  list(REMOVE_ITEM benches ${smokes})
  if(benches)
    message(FATAL_ERROR "benchmark programs without a smoke run (tarv_bench_smoke): ${benches}")
  endif()
endfunction()

# A test or benchmark program that starts the disk helper program from where
# the build put it (the server finds it beside itself in bin/).
function(tarv_uses_vexlor target)
  add_dependencies(${target} vexlor)
  target_compile_definitions(${target} PRIVATE VEXLOR_PATH="$<TARGET_FILE:vexlor>")
endfunction()

# A test program of its own (not GoogleTest), built into tests/ and run by
# CTest with ARGS.
function(tarv_test_program name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TARV_WARNINGS} ${TARV_TEST_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# tarv_command_line_tests(name [BAD_NUMBER arg...]): "name --help" prints the
# program's usage; with BAD_NUMBER, the program run with those arguments
# (one of them a bad number) says so in an error line instead of stopping on
# an uncaught exception.
function(tarv_command_line_tests name)
  cmake_parse_arguments(ARG "" "" "BAD_NUMBER" ${ARGN})
  add_test(NAME ${name}_help COMMAND ${name} --help)
  set_tests_properties(${name}_help PROPERTIES TIMEOUT 30
                       PASS_REGULAR_EXPRESSION "^usage: ${name} ")
  if(ARG_BAD_NUMBER)
    add_test(NAME ${name}_bad_number COMMAND ${name} ${ARG_BAD_NUMBER})
    set_tests_properties(${name}_bad_number PROPERTIES TIMEOUT 30
                         PASS_REGULAR_EXPRESSION "${name}: bad number")
  endif()
endfunction()

# tarv_fuzz_target(name SRCS ... DEPS ...): one decoder's fuzz target
# (LLVMFuzzerTestOneInput) built as fuzz_<name> into fuzz/. With TARV_FUZZ it
# links libFuzzer; otherwise it links the replay driver and CTest runs it over
# the committed seed corpus fuzz/corpus/<name>/.
function(tarv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SRCS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${target} PRIVATE ${TARV_WARNINGS} ${TARV_TEST_OPTIONS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(TARV_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${target} PRIVATE fuzz_replay)
    add_test(NAME ${target} COMMAND ${target} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set_tests_properties(${target} PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()
