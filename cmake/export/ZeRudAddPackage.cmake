# zerud_add_package(<name> OUTPUT <file> TARGET <path in package>
#                   [TITLE <text>] [DIRECTORY <dir>...] [FILES <file>...]
#                   [FILES_IN <stored dir> <file>...]...
#                   [DIR <TEMP or default>] [ICON <file.ico>] [LICENCE <file.txt>]
#                   [VERSION_INFO <KEY=VALUE>...] [EXECUTION_LEVEL <level>]
#                   [TARGET_ARGS <text>] [EXIT_CODE] [WAIT_ALL] [LEVEL <level>]
#                   [SIGN <command>...]
#                   [DEPENDS <targets or files>...] [EXCLUDE_FROM_ALL] ...)
#
# Adds the target <name>, which builds the package <file> with `zerud pack`,
# and builds it again when a packed file changes, a file is added to or
# removed from a packed directory, the stub or the icon changes, or an
# option changes. Every option of `zerud pack` has its keyword
# (ZeRudPackOptions.cmake): NO_TARGET, CAPTION, KEEP_FILES, HIDDEN, STORE,
# JOBS, STUB (default: ZERUD_STUB), ... DIRECTORY and FILES are the inputs:
# each directory's files under their paths below it, each file under its
# own name; FILES_IN stores its files in the package's directory <stored
# dir> (FILES_IN doc/en guide.pdf: doc\en\guide.pdf), and may be given
# more than once. Relative inputs, ICON and LICENCE are taken from the current source
# directory, a relative OUTPUT from the current binary directory; any of
# them may be a generator expression such as $<TARGET_FILE:setup>, which
# also makes the package depend on that target. An input that is neither a
# file nor a directory, nor generated, is an error when the project is
# configured: a misspelt keyword would otherwise be packed as a file.
# SIGN runs a command on the finished package before it counts as built,
# <PACKAGE> standing for its path (and <SIGNED> for where a signer that
# does not sign in place writes the signed file; see ZeRudSign.cmake).
# DEPENDS adds targets or files to build first. The target is part of ALL
# unless EXCLUDE_FROM_ALL. zerud's notes and warnings show in the build's
# output, its progress bar does not.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/ZeRudPackOptions.cmake")
set(_ZERUD_SIGN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZeRudSign.cmake")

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

# The input `path` (absolute; `given` as written) names a file, or a
# directory under the keyword DIRECTORY, or a file the build generates; else
# it is a stray word, such as a misspelt keyword.
function(_zerud_check_input name keyword given path)
  if(path MATCHES "^\\$<")
    return()
  endif()
  if(keyword STREQUAL "DIRECTORY")
    if(IS_DIRECTORY "${path}")
      return()
    endif()
  elseif(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
    return()
  else()
    get_source_file_property(generated "${path}" GENERATED)
    if(generated)
      return()
    endif()
  endif()
  if(keyword STREQUAL "DIRECTORY")
    set(kind "directory")
  else()
    set(kind "file")
  endif()
  message(FATAL_ERROR "zerud_add_package(${name}): '${given}' (in ${keyword}) is no keyword and no ${kind} "
                      "(${path}); a misspelt keyword?")
endfunction()

# The FILES_IN groups of ARGN taken out: each group's stored directory and
# files in <prefix>_FILES_IN_DIRS and <prefix>_FILES_IN_<n>, the other
# arguments in <prefix>_REST. A group runs from FILES_IN to the next keyword.
function(_zerud_split_files_in prefix keywords)
  set(rest "")
  set(dirs "")
  set(group -1)
  set(state rest)
  foreach(word IN LISTS ARGN)
    if(word STREQUAL "FILES_IN")
      math(EXPR group "${group} + 1")
      set(state directory)
      set(files_${group} "")
    elseif(state STREQUAL "directory")
      list(APPEND dirs "${word}")
      set(state files)
    elseif(state STREQUAL "files" AND NOT word IN_LIST keywords)
      list(APPEND files_${group} "${word}")
    else()
      set(state rest)
      list(APPEND rest "${word}")
    endif()
  endforeach()
  if(state STREQUAL "directory")
    message(FATAL_ERROR "zerud_add_package(): FILES_IN takes a stored directory, then files")
  endif()
  set(${prefix}_REST "${rest}" PARENT_SCOPE)
  set(${prefix}_FILES_IN_DIRS "${dirs}" PARENT_SCOPE)
  if(group GREATER_EQUAL 0)
    foreach(index RANGE ${group})
      set(${prefix}_FILES_IN_${index} "${files_${index}}" PARENT_SCOPE)
    endforeach()
  endif()
endfunction()

function(zerud_add_package name)
  set(flags ${ZERUD_PACK_FLAG_KEYWORDS} EXCLUDE_FROM_ALL)
  set(values OUTPUT ${ZERUD_PACK_VALUE_KEYWORDS})
  set(lists DIRECTORY FILES DEPENDS SIGN ${ZERUD_PACK_LIST_KEYWORDS})
  _zerud_split_files_in(split "${flags};${values};${lists};FILES_IN" ${ARGN})
  cmake_parse_arguments(arg "${flags}" "${values}" "${lists}" ${split_REST})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zerud_add_package(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_OUTPUT)
    message(FATAL_ERROR "zerud_add_package(${name}): OUTPUT <file> is required")
  endif()
  if(NOT arg_DIRECTORY AND NOT arg_FILES AND NOT split_FILES_IN_DIRS)
    message(FATAL_ERROR "zerud_add_package(${name}): nothing to pack: give DIRECTORY, FILES or FILES_IN")
  endif()
  if(NOT DEFINED arg_TARGET AND NOT arg_NO_TARGET)
    message(FATAL_ERROR "zerud_add_package(${name}): TARGET <path in package> (or NO_TARGET) is required")
  endif()
  if(NOT DEFINED arg_STUB)
    set(arg_STUB "${ZERUD_STUB}")
  endif()
  _zerud_absolute("${arg_STUB}" "${CMAKE_CURRENT_SOURCE_DIR}" arg_STUB)
  foreach(file_keyword ICON LICENCE)
    if(DEFINED arg_${file_keyword})
      _zerud_absolute("${arg_${file_keyword}}" "${CMAKE_CURRENT_SOURCE_DIR}" arg_${file_keyword})
    endif()
  endforeach()
  _zerud_absolute("${arg_OUTPUT}" "${CMAKE_CURRENT_BINARY_DIR}" output)
  set(inputs "")
  set(files "")
  foreach(keyword DIRECTORY FILES)
    foreach(given IN LISTS arg_${keyword})
      _zerud_absolute("${given}" "${CMAKE_CURRENT_SOURCE_DIR}" input)
      _zerud_check_input(${name} ${keyword} "${given}" "${input}")
      list(APPEND inputs "${input}")
      if(keyword STREQUAL "FILES")
        list(APPEND files "${input}")
      endif()
    endforeach()
  endforeach()

  # FILES_IN: each group's files copied into its directory below a staging
  # directory of the package's own, made afresh by each pack and packed as
  # one more directory input.
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.zerud-files")
  set(staging "")
  set(index 0)
  foreach(directory IN LISTS split_FILES_IN_DIRS)
    string(REPLACE "\\" "/" stored "${directory}")
    if(stored STREQUAL "" OR IS_ABSOLUTE "${stored}" OR stored MATCHES "(^|/)\\.\\.?(/|$)")
      message(FATAL_ERROR "zerud_add_package(${name}): FILES_IN takes a directory inside the package, "
                          "such as doc/en, not '${directory}'")
    endif()
    set(group "")
    foreach(given IN LISTS split_FILES_IN_${index})
      _zerud_absolute("${given}" "${CMAKE_CURRENT_SOURCE_DIR}" file)
      _zerud_check_input(${name} "FILES_IN ${directory}" "${given}" "${file}")
      list(APPEND group "${file}")
      list(APPEND files "${file}")
    endforeach()
    if(NOT group)
      message(FATAL_ERROR "zerud_add_package(${name}): FILES_IN ${directory} names no file")
    endif()
    list(APPEND staging COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}/${stored}"
                        COMMAND "${CMAKE_COMMAND}" -E copy ${group} "${stage}/${stored}/")
    math(EXPR index "${index} + 1")
  endforeach()
  if(staging)
    set(staging COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}" ${staging})
    list(APPEND inputs "${stage}")
  endif()

  # SIGN: the command run on the finished package (ZeRudSign.cmake).
  set(sign "")
  if(arg_SIGN)
    set(sign COMMAND "${CMAKE_COMMAND}" "-DZERUD_PACKAGE=${output}" -P "${_ZERUD_SIGN_SCRIPT}" -- ${arg_SIGN})
  endif()

  _zerud_pack_options(arg_ options)
  # The options as last configured: a file that changes only when they do,
  # so that any generator packs again after an option changed.
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.zerud-options")
  string(REPLACE ";" "\n" stamp_text "${options};${inputs};${split_FILES_IN_DIRS};${files};${arg_SIGN}")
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
    ${staging}
    COMMAND "$<TARGET_FILE:ZeRud::zerud>" pack --no-progress -o "${output_argument}" --depfile "${depfile}"
            ${options} -- ${inputs}
    ${sign}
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
