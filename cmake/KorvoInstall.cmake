# Install rules: `cmake --install build/default --prefix DIR` lays out
#   DIR/bin/korvo-sim
#   DIR/lib/lib<target>.so                 the platform, glue and chassis libraries, and
#                                          the two modules under their build names
#   DIR/include/<Orv|Interface|...>/*.h    the public headers, included as in the tree
#   DIR/share/korvo/scenarios/*.ksim       the shipped scenarios
#   DIR/lib/cmake/Korvo/                   the package: find_package(Korvo) gives
#                                          Korvo::orv, Korvo::intfmodel, Korvo::clisession,
#                                          Korvo::korvoglue, Korvo::KorvoEthIntf,
#                                          Korvo::KorvoEthIntfCopy
# The directories are fixed (no multiarch lib dir): korvo-sim finds its libraries and
# modules at ../lib from its own location, and the tree keeps working when moved.
include(CMakePackageConfigHelpers)

set(KORVO_INSTALL_BINDIR bin)
set(KORVO_INSTALL_LIBDIR lib)
set(KORVO_INSTALL_INCLUDEDIR include)
set(KORVO_INSTALL_SCENARIODIR share/korvo/scenarios)
set(KORVO_INSTALL_CMAKEDIR ${KORVO_INSTALL_LIBDIR}/cmake/Korvo)

# The libraries a host project links, and the folders of their headers. A new
# library these link belongs here too: install(EXPORT) refuses the export otherwise.
set(KORVO_EXPORTED_LIBRARIES orv intfmodel clisession korvoglue KorvoEthIntf KorvoEthIntfCopy)
# A trailing slash installs the folder's contents, none the folder itself.
set(KORVO_HEADER_DIRS platform/orv/include/ platform/interface/include/
                      platform/session/include/ glue/include/ KorvoEthIntf KorvoEthIntfCopy)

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

# A sanitized build's libraries need the sanitizer runtimes in the executable that
# links them, so the installed targets carry the link flags to the host project.
if(KORVO_SANITIZE)
  target_link_options(orv INTERFACE "$<INSTALL_INTERFACE:${KORVO_SAN_FLAGS}>")
endif()

set_target_properties(korvochassis PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(korvo-sim PROPERTIES INSTALL_RPATH "$ORIGIN/../${KORVO_INSTALL_LIBDIR}")

install(TARGETS ${KORVO_EXPORTED_LIBRARIES} EXPORT KorvoTargets
        LIBRARY DESTINATION ${KORVO_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${KORVO_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${KORVO_INSTALL_BINDIR})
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
install(FILES ${PROJECT_BINARY_DIR}/KorvoConfig.cmake DESTINATION ${KORVO_INSTALL_CMAKEDIR})
