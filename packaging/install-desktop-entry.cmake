# Writes the desktop entry with Exec pointing at the installed bin/tidewell link. Run by
# `cmake --install`; TIDEWELL_ENTRY_TEMPLATE and TIDEWELL_ENTRY_NAME are set by the caller.
set(program "${CMAKE_INSTALL_PREFIX}/bin/tidewell")
# Desktop Entry Specification, "The Exec key": a quoted argument escapes ", `, $ and \ with a
# backslash, and the value as a whole then escapes each backslash once more.
string(REPLACE "\\" "\\\\" program "${program}")
foreach(reserved "\"" "`" "$")
  string(REPLACE "${reserved}" "\\${reserved}" program "${program}")
endforeach()
string(REPLACE "\\" "\\\\" program "${program}")
set(TIDEWELL_EXEC "\"${program}\"")
set(applications "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
configure_file("${TIDEWELL_ENTRY_TEMPLATE}" "${applications}/${TIDEWELL_ENTRY_NAME}" @ONLY)
message(STATUS "Installing: ${applications}/${TIDEWELL_ENTRY_NAME}")
