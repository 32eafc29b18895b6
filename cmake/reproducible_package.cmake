# CPack runs this script before and after it makes a package (packaging.cmake:
# CPACK_PRE_BUILD_SCRIPTS, CPACK_POST_BUILD_SCRIPTS) so that the same commit
# gives the same .deb and zip, byte for byte: with SOURCE_DATE_EPOCH set (as
# scripts/package sets it, to the last commit's time), every file and
# directory to be packed is dated at that time, and the .deb, whose control
# members and ar container CPack dates at the moment of packing, is made
# again by dpkg-deb, which dates them by SOURCE_DATE_EPOCH too, and the zip
# in name order. Without it,
# the packages are left as CPack makes them.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()

if(NOT DEFINED CPACK_PACKAGE_FILES)
  # Before: the staged tree.
  execute_process(
    COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not date the files to be packed (${status})")
  endif()
  return()
endif()

# After: each .deb, unpacked and built again (its files in name order, owned
# by root, gzip without names or times, as CPack made it); each zip written
# again with its entries in name order (sorted_zip.py).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(COMMAND "${CPACK_ZERUD_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/sorted_zip.py" "${package}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not sort ${package} (${status})")
    endif()
  endif()
  if(package MATCHES "\\.deb$")
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" RESULT_VARIABLE status)
    if(status EQUAL 0)
      execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
                      OUTPUT_QUIET RESULT_VARIABLE status)
    endif()
    file(REMOVE_RECURSE "${tree}")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not make ${package} again with dpkg-deb (${status})")
    endif()
  endif()
endforeach()
