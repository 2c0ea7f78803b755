# Run by ctest as it starts: lists the suites of one test program and adds
# a test for each (see GTestSuites.cmake). A suite's cost is its number of
# cases, so ctest starts the long ones first.
if(NOT EXISTS "${LUMI_SUITE_EXE}")
  add_test("${LUMI_SUITE_TARGET}_NOT_BUILT" "${LUMI_SUITE_TARGET}_NOT_BUILT")
  return()
endif()
execute_process(COMMAND "${LUMI_SUITE_EXE}" --gtest_list_tests
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rv TIMEOUT 60)
if(NOT _rv EQUAL 0)
  add_test("${LUMI_SUITE_TARGET}_LISTING_FAILED" "${LUMI_SUITE_EXE}" --gtest_list_tests)
  return()
endif()
string(REPLACE ";" "\\;" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_suite "")
set(_suites "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #][^ ]*)\\.")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set(_count_${_suite} 0)
  elseif(_suite AND _line MATCHES "^  [^ ]")
    math(EXPR _count_${_suite} "${_count_${_suite}} + 1")
  endif()
endforeach()
foreach(_suite IN LISTS _suites)
  add_test("${_suite}" "${LUMI_SUITE_EXE}" "--gtest_filter=${_suite}.*")
  set_tests_properties("${_suite}" PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT "${LUMI_SUITE_TIMEOUT}"
    COST "${_count_${_suite}}"
    ${LUMI_SUITE_PROPERTIES})
endforeach()
