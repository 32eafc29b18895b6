# The host build's string tables: generated from res/lang/*.txt by the same
# generator that writes the stub's resource script, compiled into zerud_posix
# (src/ui/resources_posix.cpp looks strings up in it).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB zerud_language_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/lang/*.txt)
set(zerud_host_strings ${CMAKE_BINARY_DIR}/generated/host_strings.cpp)
add_custom_command(
  OUTPUT ${zerud_host_strings}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/res/gen_resources.py
          host-table ${zerud_host_strings}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/gen_resources.py ${zerud_language_sources}
  COMMENT "Generating the host string tables"
  VERBATIM)
target_sources(zerud_posix PRIVATE ${zerud_host_strings})
