# Fails when CI no longer runs the README's test command verbatim, or when one of
# the README's first two commands (the main job and the tests) stops installing
# the missing packages first, so that it would fail on a fresh machine: the
# main job the build's packages, the tests the build's and the tests'.
# cmake -DROOT=<source dir> -P ReadmeCommands.cmake
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${ROOT}/README.md readme)
file(STRINGS ${ROOT}/.ci/run ci_lines REGEX "^[^#]")
list(POP_BACK ci_lines ci_command)

# The first line of each of the README's first two sh blocks.
set(commands)
set(take_next FALSE)
foreach(line IN LISTS readme)
  if(take_next)
    list(APPEND commands "${line}")
    set(take_next FALSE)
  elseif(line STREQUAL "```sh")
    set(take_next TRUE)
  endif()
endforeach()
list(LENGTH commands n)
if(n LESS 2)
  message(FATAL_ERROR "README.md: fewer than two sh blocks")
endif()
list(SUBLIST commands 0 2 first_two)

list(GET first_two 0 run_command)
list(GET first_two 1 test_command)
foreach(pair "run_command;bash .ci/packages && " "test_command;bash .ci/packages --tests && ")
  list(GET pair 0 which)
  list(GET pair 1 start)
  string(FIND "${${which}}" "${start}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "README.md: '${${which}}' does not start with '${start}'")
  endif()
endforeach()
if(NOT ci_command STREQUAL test_command)
  message(FATAL_ERROR ".ci/run runs '${ci_command}', not the README's test command "
                      "'${test_command}'")
endif()
