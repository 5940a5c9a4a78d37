# Helpers shared by every folder. Each folder owns its CMakeLists.txt; the
# parents only list folders, so adding a source file never touches a parent.

# corvane_library(NAME [EXCLUDE file ...] [DEPS ...]): a static library from
# every .cpp of the calling folder but the excluded ones, with Sources/ on the
# include path. DEPS that are not targets yet (folders still to come) are skipped.
function(corvane_library NAME)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  set(deps)
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep} OR NOT dep MATCHES "^(AppleEvents|OsaFilter|Deskhand|Platform[A-Za-z]+|HostKit)$")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  if(NOT sources)
    # A folder whose first source is still to come builds an empty library.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${NAME} STATIC ${sources})
  target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
  target_link_libraries(${NAME} PUBLIC ${deps})
  set_property(GLOBAL APPEND PROPERTY CORVANE_LIBRARIES ${NAME})
endfunction()

# corvane_tests(NAME [LOCK RESOURCE] [DEPS ...]): one GoogleTest program from every .cpp of
# the calling folder; each test case becomes a CTest test. Programs naming the same LOCK never
# run their tests at the same time (for tests that share the X display's input).
function(corvane_tests NAME)
  cmake_parse_arguments(ARG "" "LOCK" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(deps)
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep} OR NOT dep MATCHES "^(AppleEvents|OsaFilter|Deskhand|Platform[A-Za-z]+|HostKit)$")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  add_executable(${NAME} ${sources})
  target_include_directories(${NAME} PRIVATE ${PROJECT_SOURCE_DIR}/Sources ${PROJECT_SOURCE_DIR}/Tests)
  target_link_libraries(${NAME} PRIVATE ${deps} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${NAME} PRIVATE
    CORVANE_TESTDATA="${PROJECT_SOURCE_DIR}/Tests/Data"
    CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_LOCK)
    gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK ${ARG_LOCK})
  else()
    gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# corvane_add_subdirectories(A B ...): add each listed folder that exists yet.
macro(corvane_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
