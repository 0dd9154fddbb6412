# The user's guide and the manual page, made at configure time so that
# every build tree can install them. Both take the explanations of the
# messages from doc/messages.txt, so that they always say the same.
#
# Sets PAKMENDER_GUIDE (the guide, LF line ends) and PAKMENDER_MANUAL_PAGE
# (the page, uncompressed), both paths in the build tree.

set(pakmender_documents_source ${PROJECT_SOURCE_DIR}/doc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${pakmender_documents_source}/messages.txt
  ${pakmender_documents_source}/guide.txt.in
  ${pakmender_documents_source}/pakmender.1.in)

# The text of doc/messages.txt travels through CMake's lists as
# pakmender_text_lines gives it.
include(${CMAKE_CURRENT_LIST_DIR}/TextLines.cmake)

# The roff text for plain words (as pakmender_text_lines gives them):
# backslashes and hyphens escaped, and <what varies> in italics with its
# brackets, returning to the font given.
function(pakmender_roff_text text font result)
  string(REPLACE "${PAKMENDER_TEXT_BACKSLASH}" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "<([^>]*)>" "\\\\fI<\\1>\\\\f${font}" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The roff text of an explanation: as pakmender_roff_text's, with the
# blanks of each "quoted message" made blanks that do not break (\~), so
# that the page never splits a message across lines.
function(pakmender_roff_explanation text result)
  pakmender_roff_text("${text}" R text)
  # Split at the quotation marks: every second part is quoted.
  string(REPLACE "\"" ";" parts "${text}")
  set(joined "")
  set(quoted FALSE)
  foreach(part IN LISTS parts)
    if(quoted)
      string(REPLACE " " "\\~" part "${part}")
      string(APPEND joined "\"${part}\"")
      set(quoted FALSE)
    else()
      string(APPEND joined "${part}")
      set(quoted TRUE)
    endif()
  endforeach()
  if(NOT quoted)
    message(FATAL_ERROR "doc/messages.txt: a quotation mark without its pair in \"${text}\"")
  endif()
  set(${result} "${joined}" PARENT_SCOPE)
endfunction()

# The guide's width: its text lines are at most this long.
set(pakmender_guide_width 76)

# Text filled into lines of at most the guide's width, word by word: the
# first line begins with first_indent, every later one with rest_indent.
# <What varies> stays on one line.
function(pakmender_fill text first_indent rest_indent result)
  string(ASCII 5 joined_blank)
  while(text MATCHES "<[^> ]* [^>]*>")
    string(REGEX REPLACE "<([^> ]*) ([^>]*)>" "<\\1${joined_blank}\\2>" text "${text}")
  endwhile()
  string(REGEX REPLACE " +" ";" words "${text}")
  set(filled "")
  set(line "")
  foreach(word IN LISTS words)
    if(line STREQUAL "")
      if(filled STREQUAL "")
        set(line "${first_indent}${word}")
      else()
        set(line "${rest_indent}${word}")
      endif()
      continue()
    endif()
    string(LENGTH "${line} ${word}" length)
    if(length GREATER pakmender_guide_width)
      string(APPEND filled "${line}\n")
      set(line "${rest_indent}${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND filled "${line}\n")
  string(REPLACE "${joined_blank}" " " filled "${filled}")
  set(${result} "${filled}" PARENT_SCOPE)
endfunction()

file(READ ${pakmender_documents_source}/messages.txt pakmender_messages)
# One more blank line, so that the last entry ends like the others.
pakmender_text_lines("${pakmender_messages}\n" pakmender_message_lines)
# Within one message, the printed lines are kept apart by this.
string(ASCII 4 next_line)

# Each of an entry's messages is one list element (its lines apart by
# next_line); each paragraph of its means: and do: text is one element,
# "all:", "windows:" or "linux:" and its text.
set(PAKMENDER_GUIDE_MESSAGES "")
set(PAKMENDER_MAN_MESSAGES "")
set(entry_messages "")
set(entry_linux_messages "")
set(entry_means "")
set(entry_do "")
set(field "")
foreach(line IN LISTS pakmender_message_lines)
  if(line MATCHES "^#")
    continue()
  endif()
  if(line STREQUAL "")
    if(entry_messages STREQUAL "")
      continue()
    endif()
    if(entry_means STREQUAL "" OR entry_do STREQUAL "")
      message(FATAL_ERROR "doc/messages.txt: ${entry_messages} lacks its means: or do: line")
    endif()
    # The guide: the messages, each line as printed (one too long for the
    # page goes on, indented, on the next); then what they mean and what
    # to do, filled.
    foreach(text IN LISTS entry_messages)
      string(REPLACE "${next_line}" ";" printed_lines "${text}")
      foreach(printed IN LISTS printed_lines)
        pakmender_fill("${printed}" "" "  " filled)
        string(APPEND PAKMENDER_GUIDE_MESSAGES "${filled}")
      endforeach()
    endforeach()
    foreach(part means do)
      if(part STREQUAL "means")
        string(APPEND PAKMENDER_GUIDE_MESSAGES "  What it means:\n")
      else()
        string(APPEND PAKMENDER_GUIDE_MESSAGES "  What to do:\n")
      endif()
      set(man_text "")
      foreach(paragraph IN LISTS entry_${part})
        string(REGEX MATCH "^[a-z]+" platform "${paragraph}")
        string(REGEX REPLACE "^[a-z]+:" "" text "${paragraph}")
        if(platform STREQUAL "windows")
          set(label "Windows: ")
        elseif(platform STREQUAL "linux")
          set(label "Linux: ")
        else()
          set(label "")
        endif()
        pakmender_fill("${label}${text}" "    " "    " filled)
        string(APPEND PAKMENDER_GUIDE_MESSAGES "${filled}")
        # The manual page is for Linux.
        if(NOT platform STREQUAL "windows")
          list(APPEND man_text "${text}")
        endif()
      endforeach()
      list(JOIN man_text " " man_${part})
    endforeach()
    string(APPEND PAKMENDER_GUIDE_MESSAGES "\n")
    # The manual page: one tagged paragraph, the messages' lines in bold,
    # and the explanation on the line after them, even after a tag short
    # enough to share its line. It is for Linux: an entry of Windows
    # messages alone is left out.
    if(entry_linux_messages)
      string(APPEND PAKMENDER_MAN_MESSAGES ".TP\n")
    endif()
    set(first TRUE)
    foreach(text IN LISTS entry_linux_messages)
      string(REPLACE "${next_line}" ";" printed_lines "${text}")
      foreach(printed IN LISTS printed_lines)
        pakmender_roff_text("${printed}" B roff)
        if(NOT first)
          string(APPEND PAKMENDER_MAN_MESSAGES ".TQ\n")
        endif()
        string(APPEND PAKMENDER_MAN_MESSAGES "\\fB${roff}\\fR\n")
        set(first FALSE)
      endforeach()
    endforeach()
    if(entry_linux_messages)
      pakmender_roff_explanation("${man_means}" means_roff)
      pakmender_roff_explanation("${man_do}" do_roff)
      string(APPEND PAKMENDER_MAN_MESSAGES ".br\n${means_roff}\n.IP\nWhat to do: ${do_roff}\n")
    endif()
    set(entry_messages "")
    set(entry_linux_messages "")
    set(entry_means "")
    set(entry_do "")
    set(field "")
  elseif(line MATCHES "^(windows )?message: (.*)$")
    list(APPEND entry_messages "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1)
      set(field windows_message)
    else()
      list(APPEND entry_linux_messages "${CMAKE_MATCH_2}")
      set(field message)
    endif()
  elseif(line MATCHES "^(means|do): (.*)$")
    set(field ${CMAKE_MATCH_1})
    list(APPEND entry_${field} "all:${CMAKE_MATCH_2}")
  elseif(line MATCHES "^(windows|linux): (.*)$" AND (field STREQUAL "means" OR field STREQUAL "do"))
    list(APPEND entry_${field} "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
  elseif(line MATCHES "^  (.*)$" AND NOT field STREQUAL "")
    # A message's next printed line, or more of a paragraph's text.
    set(more "${CMAKE_MATCH_1}")
    if(field MATCHES "message$")
      list(POP_BACK entry_messages text)
      list(APPEND entry_messages "${text}${next_line}${more}")
      if(field STREQUAL "message")
        list(POP_BACK entry_linux_messages text)
        list(APPEND entry_linux_messages "${text}${next_line}${more}")
      endif()
    else()
      list(POP_BACK entry_${field} text)
      list(APPEND entry_${field} "${text} ${more}")
    endif()
  else()
    message(FATAL_ERROR "doc/messages.txt: cannot read the line \"${line}\"")
  endif()
endforeach()

pakmender_text_restore(PAKMENDER_GUIDE_MESSAGES)
pakmender_text_restore(PAKMENDER_MAN_MESSAGES)
# The guide's title, underlined to its length.
set(PAKMENDER_GUIDE_TITLE "Pakmender ${PROJECT_VERSION}: the user's guide")
string(LENGTH "${PAKMENDER_GUIDE_TITLE}" title_length)
string(REPEAT "=" ${title_length} PAKMENDER_GUIDE_TITLE_RULE)
set(PAKMENDER_GUIDE ${PROJECT_BINARY_DIR}/README)
configure_file(${pakmender_documents_source}/guide.txt.in ${PAKMENDER_GUIDE} @ONLY)
set(PAKMENDER_MANUAL_PAGE ${PROJECT_BINARY_DIR}/pakmender.1)
configure_file(${pakmender_documents_source}/pakmender.1.in ${PAKMENDER_MANUAL_PAGE} @ONLY)
