# Installs the build tree into a fresh prefix, moves the prefix elsewhere, and
# runs what it holds: the installed korvo-sim, with no arguments, on each
# installed scenario and with --catalogue --json, and a small host project that
# finds the package with find_package(Korvo) and links the modules. The move shows that nothing found
# its libraries by an absolute path into the build or the first prefix.
#
#   cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch> -DHOST_SOURCE=<host project>
#         -DGENERATOR=<generator> -DMAKE_PROGRAM=<make program> -DCXX=<compiler>
#         -DBUILD_TYPE=<config> -P InstallTest.cmake
cmake_minimum_required(VERSION 3.25)

# Runs a command; fails with its output unless it exits 0 and its standard
# output matches EXPECT (a regular expression, empty for any).
function(expect_run EXPECT)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nexited with ${rc}\n${out}\n${err}")
  endif()
  if(NOT EXPECT STREQUAL "" AND NOT out MATCHES "${EXPECT}")
    message(FATAL_ERROR "${ARGN}\nprinted no match for '${EXPECT}':\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
expect_run("" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/staged)
file(RENAME ${WORK_DIR}/staged ${WORK_DIR}/prefix)
set(prefix ${WORK_DIR}/prefix)
set(sim ${prefix}/bin/korvo-sim)

expect_run("audit: holds" ${sim})
file(GLOB scenarios ${prefix}/share/korvo/scenarios/*.ksim)
if(NOT scenarios)
  message(FATAL_ERROR "no scenarios installed in ${prefix}/share/korvo/scenarios")
endif()
foreach(scenario ${scenarios})
  expect_run("" ${sim} --json --scenario ${scenario})
endforeach()

# The catalogue: both modules found next to the moved korvo-sim, the copy
# module's last type among what they registered.
expect_run("\"namespace\": *\"KorvoEthIntf\".*\"qualifiedName\": *\"KorvoEthIntf::CopyHandlerDir\""
           ${sim} --catalogue --json)

set(host_build ${WORK_DIR}/host)
expect_run("" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${host_build} -G ${GENERATOR}
           -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
           -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix})
expect_run("" ${CMAKE_COMMAND} --build ${host_build})
expect_run("^KorvoEthIntf::Agent KorvoEthIntf::CopyHandlerDir\n$" ${host_build}/korvo-host)
