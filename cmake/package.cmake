# The Debian package (`make package`, or cpack in the build folder): everything `make install`
# puts in place, under /usr, with the shared libraries it needs declared as dependencies, the
# copyright file and changelog Debian asks for. `make test-package` checks it with lintian
# (no error or warning) and appstreamcli.
# The top-level Makefile builds before packaging; cpack need not check every target again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# Who maintains the package: a setting (cmake -DBROWSE_MAINTAINER=...), else DEBFULLNAME and
# DEBEMAIL as Debian's tools read them, else the project's address.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer_default "browse developers <maintainers@users.noreply.c-seed-fade84ef.example>")
endif()
set(BROWSE_MAINTAINER "${maintainer_default}" CACHE STRING "The package's maintainer, \"Name <address>\"")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME browse)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${BROWSE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BROWSE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "table browser: view and edit the records of a database table")
# The long description; cpack puts the summary before it and writes it as the control file
# wants it (each line indented, "." for the empty line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop program that shows the records of one table in a window, as a data
grid with a navigator bar, and edits them. Several copies may work on the
table at once: a record being edited is locked against the others, and a
change made elsewhere is never silently overwritten. The tables are files of
its own table engine or tables on a PostgreSQL server.

The tabletool command creates, fills, inspects, copies and checks tables from
the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# Library dependencies come from dpkg-shlibdeps over every binary, the engine library
# included (browse loads it at run time, so it is scanned as a file of its own). The window
# system plugin and libsodium (which the engine loads when a password or a protected table
# first needs it) are loaded at run time, so they are named here. The engine and its driver
# are private to the package (lib/browse), so they have no shlibs file and need no ldconfig.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libsodium${SODIUM_SOVERSION}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/private_libraries.cmake)
include(CPack)

# The copyright file (machine-readable) and the changelog, in the package's doc folder.
set(doc ${CMAKE_BINARY_DIR}/doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${doc}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${doc}/changelog @ONLY)
add_custom_command(OUTPUT ${doc}/changelog.gz
  COMMAND gzip -9n < ${doc}/changelog > ${doc}/changelog.gz
  DEPENDS ${doc}/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${doc}/changelog.gz)
install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
