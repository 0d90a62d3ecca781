# Makes the C++ header that carries the panel's bus interface description
# (org.ploketa.Panel.xml) as one string, which the panel then serves as the
# interface's introspection: cmake -DXML=... -DHEADER=... -P bus_description.cmake
file(READ "${XML}" text)
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
string(REPLACE "\n" "\\n" text "${text}")
set(header "// Made at build time from app/org.ploketa.Panel.xml: do not edit.
#pragma once

#define PLOKETA_BUS_INTROSPECTION \"${text}\"
")
# Left as it is where nothing changed, so that nothing rebuilds.
if(EXISTS "${HEADER}")
  file(READ "${HEADER}" old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${HEADER}" "${header}")
