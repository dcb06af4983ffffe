# Install rules: `cmake --install build/default --prefix DIR` lays out
#   DIR/bin/korvo-sim
#   DIR/lib/lib<target>.so.X.Y.Z           the platform, glue and chassis libraries, and
#                                          the two modules under their build names, with
#                                          their sonames (.so.X.Y) and .so links
#   DIR/include/<Orv|Interface|...>/*.h    the public headers, included as in the tree (the
#                                          modules': those of their include/ folders)
#   DIR/share/korvo/scenarios/*.ksim       the shipped scenarios
#   DIR/lib/cmake/Korvo/                   the package: find_package(Korvo 0.1) gives
#                                          Korvo::orv, Korvo::intfmodel, Korvo::clisession,
#                                          Korvo::korvoglue, Korvo::KorvoEthIntf,
#                                          Korvo::KorvoEthIntfCopy
#   DIR/lib/pkgconfig/korvo.pc             the same libraries for pkg-config
#
# Versions: while the major version is 0, a minor version may change the ABI, so
# the soname and the package's compatibility both take the major and minor
# version (a request for 0.1 accepts 0.1.Z, never 0.2).
#
# The directories are fixed (no multiarch lib dir): korvo-sim finds its libraries and
# modules at ../lib from its own location, and the tree keeps working when moved.
include(CMakePackageConfigHelpers)

set(KORVO_INSTALL_BINDIR bin)
set(KORVO_INSTALL_LIBDIR lib)
set(KORVO_INSTALL_INCLUDEDIR include)
set(KORVO_INSTALL_SCENARIODIR share/korvo/scenarios)
set(KORVO_INSTALL_CMAKEDIR ${KORVO_INSTALL_LIBDIR}/cmake/Korvo)

# KORVO_EXPORTED_LIBRARIES (set beside the libraries) are those a host project
# links; a new library these link belongs there too: install(EXPORT) refuses the
# export otherwise. Below, the folders of the platform's and the glue's headers,
# all public (a trailing slash installs the folder's contents, not the folder),
# and the modules' include folders (their own headers stay in src/).
set(KORVO_HEADER_DIRS platform/orv/include/ platform/interface/include/
                      platform/session/include/ glue/include/ KorvoEthIntf/include/
                      KorvoEthIntfCopy/include/)
set(KORVO_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

# The targets name their include folders by source path; the installed package
# names <prefix>/include instead.
foreach(target ${KORVO_EXPORTED_LIBRARIES})
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(build_dirs)
  foreach(dir ${dirs})
    list(APPEND build_dirs "$<BUILD_INTERFACE:${dir}>")
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${build_dirs};$<INSTALL_INTERFACE:${KORVO_INSTALL_INCLUDEDIR}>"
    INSTALL_RPATH "$ORIGIN")
endforeach()
foreach(target ${KORVO_EXPORTED_LIBRARIES} korvochassis)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${KORVO_SOVERSION})
endforeach()

# A sanitized build's libraries need the sanitizer runtimes in the executable that
# links them, so the installed targets carry the link flags to the host project.
if(KORVO_SANITIZE)
  target_link_options(orv INTERFACE "$<INSTALL_INTERFACE:${KORVO_SAN_FLAGS}>")
endif()

set_target_properties(korvochassis PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(korvo-sim PROPERTIES INSTALL_RPATH "$ORIGIN/../${KORVO_INSTALL_LIBDIR}")

foreach(target ${KORVO_EXPORTED_LIBRARIES})
  install(TARGETS ${target} EXPORT KorvoTargets LIBRARY DESTINATION ${KORVO_INSTALL_LIBDIR})
endforeach()
# The chassis library is korvo-sim's own; it is installed for it, not exported.
install(TARGETS korvochassis LIBRARY DESTINATION ${KORVO_INSTALL_LIBDIR})
install(TARGETS korvo-sim RUNTIME DESTINATION ${KORVO_INSTALL_BINDIR})

foreach(dir ${KORVO_HEADER_DIRS})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${KORVO_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h")
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/scenarios/ DESTINATION ${KORVO_INSTALL_SCENARIODIR}
        FILES_MATCHING PATTERN "*.ksim")

install(EXPORT KorvoTargets NAMESPACE Korvo:: DESTINATION ${KORVO_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvoConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KorvoConfig.cmake
                              INSTALL_DESTINATION ${KORVO_INSTALL_CMAKEDIR}
                              PATH_VARS KORVO_INSTALL_SCENARIODIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvoConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorvoConfig.cmake ${PROJECT_BINARY_DIR}/KorvoConfigVersion.cmake
        DESTINATION ${KORVO_INSTALL_CMAKEDIR})

# korvo.pc: the exported libraries, C++20, the runtime's count and assertion
# modes, and a sanitized build's link flags, as the CMake targets carry them.
set(KORVO_PC_CFLAGS -std=c++20)
if(ORV_THREAD_SAFE_PTR)
  list(APPEND KORVO_PC_CFLAGS -DORV_THREAD_SAFE_PTR=1)
endif()
if(ORV_DEBUG_ASSERT)
  list(APPEND KORVO_PC_CFLAGS -DORV_DEBUG_ASSERT=1)
endif()
set(KORVO_PC_LIBS)
foreach(target ${KORVO_EXPORTED_LIBRARIES})
  list(PREPEND KORVO_PC_LIBS -l${target})
endforeach()
if(KORVO_SANITIZE)
  list(APPEND KORVO_PC_LIBS ${KORVO_SAN_FLAGS})
endif()
list(JOIN KORVO_PC_CFLAGS " " KORVO_PC_CFLAGS)
list(JOIN KORVO_PC_LIBS " " KORVO_PC_LIBS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/korvo.pc.in ${PROJECT_BINARY_DIR}/korvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korvo.pc DESTINATION ${KORVO_INSTALL_LIBDIR}/pkgconfig)
