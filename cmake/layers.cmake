# The source tree's layers, bottom to top, and the libraries built from them.
# A folder includes only from its own layer or below (scripts/check-layers
# enforces it), so each layer's library links only the one beneath it.
#
# Inside a folder, sources are picked by name:
#   *.cpp         portable: the same code on every target
#   *_win32.cpp   the Windows side (the stub's system calls and windows)
#   *_host.cpp    the host side: POSIX calls behind the seam, and the
#                 recording or scripted stand-ins of dialogs, launches and
#                 probes that tests and the zerud tool drive
set(ZERUD_LAYERS platform base ui stages run)
set(ZERUD_LAYER_platform platform)
set(ZERUD_LAYER_base base)
set(ZERUD_LAYER_ui ui)
set(ZERUD_LAYER_stages archive extractdir prereq launch)
set(ZERUD_LAYER_run run)

# The resource ids the code names (string offsets, dialogs, controls),
# generated from res/ids.txt and res/dialogs.txt into resource_ids.h.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZERUD_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZERUD_RESOURCE_IDS ${ZERUD_GENERATED_DIR}/res/resource_ids.h)
file(GLOB zerud_language_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/lang/*.txt)
add_custom_command(
  OUTPUT ${ZERUD_RESOURCE_IDS}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/res/gen_resources.py ids ${ZERUD_RESOURCE_IDS}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/gen_resources.py ${CMAKE_SOURCE_DIR}/res/ids.txt
          ${CMAKE_SOURCE_DIR}/res/dialogs.txt ${zerud_language_files}
  COMMENT "Generating the resource id header"
  VERBATIM)
add_custom_target(zerud_resource_ids DEPENDS ${ZERUD_RESOURCE_IDS})

# The sources of one layer: its portable files and those of `side` (win32,
# host, or none for the portable files alone).
function(zerud_layer_sources layer side out)
  set(result "")
  foreach(folder IN LISTS ZERUD_LAYER_${layer})
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
    foreach(f IN LISTS all)
      if(f MATCHES "_(win32|host)\\.cpp$")
        if(CMAKE_MATCH_1 STREQUAL side)
          list(APPEND result ${f})
        endif()
      else()
        list(APPEND result ${f})
      endif()
    endforeach()
  endforeach()
  # The stub's entry point stays out, so that Windows test programs can
  # link everything else.
  list(FILTER result EXCLUDE REGEX "/src/run/winmain_win32\\.cpp$")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Builds the layers as a chain of static libraries PREFIX<layer>, each on
# the one below. SIDES gives each layer's side in order (win32, host, none);
# the chain ends at the last layer named in SIDES.
function(zerud_layer_chain prefix)
  cmake_parse_arguments(CHAIN "" "" "SIDES;OPTIONS;DEFINITIONS" ${ARGN})
  set(below "")
  set(index 0)
  foreach(side IN LISTS CHAIN_SIDES)
    list(GET ZERUD_LAYERS ${index} layer)
    zerud_layer_sources(${layer} ${side} sources)
    set(name ${prefix}${layer})
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${ZERUD_GENERATED_DIR})
    add_dependencies(${name} zerud_resource_ids)
    target_compile_options(${name} PRIVATE ${CHAIN_OPTIONS})
    if(CHAIN_DEFINITIONS)
      target_compile_definitions(${name} PUBLIC ${CHAIN_DEFINITIONS})
    endif()
    if(below)
      target_link_libraries(${name} PUBLIC ${below})
    endif()
    set(below ${name})
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
