# The changelog, CHANGELOG.md at the root: the one source of the Windows
# .zip's CHANGES.txt and of the changelog Debian's package carries, made
# from it when the build tree is configured.
#
# CHANGELOG.md holds a title and a few words, then one section per release,
# the newest first. A release's heading is "## VERSION - YYYY-MM-DD", a
# day of the calendar from 1970 on; its changes are items begun with "- ",
# each going on over lines that begin with two blanks, with blank lines
# between them or not. Nothing else may stand in a release, and no line of
# it may be longer than 76 characters, so that every line of Debian's
# changelog stays within its 80. Before the first release a section headed
# "## Unreleased" may gather the changes of the next one, held to the same
# rules; having neither version nor day yet, it is no entry of Debian's
# changelog.
#
# Sets:
#   PAKMENDER_CHANGELOG_MARKDOWN  CHANGELOG.md's path;
#   PAKMENDER_CHANGELOG_VERSION   the newest release's version;
#   PAKMENDER_CHANGELOG_TIME      its day at 00:00 UTC, in seconds since
#                                 1970-01-01 00:00 UTC;
# and writes ${PROJECT_BINARY_DIR}/changelog, Debian's changelog (each
# release an entry for the unstable distribution, signed by
# CPACK_PACKAGE_CONTACT at 00:00 UTC of the release's day), which must
# therefore be set before this is included.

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

# The number of days of a month (1 to 12) of a Gregorian year, 0 for a
# month that is none.
function(pakmender_days_in_month year month result)
  if(month LESS 1 OR month GREATER 12)
    set(days 0)
  elseif(month EQUAL 2)
    math(EXPR by_4 "${year} % 4")
    math(EXPR by_100 "${year} % 100")
    math(EXPR by_400 "${year} % 400")
    if((by_4 EQUAL 0 AND NOT by_100 EQUAL 0) OR by_400 EQUAL 0)
      set(days 29)
    else()
      set(days 28)
    endif()
  elseif(month EQUAL 4 OR month EQUAL 6 OR month EQUAL 9 OR month EQUAL 11)
    set(days 30)
  else()
    set(days 31)
  endif()
  set(${result} ${days} PARENT_SCOPE)
endfunction()

if(NOT CPACK_PACKAGE_CONTACT)
  message(FATAL_ERROR "cmake/Changelog.cmake signs Debian's changelog with CPACK_PACKAGE_CONTACT: "
                      "set it first")
endif()

set(PAKMENDER_CHANGELOG_MARKDOWN ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PAKMENDER_CHANGELOG_MARKDOWN})
file(READ ${PAKMENDER_CHANGELOG_MARKDOWN} pakmender_changelog_text)
include(${CMAKE_CURRENT_LIST_DIR}/TextLines.cmake)
pakmender_text_lines("${pakmender_changelog_text}" pakmender_changelog_lines)

set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
# 1970-01-01, day 0, was a Thursday.
set(weekday_names Thu Fri Sat Sun Mon Tue Wed)
set(debian_changelog "")
# The release being read: its entry's first line, its items (each line
# ending in a line feed) and its trailer line.
set(release_head "")
set(release_items "")
set(release_trailer "")
set(in_item FALSE)
set(in_unreleased FALSE)
unset(PAKMENDER_CHANGELOG_VERSION)

# Adds the release read so far to Debian's changelog, entries apart by a
# blank line.
macro(pakmender_end_release)
  if(NOT release_head STREQUAL "")
    if(release_items STREQUAL "")
      message(FATAL_ERROR "CHANGELOG.md: the release of \"${release_head}\" lists no change")
    endif()
    if(NOT debian_changelog STREQUAL "")
      string(APPEND debian_changelog "\n")
    endif()
    string(APPEND debian_changelog "${release_head}\n\n${release_items}\n${release_trailer}\n")
  endif()
endmacro()

set(line_number 0)
foreach(line IN LISTS pakmender_changelog_lines)
  math(EXPR line_number "${line_number} + 1")
  string(LENGTH "${line}" length)
  if(line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    pakmender_end_release()
    set(version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_2})
    set(month ${CMAKE_MATCH_3})
    set(day ${CMAKE_MATCH_4})
    # Without leading zeros, each number reads as decimal in math().
    string(REGEX REPLACE "^0+(.)" "\\1" year "${year}")
    string(REGEX REPLACE "^0(.)" "\\1" month "${month}")
    string(REGEX REPLACE "^0(.)" "\\1" day "${day}")
    pakmender_days_in_month(${year} ${month} month_days)
    if(day LESS 1 OR day GREATER month_days)
      message(FATAL_ERROR "CHANGELOG.md:${line_number}: no such date: \"${line}\"")
    endif()
    if(year LESS 1970)
      message(FATAL_ERROR "CHANGELOG.md:${line_number}: a release before 1970, which the "
                          "packages' file times cannot hold: \"${line}\"")
    endif()
    pakmender_days_from_civil(${year} ${month} ${day} days)
    math(EXPR weekday "${days} % 7")
    list(GET weekday_names ${weekday} weekday_name)
    math(EXPR month_index "${month} - 1")
    list(GET month_names ${month_index} month_name)
    if(NOT DEFINED PAKMENDER_CHANGELOG_VERSION)
      set(PAKMENDER_CHANGELOG_VERSION ${version})
      math(EXPR PAKMENDER_CHANGELOG_TIME "${days} * 86400")
    endif()
    set(release_head "pakmender (${version}) unstable; urgency=medium")
    set(release_items "")
    set(release_trailer
        " -- ${CPACK_PACKAGE_CONTACT}  ${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000")
    set(in_item FALSE)
  elseif(line STREQUAL "## Unreleased" AND NOT DEFINED PAKMENDER_CHANGELOG_VERSION)
    # Its items are read as a release's are, and then left out: with no
    # heading of a release yet, pakmender_end_release() adds none of them.
    set(in_unreleased TRUE)
  elseif(NOT DEFINED PAKMENDER_CHANGELOG_VERSION AND NOT in_unreleased)
    # The title and the words before the first release.
    continue()
  elseif(length GREATER 76)
    message(FATAL_ERROR "CHANGELOG.md:${line_number}: longer than 76 characters")
  elseif(line MATCHES "^- ([^ ].*)$")
    string(APPEND release_items "  * ${CMAKE_MATCH_1}\n")
    set(in_item TRUE)
  elseif(line MATCHES "^  ([^ ].*)$" AND in_item)
    string(APPEND release_items "    ${CMAKE_MATCH_1}\n")
  elseif(line STREQUAL "")
    continue()
  else()
    message(FATAL_ERROR "CHANGELOG.md:${line_number}: a release holds items begun with \"- \" "
                        "and their lines begun with two blanks, not \"${line}\"")
  endif()
endforeach()
pakmender_end_release()
if(NOT DEFINED PAKMENDER_CHANGELOG_VERSION)
  message(FATAL_ERROR "CHANGELOG.md has no release: no heading \"## VERSION - YYYY-MM-DD\"")
endif()
pakmender_text_restore(debian_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/changelog "${debian_changelog}")
