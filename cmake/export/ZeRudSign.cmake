# The SIGN step of zerud_add_package() and ZeRudCPack: a vendor's command
# run on the finished package, before the package counts as built.
#
# In the command, <PACKAGE> stands for the package's path. A signer that
# signs in place (signtool sign ... <PACKAGE>) needs nothing else; one that
# writes the signed file elsewhere (osslsigncode sign ... -in <PACKAGE>
# -out <SIGNED>) names <SIGNED>, a path beside the package whose file then
# replaces it. When the command fails, or names <SIGNED> and writes
# nothing there, the package is removed and the build fails: an unsigned
# package is never left where a signed one belongs.
#
# Included, it gives _zerud_sign(package command...); run as a script
#   cmake -DZERUD_PACKAGE=<path> -P ZeRudSign.cmake -- <command>...
# it signs ZERUD_PACKAGE with the command.
include_guard(GLOBAL)

function(_zerud_sign package)
  set(command ${ARGN})
  set(signed "${package}.signed")
  set(names_signed FALSE)
  if(command MATCHES "<SIGNED>")
    set(names_signed TRUE)
  endif()
  list(TRANSFORM command REPLACE "<PACKAGE>" "${package}")
  list(TRANSFORM command REPLACE "<SIGNED>" "${signed}")
  file(REMOVE "${signed}")
  execute_process(COMMAND ${command} RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR (names_signed AND NOT EXISTS "${signed}"))
    file(REMOVE "${package}" "${signed}")
    if(status EQUAL 0)
      set(status "it wrote nothing to <SIGNED>")
    endif()
    message(FATAL_ERROR "zerud: ${package}: the SIGN command failed (${status}); the package is removed")
  endif()
  if(names_signed)
    file(RENAME "${signed}" "${package}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(command "")
  set(after_separator FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(index RANGE 1 ${last})
    if(after_separator)
      list(APPEND command "${CMAKE_ARGV${index}}")
    elseif(CMAKE_ARGV${index} STREQUAL "--")
      set(after_separator TRUE)
    endif()
  endforeach()
  if(NOT DEFINED ZERUD_PACKAGE OR NOT command)
    message(FATAL_ERROR "usage: cmake -DZERUD_PACKAGE=<path> -P ZeRudSign.cmake -- <command>...")
  endif()
  _zerud_sign("${ZERUD_PACKAGE}" ${command})
endif()
