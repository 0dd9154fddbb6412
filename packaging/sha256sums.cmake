# Run by CPack after each package generator (CPACK_POST_BUILD_SCRIPTS), with
# CPACK_PACKAGE_FILES naming what it made, before they are moved to the
# output folder: writes SHA256SUMS there, one line per package in the form
# `sha256sum -c` reads, with file names relative to that folder. The first
# of the configured generators begins the file anew; each later one
# replaces its own packages' lines. Lines of packages no longer there go.

if(CPACK_OUTPUT_FILE_PREFIX)
  set(folder ${CPACK_OUTPUT_FILE_PREFIX})
else()
  set(folder ${CPACK_PACKAGE_DIRECTORY})
endif()
set(sums_file ${folder}/SHA256SUMS)

set(lines "")
if(EXISTS ${sums_file} AND NOT CPACK_GENERATOR STREQUAL CPACK_PAKMENDER_FIRST_GENERATOR)
  file(STRINGS ${sums_file} lines)
endif()
set(kept "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+  (.+)$" AND EXISTS ${folder}/${CMAKE_MATCH_1})
    list(APPEND kept "${line}")
  endif()
endforeach()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  list(FILTER kept EXCLUDE REGEX "^[0-9a-f]+  ${name}$")
  file(SHA256 ${package} sum)
  list(APPEND kept "${sum}  ${name}")
endforeach()
list(SORT kept COMPARE STRING)
list(JOIN kept "\n" content)
file(WRITE ${sums_file} "${content}\n")
