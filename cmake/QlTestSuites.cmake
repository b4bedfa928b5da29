# Read by ctest (a TEST_INCLUDE_FILES script that ql_test writes): the ctest tests of one
# GoogleTest program, made from the program's list of cases when ctest starts.
#
# Each suite of the program becomes one ctest test, "<Suite>.*", which runs the suite's cases in
# one process in a shuffled order (a new order on every run): a case that works only in a fresh
# process, or only after another, fails there instead of hiding.  Every start of a test process
# of the sanitizer build costs about 0.1 CPU-s under ctest (the dynamic loader copying the relocated pages
# of the instrumented libraries, AddressSanitizer's set-up, the leak check at exit); in one
# process per suite the cases share it.
#
# The cases of a suite named in QL_APART, and every case of a program labelled slow, stay ctest
# tests of their own, "<Suite>.<Case>": a suite whose cases change what the process keeps (its
# trace switches, its cached texts and handles) and does not put it back, and the slow cases,
# which mostly wait and would otherwise wait one after the other.
#
# Set by the including script: QL_EXE (the program), QL_LIST (where its list is kept),
# QL_LABEL, QL_APART (a list of suite names), QL_TIMEOUT (of one case).

# A function, for a scope of its own: the programs of one directory are read into one ctest
# scope, one after the other.
function(ql_add_suites)
  if(NOT EXISTS "${QL_EXE}")
    # The program is not built: a test that fails and says so, rather than none at all.
    get_filename_component(prog "${QL_EXE}" NAME)
    add_test("${prog}.NOT_BUILT" "${QL_EXE}")
    return()
  endif()

  # The list is made again only when the program is newer than it.
  if(NOT EXISTS "${QL_LIST}" OR "${QL_EXE}" IS_NEWER_THAN "${QL_LIST}")
    execute_process(COMMAND "${QL_EXE}" --gtest_list_tests
                    OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err
                    TIMEOUT 60)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${QL_EXE} --gtest_list_tests failed (${rc}): ${err}")
    endif()
    file(WRITE "${QL_LIST}" "${listing}")
  endif()
  file(STRINGS "${QL_LIST}" lines)

  set(suite "")
  set(cases "")
  set(suites "")
  foreach(line IN LISTS lines)
    # "Suite.  # TypeParam = ..." opens a suite, "  Case  # GetParam() = ..." is a case of it.
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      set(name "${CMAKE_MATCH_1}")
      # Disabled cases are not run (a test that runs one says so itself).
      if(suite MATCHES "(^|/)DISABLED_" OR name MATCHES "^DISABLED_")
        continue()
      endif()
      # (list(FIND), not IN_LIST: ctest reads this file under the old policies)
      list(FIND suites "${suite}" seen)
      if(seen EQUAL -1)
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
      endif()
      math(EXPR count_${suite} "${count_${suite}} + 1")
      list(APPEND cases_${suite} "${name}")
    endif()
  endforeach()

  foreach(suite IN LISTS suites)
    list(FIND QL_APART "${suite}" apart)
    if(QL_LABEL STREQUAL "slow" OR NOT apart EQUAL -1)
      foreach(name IN LISTS cases_${suite})
        set(test "${suite}.${name}")
        add_test("${test}" "${QL_EXE}" "--gtest_filter=${test}")
        set(cost)
        if(QL_LABEL STREQUAL "slow")
          # Without ctest's record of earlier durations (a fresh CI tree) the slow ones start
          # first, so that they do not end the run alone.
          set(cost COST 1000)
        endif()
        set_tests_properties("${test}" PROPERTIES LABELS "${QL_LABEL}" TIMEOUT ${QL_TIMEOUT}
                             ${cost})
      endforeach()
    else()
      set(test "${suite}.*")
      math(EXPR timeout "${QL_TIMEOUT} + 10 * ${count_${suite}}")
      add_test("${test}" "${QL_EXE}" "--gtest_filter=${test}" --gtest_shuffle)
      set_tests_properties("${test}" PROPERTIES LABELS "${QL_LABEL}" TIMEOUT ${timeout})
    endif()
  endforeach()
endfunction()
ql_add_suites()
