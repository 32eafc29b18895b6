# zerud_add_package(<name> OUTPUT <file> TARGET <path in package>
#                   [TITLE <text>] [DIRECTORY <dir>...] [FILES <file>...]
#                   [DIR <TEMP or default>] [ICON <file.ico>]
#                   [VERSION_INFO <KEY=VALUE>...] [EXECUTION_LEVEL <level>]
#                   [TARGET_ARGS <text>] [EXIT_CODE] [WAIT_ALL] [LEVEL <level>]
#                   [DEPENDS <targets or files>...] [EXCLUDE_FROM_ALL] ...)
#
# Adds the target <name>, which builds the package <file> with `zerud pack`,
# and builds it again when a packed file changes, a file is added to or
# removed from a packed directory, the stub or the icon changes, or an
# option changes. Every option of `zerud pack` has its keyword
# (ZeRudPackOptions.cmake): NO_TARGET, CAPTION, KEEP_FILES, HIDDEN, STORE,
# JOBS, STUB (default: ZERUD_STUB), ... DIRECTORY and FILES are the inputs:
# each directory's files under their paths below it, each file under its
# own name. Relative inputs and ICON are taken from the current source
# directory, a relative OUTPUT from the current binary directory; any of
# them may be a generator expression such as $<TARGET_FILE:setup>, which
# also makes the package depend on that target. DEPENDS adds targets or
# files to build first. The target is part of ALL unless EXCLUDE_FROM_ALL.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/ZeRudPackOptions.cmake")

# Policies of the package's command: DEPFILE paths are relative to the
# current binary directory and rewritten for Ninja (CMP0116).
cmake_policy(PUSH)
cmake_policy(SET CMP0116 NEW)

# `path` made absolute from `base`, unless it is a generator expression.
function(_zerud_absolute path base result)
  if(path MATCHES "^\\$<")
    set(${result} "${path}" PARENT_SCOPE)
  else()
    get_filename_component(absolute "${path}" ABSOLUTE BASE_DIR "${base}")
    set(${result} "${absolute}" PARENT_SCOPE)
  endif()
endfunction()

function(zerud_add_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "${ZERUD_PACK_FLAG_KEYWORDS};EXCLUDE_FROM_ALL"
                        "OUTPUT;${ZERUD_PACK_VALUE_KEYWORDS}"
                        "DIRECTORY;FILES;DEPENDS;${ZERUD_PACK_LIST_KEYWORDS}")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zerud_add_package(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUTPUT)
    message(FATAL_ERROR "zerud_add_package(${name}): OUTPUT <file> is required")
  endif()
  if(NOT arg_DIRECTORY AND NOT arg_FILES)
    message(FATAL_ERROR "zerud_add_package(${name}): nothing to pack: give DIRECTORY or FILES")
  endif()
  if(NOT DEFINED arg_TARGET AND NOT arg_NO_TARGET)
    message(FATAL_ERROR "zerud_add_package(${name}): TARGET <path in package> (or NO_TARGET) is required")
  endif()
  if(NOT DEFINED arg_STUB)
    set(arg_STUB "${ZERUD_STUB}")
  endif()
  _zerud_absolute("${arg_STUB}" "${CMAKE_CURRENT_SOURCE_DIR}" arg_STUB)
  if(DEFINED arg_ICON)
    _zerud_absolute("${arg_ICON}" "${CMAKE_CURRENT_SOURCE_DIR}" arg_ICON)
  endif()
  _zerud_absolute("${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}" output)
  set(inputs "")
  set(files "")
  foreach(input IN LISTS arg_DIRECTORY arg_FILES)
    _zerud_absolute("${input}" "${CMAKE_CURRENT_SOURCE_DIR}" input)
    list(APPEND inputs "${input}")
  endforeach()
  foreach(file IN LISTS arg_FILES)
    _zerud_absolute("${file}" "${CMAKE_CURRENT_SOURCE_DIR}" file)
    list(APPEND files "${file}")
  endforeach()

  _zerud_pack_options(arg_ options)
  # The options as last configured: a file that changes only when they do,
  # so that any generator packs again after an option changed.
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.zerud-options")
  string(REPLACE ";" "\n" stamp_text "${options};${inputs}")
  file(GENERATE OUTPUT "${stamp}" CONTENT "${stamp_text}\n")
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.zerud.d")

  # The package named relative to the binary directory, the command's
  # working directory: that is how CMake finds the rule for it in the
  # dependency file (as a compiler names its object file).
  set(output_argument "${output}")
  if(NOT output MATCHES "^\\$<")
    file(RELATIVE_PATH output_argument "${CMAKE_CURRENT_BINARY_DIR}" "${output}")
  endif()
  # Makefiles keep the rules of the last dependency file in the target's
  # compiler_depend.internal, and some CMake versions (3.25 among them) add
  # each new file's rules to those instead of replacing them: a file once
  # removed from a packed directory would then make every build pack again.
  # Removing the kept rules with each pack makes CMake read the new file
  # alone.
  set(forget_rules "")
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(forget_rules COMMAND "${CMAKE_COMMAND}" -E rm -f
                     "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir/compiler_depend.internal")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    ${forget_rules}
    COMMAND "$<TARGET_FILE:ZeRud::zerud>" pack --quiet -o "${output_argument}" --depfile "${depfile}" ${options}
            -- ${inputs}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DEPENDS ${files} ${arg_DEPENDS} "${stamp}" "${arg_STUB}" "$<TARGET_FILE:ZeRud::zerud>"
    DEPFILE "${depfile}"
    COMMENT "Packing ${name}"
    VERBATIM)
  set(all ALL)
  if(arg_EXCLUDE_FROM_ALL)
    set(all "")
  endif()
  add_custom_target(${name} ${all} DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES ZERUD_PACKAGE "${output}")
endfunction()

cmake_policy(POP)
