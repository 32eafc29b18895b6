# The string tables of the builds that show no resources (the host build and
# zerud.exe): generated from res/lang/*.txt by the same generator that writes
# the stub's resource script; src/ui/resources_host.cpp looks strings up in
# them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(zerud_host_strings target output)
  file(GLOB languages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/lang/*.txt)
  add_custom_command(
    OUTPUT ${output}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/res/gen_resources.py host-table ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/res/gen_resources.py ${languages}
    COMMENT "Generating the host string tables"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
