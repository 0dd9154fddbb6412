# The time the packages' file times, the .deb's members and the Windows
# executable's link time stamp take, so that two builds of one commit give
# byte-identical packages, wherever its source came from. In order:
#  - SOURCE_DATE_EPOCH from the environment;
#  - in a git checkout of this project, the last commit's time;
#  - in a tree that git archive made, that commit's time, which git
#    archive writes into packaging/source-date-epoch (see .gitattributes):
#    the same time as a checkout's; in the release's source tarball, the
#    release's time, which tools/dist writes there;
#  - else the day of the newest release in CHANGELOG.md, at 00:00 UTC.
# Needs cmake/Changelog.cmake first (PAKMENDER_CHANGELOG_TIME).
#
# Sets PAKMENDER_SOURCE_DATE_EPOCH (seconds since 1970-01-01 00:00 UTC) and
# PAKMENDER_SOURCE_DATE_FROM (where it was taken from, for the log), and
# writes the time into ${PROJECT_BINARY_DIR}/source-date-epoch, from which
# tools/dist dates the source tarball alike.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not a number of seconds")
  endif()
  set(PAKMENDER_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  set(PAKMENDER_SOURCE_DATE_FROM "SOURCE_DATE_EPOCH")
else()
  unset(PAKMENDER_SOURCE_DATE_EPOCH)
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only this project's own checkout counts, not a repository that
    # happens to hold an unpacked source tree.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE top_level OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0)
      file(REAL_PATH "${top_level}" top_level)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    endif()
    if(status EQUAL 0 AND top_level STREQUAL source_dir)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
        set(PAKMENDER_SOURCE_DATE_EPOCH ${commit_time})
        set(PAKMENDER_SOURCE_DATE_FROM "the last commit")
        # A new commit changes the time: configure again after one.
        foreach(git_file HEAD logs/HEAD)
          if(EXISTS ${PROJECT_SOURCE_DIR}/.git/${git_file})
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                         ${PROJECT_SOURCE_DIR}/.git/${git_file})
          endif()
        endforeach()
      endif()
    endif()
  endif()
  if(NOT DEFINED PAKMENDER_SOURCE_DATE_EPOCH)
    # In a checkout the file holds git's placeholder, no number.
    set(archive_time_file ${PROJECT_SOURCE_DIR}/packaging/source-date-epoch)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${archive_time_file})
    file(STRINGS ${archive_time_file} archive_time REGEX "^[0-9]+$")
    if(archive_time MATCHES "^[0-9]+$")
      set(PAKMENDER_SOURCE_DATE_EPOCH ${archive_time})
      set(PAKMENDER_SOURCE_DATE_FROM "the commit git archive made the tree of")
    endif()
  endif()
  if(NOT DEFINED PAKMENDER_SOURCE_DATE_EPOCH)
    set(PAKMENDER_SOURCE_DATE_EPOCH ${PAKMENDER_CHANGELOG_TIME})
    set(PAKMENDER_SOURCE_DATE_FROM "the newest release in CHANGELOG.md")
  endif()
endif()
message(STATUS "Time of the packages' files: ${PAKMENDER_SOURCE_DATE_EPOCH} (from ${PAKMENDER_SOURCE_DATE_FROM})")
file(WRITE ${PROJECT_BINARY_DIR}/source-date-epoch "${PAKMENDER_SOURCE_DATE_EPOCH}\n")
