# `cmake --install build --prefix P` installs every program that was built
# (P/bin), a man page for each (P/share/man/man1), the copyright, README and
# changelog (P/share/doc/kelvane), the engine library, its headers
# (P/include/kelvane/) and a CMake package, so that another project writes
#   find_package(Kelvane CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE Kelvane::engine)
# and includes <kelvane/Kelvane.h>. `cpack -G DEB` in the build folder packs
# the same files as kelvane_VERSION_ARCH.deb.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Kelvane::engine links the layers' static libraries, installed beside it.
set_target_properties(kelvane_engine PROPERTIES EXPORT_NAME engine)
install(TARGETS kelvane_engine ${ENGINE_LAYERS} EXPORT KelvaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PUBLIC_HEADER_FILES} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvane)

set(KELVANE_PROGRAMS kelvane kelvane-tune kelvane-plot)
if(TARGET kelvane-mpi)
  list(APPEND KELVANE_PROGRAMS kelvane-mpi)
endif()
install(TARGETS ${KELVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# kelvane-geo is a Python script of the standard library only, the same file
# the Python package offers as its console script.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/python/kelvane/_geo_command.py DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME kelvane-geo)

# The changelog's latest entry must name the project's version, the one the
# package, the man pages and the Python package carry.
file(STRINGS ${CMAKE_SOURCE_DIR}/docs/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kelvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/changelog starts with '${changelog_head}', not an entry for kelvane ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/changelog)

# Man pages carry the project's version in their title line, and are gzipped
# at build time where gzip is found, as Debian wants them (-n: no name or time
# stamp, so the package's bytes do not depend on the build's time); so are the
# README and the changelog of the doc folder.
find_program(KELVANE_GZIP gzip)
function(kelvane_packed source packed_name result)
  if(KELVANE_GZIP)
    set(packed ${CMAKE_BINARY_DIR}/packed/${packed_name}.gz)
    add_custom_command(OUTPUT ${packed}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packed
                       COMMAND ${KELVANE_GZIP} -9 -n -c ${source} > ${packed}
                       DEPENDS ${source} VERBATIM)
    set(${result} ${packed} PARENT_SCOPE)
  else()
    set(${result} ${source} PARENT_SCOPE)
  endif()
endfunction()
set(man_pages)
foreach(program ${KELVANE_PROGRAMS} kelvane-geo)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${program}.1)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  file(READ ${source} text)
  string(REGEX REPLACE "\"kelvane [0-9.]+\"" "\"kelvane ${PROJECT_VERSION}\"" text "${text}")
  file(CONFIGURE OUTPUT ${page} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  kelvane_packed(${page} ${program}.1 packed)
  list(APPEND man_pages ${packed})
endforeach()
kelvane_packed(${CMAKE_SOURCE_DIR}/README.md README.md readme)
kelvane_packed(${CMAKE_SOURCE_DIR}/docs/changelog changelog changelog)
add_custom_target(kelvane_man_pages ALL DEPENDS ${man_pages} ${readme} ${changelog})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's names: copyright as it is, changelog.gz for a native package.
install(FILES ${CMAKE_SOURCE_DIR}/docs/copyright ${readme} ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvane)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvane)
install(EXPORT KelvaneTargets NAMESPACE Kelvane:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelvaneConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/KelvaneConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelvaneConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KelvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KelvaneConfigVersion.cmake
        DESTINATION ${package_dir})

# The Debian package. Its dependencies come from dpkg-shlibdeps where it is
# installed (dpkg-dev); otherwise the two libraries the programs always link.
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvane developers <kelvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clustering of n-dimensional points by a cover of equal spheres")
set(CPACK_PACKAGE_DESCRIPTION
    "kelvane clusters large sets of n-dimensional points; kelvane-tune chooses its parameters, kelvane-plot draws a clustering as a PNG picture, kelvane-geo turns longitude and latitude into points. Includes the engine as a static C++ library with a CMake package.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# kelvane-geo runs on the system's Python (its standard library only).
set(kelvane_script_depends "python3")
find_program(KELVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KELVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${kelvane_script_depends}")  # the libraries' are added to it
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${kelvane_script_depends}, libc6, libgcc-s1, libstdc++6, libgomp1, libpng16-16")
  if(TARGET kelvane-mpi)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libopenmpi3")
  endif()
endif()
include(CPack)
