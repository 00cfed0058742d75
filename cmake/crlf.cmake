# Writes the file OUT: the files IN (separated by "|") one after the other,
# each line ending with CR LF, as Windows programs write and compare text.
# Usage: cmake -DIN="a|b" -DOUT=c -P crlf.cmake
string(REPLACE "|" ";" IN "${IN}")
set(text "")
foreach(part IN LISTS IN)
  file(READ "${part}" piece)
  string(APPEND text "${piece}")
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
