include(GoogleTest)

# halv_module(NAME [DEPS libs...] [TEST_DEPS libs...] [TEST_LABELS labels...] [TEST_WRAPPER cmd...])
# A module is a directory with include/ (public headers), src/ (sources, any depth) and tests/
# (GoogleTest files, one executable per module). Sources are globbed so that adding a file
# needs no CMake edit.
function(halv_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;TEST_LABELS;TEST_WRAPPER" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(BUILD_TESTING AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${name}_tests ${tsrcs})
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} platform_testing GTest::gtest_main GTest::gmock)
      target_compile_definitions(${name}_tests PRIVATE
        HALV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        HALV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      set(labels ${M_TEST_LABELS})
      if(NOT labels)
        set(labels unit)
      endif()
      if(M_TEST_WRAPPER)
        # Tests that need a private service (D-Bus session, X server) run the whole
        # executable once under its wrapper.
        add_test(NAME ${name}_tests COMMAND ${M_TEST_WRAPPER} $<TARGET_FILE:${name}_tests>)
        set_tests_properties(${name}_tests PROPERTIES LABELS "${labels}" TIMEOUT 600)
      else()
        gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
          PROPERTIES LABELS "${labels}" TIMEOUT 300)
      endif()
    endif()
  endif()
endfunction()

# Adds every listed module directory that exists (later layers appear as they are built).
# A trailing "/*" adds every subdirectory of that layer that has a CMakeLists.txt.
function(halv_add_modules)
  foreach(pattern ${ARGN})
    if(pattern MATCHES "/\\*$")
      string(REGEX REPLACE "/\\*$" "" layer "${pattern}")
      file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${layer}/*)
      list(SORT children)
      foreach(child ${children})
        if(EXISTS ${child}/CMakeLists.txt)
          add_subdirectory(${child})
        endif()
      endforeach()
    elseif(EXISTS ${CMAKE_SOURCE_DIR}/${pattern}/CMakeLists.txt)
      add_subdirectory(${pattern})
    endif()
  endforeach()
endfunction()
