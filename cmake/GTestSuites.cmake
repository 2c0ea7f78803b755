# One ctest test per GoogleTest suite: a test program's start (its shared
# libraries, the application object, a private home) costs more than most
# of its tests, so each suite's cases share one process, as they do when
# the program is run by hand. The suites are listed when ctest starts, so
# a new case or suite needs no new configure.
#   lumi_gtest_suites(target [TIMEOUT s] [PROPERTIES name value ...])
function(lumi_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "PROPERTIES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${_file}" CONTENT
"set(LUMI_SUITE_EXE [==[$<TARGET_FILE:${target}>]==])
set(LUMI_SUITE_TARGET [==[${target}]==])
set(LUMI_SUITE_TIMEOUT [==[${arg_TIMEOUT}]==])
set(LUMI_SUITE_PROPERTIES [==[${arg_PROPERTIES}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/GTestSuitesAdd.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()
