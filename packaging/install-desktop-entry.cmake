# Writes the desktop entry with Exec pointing at the installed bin/tidewell link. Run by
# `cmake --install`; TIDEWELL_ENTRY_TEMPLATE and TIDEWELL_ENTRY_NAME are set by the caller.
set(program "${CMAKE_INSTALL_PREFIX}/bin/tidewell")
# Desktop Entry Specification, "The Exec key". The path is quoted only when it holds a reserved
# character: some launchers (xdg-open of xdg-utils 1.1) take a quoted program name literally and
# fail to run it. A quoted argument escapes ", `, $ and \ with a backslash, and the value as a whole
# then escapes each backslash once more; a literal % is written %%.
string(REGEX MATCH "[ \t\n\"'\\\\><~|&;$*?#()`]" reserved "${program}")
if(reserved)
  string(REPLACE "\\" "\\\\" program "${program}")
  foreach(special "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" program "${program}")
  endforeach()
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
endif()
string(REPLACE "%" "%%" TIDEWELL_EXEC "${program}")
set(applications "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
configure_file("${TIDEWELL_ENTRY_TEMPLATE}" "${applications}/${TIDEWELL_ENTRY_NAME}" @ONLY)
message(STATUS "Installing: ${applications}/${TIDEWELL_ENTRY_NAME}")
