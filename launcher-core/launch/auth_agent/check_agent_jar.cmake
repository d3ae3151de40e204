# The authentication agent embedded in the launcher is the authlib-injector 1.2.8 release jar.
# A wrong file given at configure time stops the build here instead of at a player's first
# start. Included by this folder's CMakeLists.txt; `cmake -DJAR=<file> -P` checks one file.
set(HALV_AUTH_AGENT_JAR_SIZE 349681)

function(halv_check_auth_agent_jar jar)
  if(NOT EXISTS "${jar}" OR IS_DIRECTORY "${jar}")
    message(FATAL_ERROR "HALV_AUTH_AGENT_JAR names a missing file: ${jar}")
  endif()
  file(SIZE "${jar}" size)
  if(NOT size EQUAL HALV_AUTH_AGENT_JAR_SIZE)
    message(FATAL_ERROR "HALV_AUTH_AGENT_JAR is ${size} bytes, but the authlib-injector 1.2.8 release jar "
                        "is ${HALV_AUTH_AGENT_JAR_SIZE} bytes: ${jar} is not that jar")
  endif()
endfunction()

# The configure step's line about the agent when none is given: a test-hook build still starts
# the game, with the stand-in its environment names.
function(halv_no_auth_agent_summary out test_hooks)
  if(test_hooks)
    string(CONCAT text "Authentication agent: none built in (HALV_AUTH_AGENT_JAR); this test-hook build runs "
                       "the stand-in that HALVENROD_TEST_AUTH_AGENT names (the local community gives one), and "
                       "without it no start can prepare the game")
  else()
    set(text "Authentication agent: none given (HALV_AUTH_AGENT_JAR); no start can prepare the game (see README)")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  halv_check_auth_agent_jar("${JAR}")
endif()
