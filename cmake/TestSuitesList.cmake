# Run by ctest (through the include file psx_add_test_suites writes): lists a test program's
# suites and writes the ctest tests that run them, one process per suite.

function(psx_write_test_suites)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "EXE;DIR;FILTER;ENVIRONMENT;OUT" "")
  set(list_args --gtest_list_tests)
  if(arg_FILTER)
    list(APPEND list_args --gtest_filter=${arg_FILTER})
  endif()
  execute_process(COMMAND ${arg_EXE} ${list_args} WORKING_DIRECTORY ${arg_DIR} TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${arg_EXE} failed (${status}):\n${listing}\n${errors}")
  endif()

  # The excluded tests stay excluded when a suite runs.
  set(exclude "")
  string(FIND "${arg_FILTER}" "-" dash)
  if(dash GREATER_EQUAL 0)
    string(SUBSTRING "${arg_FILTER}" ${dash} -1 exclude)
  endif()

  # Suite lines end in a dot, test lines are indented; either may carry a "# ..." comment with the
  # parameter's value, which may hold anything, semicolons included.
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite ${CMAKE_MATCH_1})
      list(APPEND suites ${suite})
      set(enabled_${suite} FALSE)
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite_off TRUE)
      else()
        set(suite_off FALSE)
      endif()
    elseif(line MATCHES "^  ([^ #]+)" AND suite)
      if(NOT suite_off AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        set(enabled_${suite} TRUE)
      endif()
    endif()
  endforeach()

  set(content "")
  foreach(suite IN LISTS suites)
    # A second suite of the same name would replace the first one's test unseen.
    get_filename_component(program ${arg_EXE} NAME)
    string(APPEND content "if(DEFINED psx_suite_${suite})\n"
      "  message(FATAL_ERROR \"${program} and \${psx_suite_${suite}} both have a suite named "
      "${suite}: rename one\")\nendif()\nset(psx_suite_${suite} ${program})\n")
    string(APPEND content "add_test([==[${suite}]==] [==[${arg_EXE}]==] [==[--gtest_filter=${suite}.*${exclude}]==]")
    if(enabled_${suite})
      string(APPEND content ")\n")
    else()
      string(APPEND content " --gtest_also_run_disabled_tests)\n")
    endif()
    string(APPEND content "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${arg_DIR}]==]")
    if(arg_ENVIRONMENT)
      string(APPEND content " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
    endif()
    if(NOT enabled_${suite})
      string(APPEND content " DISABLED TRUE")
    endif()
    string(APPEND content ")\n")
  endforeach()
  file(WRITE ${arg_OUT} "${content}")
endfunction()
