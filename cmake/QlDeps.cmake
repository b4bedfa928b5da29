# Outside dependencies, found once, as imported targets.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TIRPC REQUIRED IMPORTED_TARGET GLOBAL libtirpc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET GLOBAL icu-uc icu-i18n)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
find_package(Threads REQUIRED)

add_library(ql::tirpc ALIAS PkgConfig::TIRPC)
add_library(ql::icu ALIAS PkgConfig::ICU)
add_library(ql::sqlite3 ALIAS PkgConfig::SQLITE3)

if(QL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QL_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
