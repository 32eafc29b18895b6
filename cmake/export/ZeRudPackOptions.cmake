# The keywords of zerud_add_package() and the ZERUD_CPACK_* variables of
# ZeRudCPack, and how each becomes a `zerud pack` option: the option's long
# name in upper case, '-' as '_' (--target-args is TARGET_ARGS). One table
# for both, so that every option of `zerud pack` has its keyword in each.

# Options without a value.
set(ZERUD_PACK_FLAG_KEYWORDS NO_TARGET KEEP_FILES NO_REBOOT_DELETE REBOOT_DELETE HIDDEN EXIT_CODE WAIT_ALL STORE)
# Options with one value.
set(ZERUD_PACK_VALUE_KEYWORDS TARGET TITLE CAPTION DIR TARGET_ARGS INTERNET_URL BROWSER_URL ARCHIVE_VERSION
    METHOD LEVEL DICTIONARY SOLID_BLOCK JOBS STUB ICON LICENCE EXECUTION_LEVEL CODE_PAGE)
# Options given once for each value.
set(ZERUD_PACK_LIST_KEYWORDS VERSION_INFO)

# The `zerud pack` option of a keyword: TARGET_ARGS -> --target-args.
function(_zerud_pack_option keyword result)
  string(TOLOWER "${keyword}" option)
  string(REPLACE "_" "-" option "${option}")
  set(${result} "--${option}" PARENT_SCOPE)
endfunction()

# The options of the keywords that are set, as variables named
# <prefix><KEYWORD> (arg_TITLE, CPACK_ZERUD_TITLE), in the table's order.
function(_zerud_pack_options prefix result)
  set(options "")
  foreach(keyword IN LISTS ZERUD_PACK_FLAG_KEYWORDS)
    if(${prefix}${keyword})
      _zerud_pack_option(${keyword} option)
      list(APPEND options ${option})
    endif()
  endforeach()
  foreach(keyword IN LISTS ZERUD_PACK_VALUE_KEYWORDS)
    if(DEFINED ${prefix}${keyword})
      _zerud_pack_option(${keyword} option)
      list(APPEND options ${option} "${${prefix}${keyword}}")
    endif()
  endforeach()
  foreach(keyword IN LISTS ZERUD_PACK_LIST_KEYWORDS)
    _zerud_pack_option(${keyword} option)
    foreach(value IN LISTS ${prefix}${keyword})
      list(APPEND options ${option} "${value}")
    endforeach()
  endforeach()
  set(${result} "${options}" PARENT_SCOPE)
endfunction()
