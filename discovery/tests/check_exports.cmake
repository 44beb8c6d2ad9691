# Checks the shared library's dynamic symbol table: it must export exactly the
# names listed as global in the version script, and carry a SONAME.
# Arguments: -DLIBRARY=<path of liborvo.so> -DVERSION_SCRIPT=<orvo.map> -DNM=<nm> -DREADELF=<readelf>
file(READ "${VERSION_SCRIPT}" script)
string(REGEX MATCH "global:([^}]*)local:" globals "${script}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" expected "${CMAKE_MATCH_1}")
list(SORT expected)
list(LENGTH expected expectedCount)
if(expectedCount EQUAL 0)
  message(FATAL_ERROR "no global names found in ${VERSION_SCRIPT}")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exported "")
foreach(line IN LISTS lines)
  # "address type name"; drop a symbol version if there is one.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^@ ]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  message(FATAL_ERROR "exported names differ from ${VERSION_SCRIPT}\n  missing: ${missing}\n  unexpected: ${extra}")
endif()

execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[liborvo\\.so\\.[0-9]+\\]")
  message(FATAL_ERROR "${LIBRARY} has no SONAME of the form liborvo.so.N")
endif()
message(STATUS "${LIBRARY}: exports exactly the ${expectedCount} names of the version script; SONAME present")
