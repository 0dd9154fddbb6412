# A text file's lines as a CMake list, and back, every character kept.
#
# A CMake list is a string whose elements are apart by semicolons, and it
# reads some characters of its own: "\;" is a semicolon inside an element,
# so a line that ends in a backslash (C:\maps\) is joined to the next one;
# a semicolon splits a line in two; and an unmatched "[" or "]" keeps the
# semicolons after it from splitting. Each of those four characters
# therefore travels through the lists as a control character that no text
# of ours holds, and comes back when the text is written.
#
#   pakmender_text_lines(TEXT RESULT)  RESULT: TEXT's lines, a list, split
#                                      at each line feed;
#   pakmender_text_restore(VARIABLE)   gives VARIABLE's text its four
#                                      characters back.
# PAKMENDER_TEXT_BACKSLASH is the backslash's stand-in, for code that turns
# a backslash into something else (the manual page's \e).

string(ASCII 1 PAKMENDER_TEXT_SEMICOLON)
string(ASCII 2 PAKMENDER_TEXT_OPEN_BRACKET)
string(ASCII 3 PAKMENDER_TEXT_CLOSE_BRACKET)
string(ASCII 6 PAKMENDER_TEXT_BACKSLASH)

function(pakmender_text_lines text result)
  # The backslash first: the other stand-ins hold none.
  string(REPLACE "\\" "${PAKMENDER_TEXT_BACKSLASH}" text "${text}")
  string(REPLACE ";" "${PAKMENDER_TEXT_SEMICOLON}" text "${text}")
  string(REPLACE "[" "${PAKMENDER_TEXT_OPEN_BRACKET}" text "${text}")
  string(REPLACE "]" "${PAKMENDER_TEXT_CLOSE_BRACKET}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

function(pakmender_text_restore variable)
  set(text "${${variable}}")
  string(REPLACE "${PAKMENDER_TEXT_SEMICOLON}" ";" text "${text}")
  string(REPLACE "${PAKMENDER_TEXT_OPEN_BRACKET}" "[" text "${text}")
  string(REPLACE "${PAKMENDER_TEXT_CLOSE_BRACKET}" "]" text "${text}")
  string(REPLACE "${PAKMENDER_TEXT_BACKSLASH}" "\\" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
