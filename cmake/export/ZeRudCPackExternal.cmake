# CPack's External generator runs this script (set by ZeRudCPack.cmake) with
# the project's install tree staged in CPACK_TEMPORARY_DIRECTORY: it packs
# the tree with `zerud pack` into CPACK_TOPLEVEL_DIRECTORY, outside the
# tree, and names the package in CPACK_EXTERNAL_BUILT_PACKAGES for CPack to
# copy into the package directory.
include("${CPACK_ZERUD_PACK_OPTIONS_MODULE}")
get_filename_component(_zerud_modules "${CPACK_ZERUD_PACK_OPTIONS_MODULE}" DIRECTORY)
include("${_zerud_modules}/ZeRudSign.cmake")

# The first four numbers of a version, as a.b.c.d ("2.4-rc1" is 2.4.0.0);
# empty when it starts with none.
function(_zerud_four_numbers version result)
  string(REGEX MATCH "^[0-9]+(\\.[0-9]+)*" leading "${version}")
  string(REPLACE "." ";" numbers "${leading}")
  list(LENGTH numbers count)
  if(count EQUAL 0)
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "." four)
  set(${result} "${four}" PARENT_SCOPE)
endfunction()

# What the usual CPack variables give, unless set for ZeRud.
if(NOT DEFINED CPACK_ZERUD_TITLE)
  set(CPACK_ZERUD_TITLE "${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}")
endif()
if(NOT DEFINED CPACK_ZERUD_ICON AND CPACK_PACKAGE_ICON MATCHES "\\.[iI][cC][oO]$")
  set(CPACK_ZERUD_ICON "${CPACK_PACKAGE_ICON}")
endif()
set(version_info "ProductName=${CPACK_PACKAGE_NAME}")
_zerud_four_numbers("${CPACK_PACKAGE_VERSION}" four)
if(four)
  list(APPEND version_info "ProductVersion=${four}" "FileVersion=${four}")
endif()
if(CPACK_PACKAGE_VENDOR)
  list(APPEND version_info "CompanyName=${CPACK_PACKAGE_VENDOR}")
endif()
if(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  list(APPEND version_info "FileDescription=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
set(CPACK_ZERUD_VERSION_INFO ${version_info} ${CPACK_ZERUD_VERSION_INFO})

if(NOT DEFINED CPACK_ZERUD_FILE_NAME)
  set(CPACK_ZERUD_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-setup.exe")
endif()
set(package "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_ZERUD_FILE_NAME}")
_zerud_pack_options(CPACK_ZERUD_ options)
execute_process(
  COMMAND "${CPACK_ZERUD_TOOL}" pack --no-progress -o "${package}" ${options} -- "${CPACK_TEMPORARY_DIRECTORY}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ZeRudCPack: zerud pack failed (${status})")
endif()
if(CPACK_ZERUD_SIGN)
  _zerud_sign("${package}" ${CPACK_ZERUD_SIGN})
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${package}")
