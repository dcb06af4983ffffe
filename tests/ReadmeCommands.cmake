# Fails when CI no longer runs the README's test command verbatim, or when one of
# the README's first two commands (the main job and the tests) stops installing
# the missing build packages first, so that it would fail on a fresh machine.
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

foreach(command IN LISTS first_two)
  if(NOT command MATCHES "^bash \\.ci/packages && ")
    message(FATAL_ERROR "README.md: '${command}' does not start with 'bash .ci/packages && '")
  endif()
endforeach()
if(NOT ci_command IN_LIST first_two)
  message(FATAL_ERROR ".ci/run runs '${ci_command}', which is not one of the README's first two "
                      "commands:\n${first_two}")
endif()
