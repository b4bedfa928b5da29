# Small helpers so that a library, a test program or a benchmark is two lines.

include(QlPackage)

# ql_add_dirs(dir...): adds each directory that holds a CMakeLists.txt.
function(ql_add_dirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# ql_shared_precompile(target group header...): the headers, precompiled once for every target
# of `group` (its targets compile with the same flags) instead of parsed again for each source.
# The group's first target makes the precompiled header; the others use it, and one the compiler
# cannot use fails the compilation (-Winvalid-pch, warnings as errors) rather than being parsed
# again unseen.
function(ql_shared_precompile target group)
  get_property(owner GLOBAL PROPERTY QL_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    set_property(GLOBAL PROPERTY QL_PCH_OWNER_${group} ${target})
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# ql_library_precompile(target): the standard and C library headers most library sources
# include, shared by every library when QL_PRECOMPILE_LIBRARIES is on.
function(ql_library_precompile target)
  if(QL_PRECOMPILE_LIBRARIES)
    ql_shared_precompile(${target} library
      <errno.h> <fcntl.h> <stdio.h> <stdlib.h> <string.h> <sys/stat.h> <unistd.h>
      <algorithm> <atomic> <cstdint> <cstring> <memory> <mutex> <new> <string> <string_view>
      <vector>)
  endif()
endfunction()

# ql_library_batches(target): the library's sources compile in batches of QL_UNITY_LIBRARY_BATCH
# (0: the whole library in one) when QL_UNITY_LIBRARIES is on, except those that
# cmake/QlUnityApart.cmake keeps apart, which compile alone.
function(ql_library_batches target)
  if(NOT QL_UNITY_LIBRARIES)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${QL_UNITY_LIBRARY_BATCH})
  # A batch includes its sources as gcc would a header, and gcc warns of a header's class that
  # holds or derives from one of an unnamed namespace: every source is still included once.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  get_property(apart GLOBAL PROPERTY QL_UNITY_APART)
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE)
    if(path IN_LIST apart)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      set_property(GLOBAL APPEND PROPERTY QL_UNITY_APART_SEEN ${path})
    endif()
  endforeach()
endfunction()

# ql_unity_apart([GENERATED] source REASON text): the library source (a path from the top of the
# tree, or of the build tree for a GENERATED one) compiles alone instead of in its library's
# batches; REASON says which of its names would meet another source's in a batch.  Every such
# source is listed in cmake/QlUnityApart.cmake.
function(ql_unity_apart)
  cmake_parse_arguments(QL "GENERATED" "REASON" "" ${ARGN})
  set(source ${QL_UNPARSED_ARGUMENTS})
  if(NOT QL_REASON)
    message(FATAL_ERROR "ql_unity_apart(${source}): say why it stays out of the batches (REASON)")
  endif()
  if(QL_GENERATED)
    set_property(GLOBAL APPEND PROPERTY QL_UNITY_APART ${PROJECT_BINARY_DIR}/${source})
  else()
    set_property(GLOBAL APPEND PROPERTY QL_UNITY_APART ${PROJECT_SOURCE_DIR}/${source})
  endif()
endfunction()

# ql_unity_apart_check(): a source kept apart that no library holds any more (renamed, removed)
# is named, so that the list stays the list of the sources it keeps apart.
function(ql_unity_apart_check)
  if(NOT QL_UNITY_LIBRARIES)
    return()
  endif()
  get_property(apart GLOBAL PROPERTY QL_UNITY_APART)
  get_property(seen GLOBAL PROPERTY QL_UNITY_APART_SEEN)
  foreach(path IN LISTS apart)
    if(NOT path IN_LIST seen)
      message(WARNING "cmake/QlUnityApart.cmake keeps ${path} apart, but no library compiles it")
    endif()
  endforeach()
endfunction()

# ql_library(name SOURCES src... [LINKS lib...] [WHOLE static-lib...] [STATIC])
# One shared library per deliverable; public headers live in include/.  Calls up a cycle of the
# layer order stay undefined here and resolve when a program links the whole group.  WHOLE
# links a static library of the tree into this one entirely and privately (its state then
# exists once, in this library).  A shared library is installed with its public headers, its
# CMake target and its pkg-config file (cmake/QlPackage.cmake) without a line of its own.
function(ql_library name)
  cmake_parse_arguments(QL "STATIC" "" "SOURCES;LINKS;WHOLE" ${ARGN})
  if(QL_STATIC)
    add_library(${name} STATIC ${QL_SOURCES})
  else()
    add_library(${name} SHARED ${QL_SOURCES})
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION}
                          SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                            $<INSTALL_INTERFACE:${QL_INCLUDE_INSTALL_DIR}>
                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ql_build_flags PUBLIC ${QL_LINKS})
  ql_library_precompile(${name})
  ql_library_batches(${name})
  foreach(whole IN LISTS QL_WHOLE)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${whole}>")
  endforeach()
  set_target_properties(${name} PROPERTIES QL_LINKS "${QL_LINKS}" QL_WHOLE "${QL_WHOLE}")
  if(NOT QL_STATIC)
    set_property(GLOBAL APPEND PROPERTY QL_LIBRARIES ${name})
    ql_install_library(${name})
  endif()
endfunction()

# ql_link_group(target): links every library of the system built so far, in layer order, so that
# programs and tests never list the cycles by hand.
function(ql_link_group target)
  get_property(libs GLOBAL PROPERTY QL_LIBRARIES)
  target_link_options(${target} PRIVATE -Wl,--no-as-needed)
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# ql_test_precompile(target): the headers nearly every test source includes, shared by all the
# test programs.
function(ql_test_precompile target)
  ql_shared_precompile(${target} test
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map>
    <memory> <mutex> <set> <string> <string_view> <thread> <vector>)
endfunction()

# ql_bench_precompile(target): Google Benchmark's header and the standard headers most benchmarks
# include, shared by all the benchmark programs (they compile with the same flags).
function(ql_bench_precompile target)
  ql_shared_precompile(${target} bench
    <benchmark/benchmark.h>
    <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <memory> <string> <vector>)
endfunction()

# ql_bench_vob_precompile(target): the same with the VOB database stand-in's header, which most
# benchmarks that link the stand-ins include and which takes four CPU-s to parse, shared by those
# benchmarks.
function(ql_bench_vob_precompile target)
  ql_shared_precompile(${target} bench_vob
    <benchmark/benchmark.h>
    <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <memory> <string> <vector>
    ${PROJECT_SOURCE_DIR}/testbed/vobdb/vobdb.h)
endfunction()

# ql_fuzz_precompile(target): the standard headers and the RPC library's header that the fuzz
# targets and the headers they include use, shared by all the replay programs (they compile
# with the same flags); most of a target's compile time is otherwise spent parsing them.
function(ql_fuzz_precompile target)
  ql_shared_precompile(${target} fuzz
    <stddef.h> <stdint.h> <stdio.h> <stdlib.h> <string.h> <unistd.h> <rpc/rpc.h>
    <algorithm> <atomic> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <set> <string> <string_view> <system_error> <thread> <type_traits> <vector>)
endfunction()

# ql_unity_outsiders(target home...): a source of the target from outside the `home` directories
# (a library's source compiled into a test program) stays out of its unity batches: its
# file-local names are its own directory's and may well be one of the batch's too.
function(ql_unity_outsiders target)
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE)
    set(inside OFF)
    foreach(home IN LISTS ARGN)
      if(path MATCHES "^${home}/")
        set(inside ON)
      endif()
    endforeach()
    if(NOT inside)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# ql_unity_batches(target home...): the target's sources from the `home` directories compile in
# batches of QL_UNITY_TEST_BATCH, one translation unit each, when QL_UNITY_TESTS is on (test code
# only: the libraries compile a source at a time, as they are shipped).
function(ql_unity_batches target)
  if(NOT QL_UNITY_TESTS)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${QL_UNITY_TEST_BATCH})
  # A batch includes its sources as gcc would a header, and gcc warns of a header's class that
  # derives from one of an unnamed namespace (a fixture): every source is still included once.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # Sources added after this call (target_sources) are seen at the end of the directory.
  list(JOIN ARGN "]] [[" homes)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ql_unity_outsiders ${target} [[${homes}]])")
endfunction()

# ql_test(name SOURCES src... [LABEL label] [LINKS lib...] [APART suite...])
# A GoogleTest program linked with the whole library group and the host-root fixture.  Each of
# its suites becomes a ctest test that runs the suite's cases in one process, shuffled, so that
# ctest -j runs the suites in parallel; the cases of the suites named APART (whose cases need a
# fresh process each) and of a program labelled slow are ctest tests of their own
# (cmake/QlTestSuites.cmake).
function(ql_test name)
  cmake_parse_arguments(QL "" "LABEL" "SOURCES;LINKS;APART" ${ARGN})
  if(NOT QL_SOURCES)
    return()
  endif()
  add_executable(${name} ${QL_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ql_build_flags ql_test_flags ql_test_support ${QL_LINKS}
                        ql_test_main GTest::gmock GTest::gtest Threads::Threads)
  ql_test_precompile(${name})
  ql_link_group(${name})
  ql_unity_batches(${name} ${PROJECT_SOURCE_DIR}/tests)
  if(NOT QL_LABEL)
    set(QL_LABEL ${name})
  endif()
  # The suites are read from the program when ctest starts, as gtest_discover_tests would.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  file(GENERATE OUTPUT ${include} CONTENT
"set(QL_EXE [==[$<TARGET_FILE:${name}>]==])
set(QL_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_list.txt]==])
set(QL_LABEL [==[${QL_LABEL}]==])
set(QL_APART [==[${QL_APART}]==])
set(QL_TIMEOUT 120)
include([==[${PROJECT_SOURCE_DIR}/cmake/QlTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

# ql_bench(name SOURCES src... [LINKS lib...]): a Google Benchmark program, built, not run by CI.
function(ql_bench name)
  cmake_parse_arguments(QL "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${QL_SOURCES})
  target_link_libraries(${name} PRIVATE ql_build_flags ${QL_LINKS} benchmark::benchmark)
  # Under the sanitizers a benchmark times nothing worth reading: it is only built and linked,
  # so it compiles as cheaply as a test program.
  if(QL_SANITIZE)
    target_link_libraries(${name} PRIVATE ql_test_flags)
  endif()
  if(testbed IN_LIST QL_LINKS)
    ql_bench_vob_precompile(${name})
  else()
    ql_bench_precompile(${name})
  endif()
  ql_link_group(${name})
endfunction()

# ql_fuzz(name SOURCES src... [COVERED src...] [LINKS lib...]): a fuzz target of bench/fuzz.
# With QL_BUILD_FUZZ (clang) it is a libFuzzer program, and the COVERED modules (sources of the
# libraries it exercises) are compiled into it as well, so that libFuzzer's coverage sees them.
# In the ordinary build (any compiler) the same target is a replay program: its SOURCES with
# the shared replay main instead of libFuzzer, compiled as cheaply as a test program and linked
# with the libraries (the names they do not export come from the archives of their objects that
# bench/fuzz/CMakeLists.txt links last, modules of the stand-ins from their library); the ctest
# test <name>.replay (label fuzz) runs it over its seed corpus, bench/fuzz/corpus/<name>/.
function(ql_fuzz name)
  cmake_parse_arguments(QL "" "" "SOURCES;COVERED;LINKS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/bench/fuzz/corpus/${name})
  if(QL_BUILD_FUZZ)
    add_executable(${name} ${QL_SOURCES} ${QL_COVERED}
                   ${PROJECT_SOURCE_DIR}/bench/fuzz/fuzz_options.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_libraries(${name} PRIVATE ql_build_flags ${QL_LINKS} ${QL_FUZZER_RUNTIME})
    ql_link_group(${name})
    # With the tests on, the fuzz tree replays the seeds too (-runs=0: the corpus only).
    if(QL_BUILD_TESTS)
      add_test(NAME ${name}.replay COMMAND ${name} -runs=0 ${corpus})
      set_tests_properties(${name}.replay PROPERTIES LABELS fuzz TIMEOUT 120)
    endif()
  else()
    add_executable(${name} ${QL_SOURCES})
    # Modules of the stand-ins come from their static library, which the group does not hold.
    set(standins)
    foreach(src IN LISTS QL_COVERED)
      string(FIND "${src}" "${PROJECT_SOURCE_DIR}/testbed/" at)
      if(at EQUAL 0)
        set(standins testbed)
      endif()
    endforeach()
    target_link_libraries(${name} PRIVATE ql_build_flags ql_test_flags ${QL_LINKS} ${standins}
                          ql_fuzz_replay_main)
    ql_fuzz_precompile(${name})
    ql_link_group(${name})
    get_property(archives GLOBAL PROPERTY QL_FUZZ_OBJECT_ARCHIVES)
    get_property(files GLOBAL PROPERTY QL_FUZZ_OBJECT_ARCHIVE_FILES)
    add_dependencies(${name} ${archives})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${files})
    add_test(NAME ${name}.replay COMMAND ${name} ${corpus})
    set_tests_properties(${name}.replay PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
endfunction()
