# Fails unless the module's dynamic symbol table defines exactly the seven entry points: any
# further export would let a host bind to internals, and a missing one breaks loading.
# Run with -DNM=<nm program> -DMODULE=<module file>.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
        list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT exported)
set(expected fltEnumDimensions fltGetDimension fltInfo fltLoad fltLoadBuffer fltSave fltSaveBuffer)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "exported symbols: ${exported}\nexpected exactly: ${expected}")
endif()
message(STATUS "exports: ${exported}")
