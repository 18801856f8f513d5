# `cmake --install build --prefix P` installs the engine library, its headers
# (P/include/kelvane/) and a CMake package, so that another project writes
#   find_package(Kelvane CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE Kelvane::engine)
# and includes <kelvane/Kelvane.h>.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(kelvane_engine PROPERTIES EXPORT_NAME engine)
install(TARGETS kelvane_engine EXPORT KelvaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PUBLIC_HEADER_FILES} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvane)
install(TARGETS kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvane)
install(EXPORT KelvaneTargets NAMESPACE Kelvane:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelvaneConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/KelvaneConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelvaneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KelvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KelvaneConfigVersion.cmake
        DESTINATION ${package_dir})
