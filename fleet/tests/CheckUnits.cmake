# The metrics units as systemd reads them: systemd-analyze verify must have
# nothing to say. The program is swapped for one that exists here, since
# verify checks that ExecStart= can run.
#   cmake -DSYSTEMD_ANALYZE=... -DUNITS=DIR -DWORK=DIR -P CheckUnits.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(unit orvo-metrics.service orvo-metrics.timer)
  file(READ ${UNITS}/${unit} text)
  string(REPLACE "ExecStart=/usr/bin/orvo " "ExecStart=/bin/true " text "${text}")
  file(WRITE ${WORK}/${unit} "${text}")
endforeach()
execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no ${WORK}/orvo-metrics.service ${WORK}/orvo-metrics.timer
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (status ${status}):\n${out}${err}")
endif()
message(STATUS "orvo-metrics.service and orvo-metrics.timer verified")
