# include(ZeRudCPack), in place of include(CPack): CPack's External
# generator then makes <name>-<version>-setup.exe, a ZeRud package of the
# project's install tree, with `cpack` (CPACK_GENERATOR External, alone or
# beside other generators).
#
# From the usual variables: the title "CPACK_PACKAGE_NAME CPACK_PACKAGE_VERSION",
# the version strings ProductName, ProductVersion and FileVersion (the
# version's first four numbers), CompanyName (CPACK_PACKAGE_VENDOR),
# FileDescription (CPACK_PACKAGE_DESCRIPTION_SUMMARY), and the icon
# (CPACK_PACKAGE_ICON when it is an .ico file). From ZERUD_CPACK_<KEYWORD>,
# every keyword of zerud_add_package(): ZERUD_CPACK_TARGET (required: the
# program to start, its path in the install tree), ZERUD_CPACK_TITLE,
# ZERUD_CPACK_ICON, ZERUD_CPACK_EXECUTION_LEVEL, ZERUD_CPACK_DIR,
# ZERUD_CPACK_VERSION_INFO (these come after the ones above, and the last of
# a key counts), ZERUD_CPACK_EXIT_CODE, ... ZERUD_CPACK_FILE_NAME names the
# package instead of <name>-<version>-setup.exe. ZERUD_CPACK_SIGN is the
# command run on the finished package, as SIGN of zerud_add_package()
# (ZeRudSign.cmake: <PACKAGE>, <SIGNED>).
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/ZeRudPackOptions.cmake")

if(NOT TARGET ZeRud::zerud OR NOT ZERUD_STUB)
  message(FATAL_ERROR "ZeRudCPack: find_package(ZeRud CONFIG) first")
endif()
if(NOT DEFINED ZERUD_CPACK_TARGET AND NOT ZERUD_CPACK_NO_TARGET)
  message(FATAL_ERROR "ZeRudCPack: set ZERUD_CPACK_TARGET to the program the package starts (or ZERUD_CPACK_NO_TARGET)")
endif()
if(NOT DEFINED CPACK_GENERATOR)
  set(CPACK_GENERATOR External)
endif()

# CPack passes on only the CPACK_ variables: ours go as CPACK_ZERUD_*.
get_target_property(CPACK_ZERUD_TOOL ZeRud::zerud IMPORTED_LOCATION)
set(CPACK_ZERUD_STUB "${ZERUD_STUB}")
foreach(keyword IN LISTS ZERUD_PACK_FLAG_KEYWORDS ZERUD_PACK_VALUE_KEYWORDS ZERUD_PACK_LIST_KEYWORDS
                ITEMS FILE_NAME SIGN)
  if(DEFINED ZERUD_CPACK_${keyword})
    set(CPACK_ZERUD_${keyword} "${ZERUD_CPACK_${keyword}}")
  endif()
endforeach()
foreach(file_keyword ICON LICENCE)
  if(DEFINED CPACK_ZERUD_${file_keyword})
    get_filename_component(CPACK_ZERUD_${file_keyword} "${CPACK_ZERUD_${file_keyword}}" ABSOLUTE
                           BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
endforeach()
set(CPACK_ZERUD_PACK_OPTIONS_MODULE "${CMAKE_CURRENT_LIST_DIR}/ZeRudPackOptions.cmake")

set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZeRudCPackExternal.cmake")
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
include(CPack)
