# The upper-case table of file names (src/pack/upper_case.h), generated from
# the Unicode data files of the build machine (Debian's unicode-data, which
# scripts/setup installs).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZERUD_UNICODE_DATA /usr/share/unicode/UnicodeData.txt CACHE FILEPATH
    "UnicodeData.txt, from which the upper-case table of file names is made")
if(NOT EXISTS ${ZERUD_UNICODE_DATA})
  message(FATAL_ERROR "${ZERUD_UNICODE_DATA} is missing: install Debian's unicode-data (scripts/setup does)")
endif()
function(zerud_upper_case_table target)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_upper_case_table.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/upper_case_table.py ${ZERUD_UNICODE_DATA} ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/upper_case_table.py ${ZERUD_UNICODE_DATA}
    COMMENT "Generating the upper-case table of file names"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
