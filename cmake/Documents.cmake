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

# The roff text for plain words: backslashes and hyphens escaped, and
# <what varies> in italics with its brackets, returning to the font given.
function(pakmender_roff_text text font result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "<([^>]*)>" "\\\\fI<\\1>\\\\f${font}" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${pakmender_documents_source}/messages.txt pakmender_messages)
# Semicolons would split CMake's lists: they travel as a control character
# and come back at the end.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" pakmender_messages "${pakmender_messages}")
# One more blank line, so that the last entry ends like the others.
string(REPLACE "\n" ";" pakmender_message_lines "${pakmender_messages}\n")

set(PAKMENDER_GUIDE_MESSAGES "")
set(PAKMENDER_MAN_MESSAGES "")
set(entry_messages "")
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
    # The guide: the messages, then what they mean and what to do, each
    # line as the source wraps it.
    foreach(text IN LISTS entry_messages)
      string(APPEND PAKMENDER_GUIDE_MESSAGES "${text}\n")
    endforeach()
    string(APPEND PAKMENDER_GUIDE_MESSAGES "  What it means:\n")
    foreach(text IN LISTS entry_means)
      string(APPEND PAKMENDER_GUIDE_MESSAGES "    ${text}\n")
    endforeach()
    string(APPEND PAKMENDER_GUIDE_MESSAGES "  What to do:\n")
    foreach(text IN LISTS entry_do)
      string(APPEND PAKMENDER_GUIDE_MESSAGES "    ${text}\n")
    endforeach()
    string(APPEND PAKMENDER_GUIDE_MESSAGES "\n")
    # The manual page: one tagged paragraph, the messages in bold.
    string(APPEND PAKMENDER_MAN_MESSAGES ".TP\n")
    set(first TRUE)
    foreach(text IN LISTS entry_messages)
      pakmender_roff_text("${text}" B roff)
      if(NOT first)
        string(APPEND PAKMENDER_MAN_MESSAGES ".TQ\n")
      endif()
      string(APPEND PAKMENDER_MAN_MESSAGES "\\fB${roff}\\fR\n")
      set(first FALSE)
    endforeach()
    list(JOIN entry_means " " means)
    list(JOIN entry_do " " todo)
    pakmender_roff_text("${means}" R means)
    pakmender_roff_text("${todo}" R todo)
    string(APPEND PAKMENDER_MAN_MESSAGES "${means}\n.IP\nWhat to do: ${todo}\n")
    set(entry_messages "")
    set(entry_means "")
    set(entry_do "")
    set(field "")
  elseif(line MATCHES "^message: (.*)$")
    list(APPEND entry_messages "${CMAKE_MATCH_1}")
    set(field message)
  elseif(line MATCHES "^means: (.*)$")
    list(APPEND entry_means "${CMAKE_MATCH_1}")
    set(field means)
  elseif(line MATCHES "^do: (.*)$")
    list(APPEND entry_do "${CMAKE_MATCH_1}")
    set(field do)
  elseif(line MATCHES "^  (.*)$" AND (field STREQUAL "means" OR field STREQUAL "do"))
    list(APPEND entry_${field} "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "doc/messages.txt: cannot read the line \"${line}\"")
  endif()
endforeach()

string(REPLACE "${semicolon}" ";" PAKMENDER_GUIDE_MESSAGES "${PAKMENDER_GUIDE_MESSAGES}")
string(REPLACE "${semicolon}" ";" PAKMENDER_MAN_MESSAGES "${PAKMENDER_MAN_MESSAGES}")
set(PAKMENDER_GUIDE ${PROJECT_BINARY_DIR}/README)
configure_file(${pakmender_documents_source}/guide.txt.in ${PAKMENDER_GUIDE} @ONLY)
set(PAKMENDER_MANUAL_PAGE ${PROJECT_BINARY_DIR}/pakmender.1)
configure_file(${pakmender_documents_source}/pakmender.1.in ${PAKMENDER_MANUAL_PAGE} @ONLY)
