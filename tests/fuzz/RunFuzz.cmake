# Runs one fuzz target and ends with its closing line:
#   fuzz_strep: 1834567 executions, 812 inputs in the corpus, 30 s
# On a failure (a crash, a leak, a sanitizer report, or output it cannot read)
# it prints the fuzzer's whole output instead and fails.
#
#   cmake -DNAME=<target> -DFUZZER=<executable> "-DARGS=<arg;...>" -P RunFuzz.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${FUZZER} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
set(all "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME} exited with ${rc}\n${all}")
endif()
# libFuzzer's last lines: "#N DONE cov: .. ft: .. corp: INPUTS/SIZE ..." and
# "Done N runs in S second(s)".
if(NOT all MATCHES "DONE [^\n]* corp: ([0-9]+)/")
  message(FATAL_ERROR "${NAME}: no corpus size in its output\n${all}")
endif()
set(inputs ${CMAKE_MATCH_1})
if(NOT all MATCHES "\nDone ([0-9]+) runs in ([0-9]+) second")
  message(FATAL_ERROR "${NAME}: no run count in its output\n${all}")
endif()
message("${NAME}: ${CMAKE_MATCH_1} executions, ${inputs} inputs in the corpus, ${CMAKE_MATCH_2} s")
