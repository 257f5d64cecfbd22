# psx_add_test_suites(<target> [FILTER <gtest filter>] [ENVIRONMENT <variable=value>...])
#
# Registers one ctest test per GoogleTest suite of a test program, named after the suite, which
# runs every enabled test of that suite in one process. The suites are listed when ctest runs, from
# the program as built (and listed again only after it is rebuilt).
#
# One process per suite rather than per test: a sanitized program spends 30-110 ms starting up and,
# at exit, in the leak checker's scan of its globals, which one test per process paid 2,450 times.
# A suite is still small enough for ctest to spread them over the cores, and a failing test is
# named in the suite's output.
#
# FILTER picks the suites to register, in GoogleTest's filter syntax; its negative part is also
# given to each registered suite's run. A suite whose tests are all disabled is registered as a
# disabled ctest test (its command runs them, for `ctest -R <suite>` after enabling it by hand).
set(psx_test_suites_script ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)

function(psx_add_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER" "ENVIRONMENT")
  set(name ${target})
  if(arg_FILTER)
    string(MD5 filter_id "${arg_FILTER}")
    string(SUBSTRING ${filter_id} 0 8 filter_id)
    set(name ${target}_${filter_id})
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(exe $<TARGET_FILE:${target}>)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"if(EXISTS [==[${exe}]==])
  if(NOT EXISTS [==[${base}_suites.cmake]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[${exe}]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${psx_test_suites_script}]==])
    psx_write_test_suites(EXE [==[${exe}]==] DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
                          FILTER [==[${arg_FILTER}]==] ENVIRONMENT [==[${arg_ENVIRONMENT}]==]
                          OUT [==[${base}_suites.cmake]==])
  endif()
  include([==[${base}_suites.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
