# Configures the project as a user does who has never seen the presets (no
# preset, no build type, no options) and builds its libraries. Fails when the
# build fails, when it prints a warning, or when it treats warnings as errors:
# a consumer's build must never break on a new compiler's warning.
#
#   cmake -DROOT=<source dir> -DWORK_DIR=<scratch> -DCXX=<compiler> -DGENERATOR=<generator>
#         -DMAKE_PROGRAM=<make program> -DTARGETS=<target;...> -P PlainBuild.cmake
cmake_minimum_required(VERSION 3.25)

# Nothing from the calling environment picks a build type or adds flags.
foreach(var CMAKE_BUILD_TYPE CMAKE_CONFIGURATION_TYPES CMAKE_GENERATOR CXXFLAGS CPPFLAGS LDFLAGS)
  unset(ENV{${var}})
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${ROOT} -B ${WORK_DIR} -G ${GENERATOR}
                        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring with ${CXX} and no preset failed (${rc}):\n${out}\n${err}")
endif()

file(STRINGS ${WORK_DIR}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES ":STRING=$")
  message(FATAL_ERROR "the build has a build type: ${build_type}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target ${TARGETS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building ${TARGETS} with ${CXX} and no preset failed (${rc}):\n${out}\n${err}")
endif()
if("${out}${err}" MATCHES "warning:")
  message(FATAL_ERROR "building with ${CXX} and no preset printed warnings:\n${out}\n${err}")
endif()

file(READ ${WORK_DIR}/compile_commands.json commands)
if(commands MATCHES "-Werror")
  message(FATAL_ERROR "a build without KORVO_WERROR compiles with -Werror")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "${TARGETS} built with ${CXX}, no preset and no build type, without a warning")
