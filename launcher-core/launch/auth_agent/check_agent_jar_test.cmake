# Runs the configure-time check of the agent jar on files of the right size and of sizes
# around it: only the right size passes, the others fail with a sentence naming both sizes.
set(dir "${WORK}/agent-jar-check")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
foreach(size 349681 349680 349682 0)
  string(REPEAT "x" ${size} bytes)
  file(WRITE "${dir}/${size}.jar" "${bytes}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DJAR=${dir}/${size}.jar -P "${CHECK}"
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps its messages
  if(size EQUAL 349681)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the release size was refused: ${err}")
    endif()
  elseif(result EQUAL 0 OR NOT err MATCHES "is ${size} bytes, but the authlib-injector 1.2.8 release jar is 349681 bytes")
    message(FATAL_ERROR "a jar of ${size} bytes was not refused as expected: ${err}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -DJAR=${dir}/missing.jar -P "${CHECK}"
                RESULT_VARIABLE result ERROR_VARIABLE err)
if(result EQUAL 0 OR NOT err MATCHES "names a missing file")
  message(FATAL_ERROR "a missing jar was not refused: ${err}")
endif()
file(REMOVE_RECURSE "${dir}")

# Without a jar, the configure step says what a start of this build runs.
include("${CHECK}")
foreach(case "ON|none built in .* runs the stand-in that HALVENROD_TEST_AUTH_AGENT names .* without it no start can"
             "OFF|none given .* no start can prepare the game")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 test_hooks)
  list(GET case 1 expected)
  halv_no_auth_agent_summary(summary ${test_hooks})
  if(NOT summary MATCHES "^Authentication agent: ${expected}")
    message(FATAL_ERROR "with test hooks ${test_hooks}, the configure step says: ${summary}")
  endif()
endforeach()
