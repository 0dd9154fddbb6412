# Run by CPack after each package generator (CPACK_POST_BUILD_SCRIPTS), with
# CPACK_PACKAGE_FILES naming what it made.
#
# The .tar.gz is packed again from CPack's staging folder by
# packaging/tar-gz, as the source tarball is: CPack's own has no member for
# its top folder, and keeps the order in which it found the files.
#
# A .deb is an ar archive of three members (debian-binary, control.tar.*,
# data.tar.*) that CPack writes as files of its own just before it packs
# them, so that they take the builder's umask: each member's mode, an
# 8-character octal field in its 60-byte ar header, becomes 100644 (a
# plain file, rw-r--r--) whatever the umask was. The rest of each header
# (name, time, owner, size) is left as CPack wrote it.

set(ar_magic "!<arch>\n")
string(LENGTH "${ar_magic}" ar_magic_size)
set(ar_header_size 60)
set(ar_mode_offset 40)
set(ar_size_offset 48)
set(wanted_mode "100644  ")

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.gz$")
    execute_process(COMMAND ${CPACK_PAKMENDER_TAR_GZ} ${CPACK_PAKMENDER_TIME}
                            ${CPACK_TEMPORARY_DIRECTORY} ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} package_size)
  file(READ ${package} magic LIMIT ${ar_magic_size})
  if(NOT magic STREQUAL ar_magic)
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(offset ${ar_magic_size})
  while(offset LESS package_size)
    file(READ ${package} header OFFSET ${offset} LIMIT ${ar_header_size})
    string(SUBSTRING "${header}" ${ar_mode_offset} 8 mode)
    string(SUBSTRING "${header}" ${ar_size_offset} 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT header MATCHES "`\n$" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    if(NOT mode STREQUAL wanted_mode)
      math(EXPR mode_at "${offset} + ${ar_mode_offset}")
      execute_process(COMMAND printf %s "${wanted_mode}"
                      COMMAND dd of=${package} bs=1 seek=${mode_at} conv=notrunc status=none
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
    # Members start at even offsets.
    math(EXPR offset "${offset} + ${ar_header_size} + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
