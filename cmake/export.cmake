# The CMake package that `cmake --install`, the .deb and the Windows zip
# carry, for vendors' builds: find_package(ZeRud CONFIG) with its version
# file, zerud_add_package() and the CPack module ZeRudCPack
# (cmake/export/). The config finds the tool and the stub by paths relative
# to its own directory, so that the installation can move.
include(CMakePackageConfigHelpers)

if(NOT WIN32)
  set(ZERUD_CONFIG_DESTINATION lib/cmake/ZeRud)
  set(ZERUD_CONFIG_TO_PREFIX ../../..)
  set(ZERUD_CONFIG_TOOL bin/zerud)
  set(ZERUD_CONFIG_STUB share/zerud/zerud32.exe)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The zip: zerud.exe and zerud32.exe at its root, the package in cmake/,
  # where find_package looks below a prefix on Windows.
  set(ZERUD_CONFIG_DESTINATION cmake)
  set(ZERUD_CONFIG_TO_PREFIX ..)
  set(ZERUD_CONFIG_TOOL zerud.exe)
  set(ZERUD_CONFIG_STUB zerud32.exe)
endif()

if(DEFINED ZERUD_CONFIG_DESTINATION)
  set(zerud_config_dir ${CMAKE_BINARY_DIR}/export)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/export/ZeRudConfig.cmake.in ${zerud_config_dir}/ZeRudConfig.cmake @ONLY)
  # Before 1.0 a minor version may change what the package gives. The tool
  # runs on the build machine whatever the project builds for: no check of
  # the pointer size, so that a cross build for 32-bit Windows finds it.
  write_basic_package_version_file(${zerud_config_dir}/ZeRudConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
  install(FILES
      ${zerud_config_dir}/ZeRudConfig.cmake
      ${zerud_config_dir}/ZeRudConfigVersion.cmake
      ${CMAKE_CURRENT_LIST_DIR}/export/ZeRudPackOptions.cmake
      ${CMAKE_CURRENT_LIST_DIR}/export/ZeRudAddPackage.cmake
      ${CMAKE_CURRENT_LIST_DIR}/export/ZeRudCPack.cmake
      ${CMAKE_CURRENT_LIST_DIR}/export/ZeRudCPackExternal.cmake
      ${CMAKE_CURRENT_LIST_DIR}/export/ZeRudSign.cmake
    DESTINATION ${ZERUD_CONFIG_DESTINATION})
endif()
