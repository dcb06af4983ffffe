# Installs the build tree into a fresh prefix, moves the prefix elsewhere, and
# runs what it holds: the installed korvo-sim, with no arguments, on each
# installed scenario and with --catalogue --json; a small host project that
# finds the package with the README's own lines and links the modules; the same
# host built with pkg-config's flags alone. It checks the package's version
# compatibility, and that the installed headers compile with nothing but
# themselves while the modules' internal ones stay out. The move shows that
# nothing found its libraries by an absolute path into the build or the first
# prefix.
#
#   cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch> -DHOST_SOURCE=<host project>
#         -DVERSION_SOURCE=<version probe project> -DREADME=<README.md>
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
  set(mode)
  if(scenario MATCHES "/processes\\.ksim$")
    set(mode --processes)  # with the installed korvo-server and clients beside korvo-sim
  endif()
  expect_run("" ${sim} --json ${mode} --scenario ${scenario})
endforeach()

# The catalogue: both modules found next to the moved korvo-sim, the copy
# module's last type among what they registered.
expect_run("\"namespace\": *\"KorvoEthIntf\".*\"qualifiedName\": *\"KorvoEthIntf::CopyHandlerDir\""
           ${sim} --catalogue --json)

# The host holds every line of the README's cmake snippet as it stands there.
file(READ ${README} readme)
if(NOT readme MATCHES "```cmake\n([^`]*)```")
  message(FATAL_ERROR "${README}: no cmake snippet")
endif()
string(STRIP "${CMAKE_MATCH_1}" snippet)
string(REPLACE "\n" ";" snippet "${snippet}")
file(STRINGS ${HOST_SOURCE}/CMakeLists.txt host_lines)
foreach(line IN LISTS snippet)
  if(NOT line IN_LIST host_lines)
    message(FATAL_ERROR "${HOST_SOURCE}/CMakeLists.txt lacks the README's line\n  ${line}")
  endif()
endforeach()

set(host_output "^KorvoEthIntf::Agent KorvoEthIntf::CopyHandlerDir\n$")
set(host_build ${WORK_DIR}/host)
expect_run("" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${host_build} -G ${GENERATOR}
           -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
           -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix})
expect_run("" ${CMAKE_COMMAND} --build ${host_build})
expect_run("${host_output}" ${host_build}/host)

# A request for the same major and minor version finds the package; any other is refused.
foreach(case "0.1:found" "0.1.0:found" "0.0:refused" "0.2:refused" "1.0:refused")
  string(REPLACE ":" ";" case "${case}")
  list(GET case 0 want)
  list(GET case 1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${VERSION_SOURCE} -B ${WORK_DIR}/version-${want}
                          -G ${GENERATOR} -DWANT=${want} -DCMAKE_PREFIX_PATH=${prefix}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got found)
  else()
    set(got refused)
  endif()
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "find_package(Korvo ${want}): ${got}, expected ${expected}\n${out}\n${err}")
  endif()
endforeach()

# pkg-config: its flags alone build the host, and it runs.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found")
endif()
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig)
foreach(what cflags libs)
  execute_process(COMMAND ${pc_env} ${PKG_CONFIG} --${what} korvo RESULT_VARIABLE rc
                  OUTPUT_VARIABLE ${what} ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config --${what} korvo exited with ${rc}\n${err}")
  endif()
  separate_arguments(${what} UNIX_COMMAND "${${what}}")
endforeach()
expect_run("" ${CXX} ${cflags} -Wall -Wextra -Werror ${HOST_SOURCE}/Host.cpp ${libs}
           -o ${WORK_DIR}/pc-host)
expect_run("${host_output}" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib
           ${WORK_DIR}/pc-host)

# Every installed header compiles from the installed tree alone, all together,
# with pkg-config's flags: none includes a header that stays behind.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*.h)
set(all_headers)
foreach(header ${headers})
  string(APPEND all_headers "#include \"${header}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/headers.cpp "${all_headers}")
expect_run("" ${CXX} ${cflags} -fsyntax-only ${WORK_DIR}/headers.cpp)
# The modules' internals (their catalogues, reflective and stream adapters,
# traces) stay in the tree.
foreach(internal KorvoEthIntf/Catalogue.h KorvoEthIntf/GenericIf.h KorvoEthIntf/Trace.h
                 KorvoEthIntfCopy/Catalogue.h KorvoEthIntfCopy/AttrLog.h)
  if(EXISTS ${prefix}/include/${internal})
    message(FATAL_ERROR "the module header ${internal} is internal, yet installed")
  endif()
endforeach()
