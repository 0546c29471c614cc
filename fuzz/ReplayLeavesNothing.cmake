# Runs a fuzz target's replay over its seeds with a temporary folder of its own, and fails when
# the replay fails or leaves anything in that folder: a replay runs with every test run.
# Usage: cmake -DREPLAY=program -DSEEDS=folder -DSCRATCH=folder -P ReplayLeavesNothing.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${SCRATCH}" "${REPLAY}" "${SEEDS}" RESULT_VARIABLE result)
file(GLOB left "${SCRATCH}/*")
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${REPLAY} failed: ${result}")
endif()
if(left)
    message(FATAL_ERROR "${REPLAY} left files in its temporary folder: ${left}")
endif()
