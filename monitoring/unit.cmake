# Writes tessaly-scan@.service with ExecStart naming the program's absolute path.
#   cmake -DTESSALY_SCAN=/usr/bin/tessaly-scan -DUNIT_IN=... -DUNIT_OUT=... -P unit.cmake
# Used at install time (the prefix is known for sure only then) and by the unit's test.
foreach(var TESSALY_SCAN UNIT_IN UNIT_OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "unit.cmake: ${var} is not set")
    endif()
endforeach()
configure_file("${UNIT_IN}" "${UNIT_OUT}" @ONLY)
