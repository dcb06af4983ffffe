# Fails naming every parameterised test of the test binaries (BINARIES, a
# list) whose parameter prints as the bytes of its object: each parameter type
# has a printer (PrintTo), so that a listed or failed test says which case it is.
set(offenders "")
foreach(binary ${BINARIES})
  execute_process(COMMAND ${binary} --gtest_list_tests OUTPUT_VARIABLE listing
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${binary} --gtest_list_tests failed")
  endif()
  string(REGEX MATCHALL "[^\n]*GetParam\\(\\) = [0-9]+-byte object[^\n]*" lines "${listing}")
  foreach(line ${lines})
    string(REGEX REPLACE " *# GetParam.*" "" test "${line}")
    string(STRIP "${test}" test)
    get_filename_component(name ${binary} NAME)
    list(APPEND offenders "${name}: ${test}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "test parameters without a printer:\n  ${text}")
endif()
