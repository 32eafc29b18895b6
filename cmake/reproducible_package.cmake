# CPack runs this script after it makes the packages (packaging.cmake:
# CPACK_POST_BUILD_SCRIPTS) so that the same commit gives the same zip, byte
# for byte. With SOURCE_DATE_EPOCH set (scripts/package sets it to the last
# commit's time) CPack dates every entry of the .deb and the zip at that
# time and lists the .deb's files in name order, but the zip's in the order
# the file system gives them, which can differ from one machine to the next:
# the zip is written again in name order (sorted_zip.py). Without
# SOURCE_DATE_EPOCH the packages are left as CPack makes them.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(COMMAND "${CPACK_ZERUD_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/sorted_zip.py" "${package}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not sort ${package} (${status})")
    endif()
  endif()
endforeach()
