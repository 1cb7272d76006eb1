# The Debian package (`make package`, or cpack in the build folder): everything `make install`
# puts in place, under /usr, with the shared libraries it needs declared as dependencies.
# The top-level Makefile builds before packaging; cpack need not check every target again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME browse)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "browse developers <browse@localhost>" CACHE STRING "The package's maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browse and edit the records of a database table")
set(CPACK_PACKAGE_DESCRIPTION
    "browse shows the records of one table in a window, a data grid with a navigator bar, and edits them; several copies may work on the table at once. tabletool creates, fills, inspects and checks tables from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# Library dependencies come from dpkg-shlibdeps over every binary, the engine library
# included (browse loads it at run time, so it is scanned as a file of its own). The window
# system plugin and libsodium (which the engine loads when a password or a protected table
# first needs it) are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libsodium${SODIUM_SOVERSION}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
