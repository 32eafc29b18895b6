# The release packages, made by CPack (scripts/package runs it):
#   host build:  zerud_<version>_amd64.deb, the files `cmake --install` puts
#                under /usr (tools/zerud/CMakeLists.txt), with the Debian
#                copyright and changelog beside them
#   win32 build: zerud-<version>-win32.zip, zerud.exe beside zerud32.exe, for
#                Windows build machines, with LICENSE.txt and README.md
# The version is the project's own (project() in the top CMakeLists.txt).

set(ZERUD_MAINTAINER "ZeRud maintainers <maintainers@users.noreply.c-seed-51821ce5.example>")

set(CPACK_PACKAGE_NAME zerud)
set(CPACK_PACKAGE_VENDOR "ZeRud")
set(CPACK_PACKAGE_CONTACT "${ZERUD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds self-extracting installers for Windows")
set(CPACK_PACKAGE_DESCRIPTION
"zerud packs a directory of files into a ZeRud package: a self-extracting
installer for Windows, the 32-bit stub zerud32.exe with an archive behind it.
Started, a package checks its archive, unpacks the files into a temporary or
user-chosen directory, starts the packaged program, waits for it and cleans
up. zerud also lists, tests and extracts packages.")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# Directories the install creates get the usual rights, whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zerud-${PROJECT_VERSION}-win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zerud_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from dpkg-shlibdeps
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS wine)  # to try a package on Linux
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # What Debian wants of every package beside its files: the copyright, and
  # a changelog (gzip -9n, as the manual page). The changelog's date is the
  # day of the build, or of SOURCE_DATE_EPOCH when it is set (scripts/package
  # sets it to the last commit's time), so that it changes once a day at most.
  string(TIMESTAMP ZERUD_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
  set(zerud_changelog ${CMAKE_BINARY_DIR}/debian/changelog)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${zerud_changelog} @ONLY)
  add_custom_command(
    OUTPUT ${zerud_changelog}.gz
    COMMAND gzip -9 -n -k -f ${zerud_changelog}
    DEPENDS ${zerud_changelog}
    VERBATIM)
  add_custom_target(zerud_changelog ALL DEPENDS ${zerud_changelog}.gz)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${zerud_changelog}.gz DESTINATION share/doc/zerud)
endif()

# The same commit, the same packages (cmake/reproducible_package.cmake).
if(WIN32)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible_package.cmake)
  set(CPACK_ZERUD_PYTHON ${Python3_EXECUTABLE})
endif()

include(CPack)
