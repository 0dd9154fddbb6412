# The time the packages' file times, the .deb's members and the Windows
# executable's link time stamp take, so that two builds of one commit give
# byte-identical packages. In order: SOURCE_DATE_EPOCH from the environment;
# the last commit's time, in a git checkout of this project; the date of the
# newest entry of Debian's changelog.
#
# Sets PAKMENDER_SOURCE_DATE_EPOCH (seconds since 1970-01-01 00:00 UTC) and
# PAKMENDER_SOURCE_DATE_FROM (where it was taken from, for the log).

# Days from 1970-01-01 to a day of the Gregorian calendar (year >= 1).
function(pakmender_days_from_civil year month day result)
  # Counted from 1 March, so that a leap day ends its year.
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${result} ${days} PARENT_SCOPE)
endfunction()

# The time of the changelog's newest entry: its first trailer line,
# " -- Name <address>  Tue, 22 Dec 2026 12:00:00 +0000" (RFC 5322 form).
function(pakmender_changelog_time changelog result)
  file(STRINGS ${changelog} trailers REGEX "^ -- " LIMIT_COUNT 1)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT trailers MATCHES
     "  ([A-Z][a-z][a-z], )?([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+][0-9][0-9][0-9][0-9])$")
    message(FATAL_ERROR "${changelog}: no date in its newest entry's trailer line: \"${trailers}\"")
  endif()
  set(month_name ${CMAKE_MATCH_3})
  set(year ${CMAKE_MATCH_4})
  set(day ${CMAKE_MATCH_2})
  set(hour ${CMAKE_MATCH_5})
  set(minute ${CMAKE_MATCH_6})
  set(second ${CMAKE_MATCH_7})
  string(SUBSTRING ${CMAKE_MATCH_8} 0 1 sign)
  string(SUBSTRING ${CMAKE_MATCH_8} 1 2 zone_hours)
  string(SUBSTRING ${CMAKE_MATCH_8} 3 2 zone_minutes)
  # Without a leading zero, each number reads as decimal in math().
  foreach(name day hour minute second zone_hours zone_minutes)
    string(REGEX REPLACE "^0([0-9])" "\\1" ${name} "${${name}}")
  endforeach()
  list(FIND month_names ${month_name} month)
  if(month LESS 0)
    message(FATAL_ERROR "${changelog}: \"${month_name}\" is not a month's name")
  endif()
  math(EXPR month "${month} + 1")
  pakmender_days_from_civil(${year} ${month} ${day} days)
  # A time given east of UTC happened that much earlier in UTC.
  math(EXPR seconds "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second}
                     - (${sign}1) * (${zone_hours} * 3600 + ${zone_minutes} * 60)")
  set(${result} ${seconds} PARENT_SCOPE)
endfunction()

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
    pakmender_changelog_time(${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                             PAKMENDER_SOURCE_DATE_EPOCH)
    set(PAKMENDER_SOURCE_DATE_FROM "packaging/debian/changelog")
  endif()
endif()
message(STATUS "Time of the packages' files: ${PAKMENDER_SOURCE_DATE_EPOCH} (from ${PAKMENDER_SOURCE_DATE_FROM})")
