# Compiler settings shared by every target of the project.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# ccache caches a compilation that uses a precompiled header only when told that the header's
# macros and time stamps may be taken as they are (the header's own contents are hashed).
find_program(QL_CCACHE ccache)
if(QL_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${QL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# Precompiled standard headers for the libraries: parsed once instead of once per source.
option(QL_PRECOMPILE_LIBRARIES "Precompile the common standard headers of the libraries" OFF)

add_library(ql_build_flags INTERFACE)
target_compile_options(ql_build_flags INTERFACE -Wall -Wextra)
# g++ 12 warns -Wrestrict inside the standard library's own string copies once they are
# inlined at higher optimisation (a known false report of that release): left out there only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ql_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
if(QL_WERROR)
  target_compile_options(ql_build_flags INTERFACE -Werror)
endif()
# The fuzz targets run the libraries with the sanitizers: the whole tree is instrumented.
if(QL_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QL_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  set(QL_SANITIZE ON)
  # The fuzz targets link libFuzzer's archive as an ordinary input (ql_fuzz): the driver's own
  # way puts the C++ library ahead of the shared sanitizer run-time, which must come first.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE QL_FUZZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# The sanitizer build is a checking build: its reports need function names and lines, which the
# line tables give (-g1), not the variable locations that the build type's -g adds for a
# debugger, which cost up to a third of a large library source's compile time at -O2 with both
# sanitizers.  The optimisation and NDEBUG stay the build type's: the libraries are checked as
# they are shipped.
set(QL_SANITIZE_DEBUG_FLAGS "-g1" CACHE STRING
    "Debug flags of every compilation of the sanitizer build (after the build type's)")
if(QL_SANITIZE)
  target_compile_options(ql_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined ${QL_SANITIZE_DEBUG_FLAGS})
  target_link_options(ql_build_flags INTERFACE -fsanitize=address,undefined)
  # Each memory access is checked by a call into the sanitizer's run-time instead of the same
  # check written out in place: every access is still checked, and gcc's back end spends a
  # fifth less time on the largest library sources.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(ql_build_flags INTERFACE --param=asan-instrumentation-with-call-threshold=0)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang links its sanitizer run-time into programs alone, which leaves the instrumented
    # shared libraries with its names undefined; the shared run-time serves both.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE QL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(QL_ASAN_RUNTIME_DIR "${QL_ASAN_RUNTIME}" DIRECTORY)
    target_link_options(ql_build_flags INTERFACE -shared-libsan
                        -Wl,-rpath,${QL_ASAN_RUNTIME_DIR})
    # XDR filters are called through the RPC library's filter type, as the library itself calls
    # them; clang's function-type check (not in gcc's set) would stop at every such call.
    target_compile_options(ql_build_flags INTERFACE -fno-sanitize=function)
  endif()
endif()

# Test programs are checked, not timed: they compile without optimisation and with line tables
# only, a fifth of the compile time at -O2 -g, while the libraries they check keep the build type's
# flags.  The sanitizers and warnings apply to them as to the libraries (ql_build_flags).
set(QL_TEST_COMPILE_FLAGS "-O0;-g1" CACHE STRING
    "Optimisation and debug flags of the test programs (after the build type's)")
add_library(ql_test_flags INTERFACE)
target_compile_options(ql_test_flags INTERFACE ${QL_TEST_COMPILE_FLAGS})
# In the sanitizer build the test code (test programs, stand-ins, benchmarks, fuzz drivers) keeps
# AddressSanitizer and UndefinedBehaviorSanitizer, but not the latter's null-pointer and
# alignment checks of every access: at -O0 they double its object code and take a third of its
# compile time, while a null access there still faults and AddressSanitizer still checks every
# access.  The libraries, the code under test, keep every check.
set(QL_TEST_SANITIZE_EXCLUDE "null,alignment" CACHE STRING
    "UndefinedBehaviorSanitizer checks left out of the test code of a sanitizer build (empty: none)")
if(QL_SANITIZE AND QL_TEST_SANITIZE_EXCLUDE)
  target_compile_options(ql_test_flags INTERFACE -fno-sanitize=${QL_TEST_SANITIZE_EXCLUDE})
endif()

# Each test program's sources compile in batches, one translation unit per batch (a unity
# build): the GoogleTest headers and the libraries' headers are parsed once per batch instead of
# once per source.  File-local names of the test sources of one program must differ (or sit in a
# namespace named after their file) for this.
option(QL_UNITY_TESTS "Compile the sources of each test program in batches (unity build)" ON)
set(QL_UNITY_TEST_BATCH 32 CACHE STRING "Test sources per unity batch")

# The libraries compile in batches too, in every build type, so that the libraries shipped and
# the libraries CI checks are the same translation units: their sources include the same headers
# of the layers below, which were most of a source's compile time.  File-local names of a
# library's sources must differ for this (cmake/QlUnityApart.cmake lists the few sources kept
# out of the batches, with the reason).  A batch size of 0 makes each library one batch.
option(QL_UNITY_LIBRARIES "Compile the sources of each library in batches (unity build)" ON)
set(QL_UNITY_LIBRARY_BATCH 16 CACHE STRING "Library sources per unity batch (0: one per library)")

# mold links the large test programs several times faster than ld; the installed libraries do
# not depend on which linker made them.
find_program(QL_MOLD mold)
option(QL_USE_MOLD "Link with mold when it is installed" ON)
if(QL_USE_MOLD AND QL_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

if(QL_DEBUG_AREAS OR QL_SANITIZE)
  target_compile_definitions(ql_build_flags INTERFACE QL_DEBUG_AREAS=1)
endif()
