# Fails when a C++ source of the tree is not clang-format clean.
# cmake -DCLANG_FORMAT=<exe> -DROOT=<source dir> -P FormatCheck.cmake
file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/platform/*.h ${ROOT}/platform/*.cpp ${ROOT}/glue/*.h ${ROOT}/glue/*.cpp
     ${ROOT}/KorvoEthIntf/*.h ${ROOT}/KorvoEthIntf/*.cpp
     ${ROOT}/KorvoEthIntfCopy/*.h ${ROOT}/KorvoEthIntfCopy/*.cpp
     ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp
     ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources}
                WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-format: the files above need formatting (clang-format -i)")
endif()
