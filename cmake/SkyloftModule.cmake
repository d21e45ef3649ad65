# skyloft_module(NAME SOURCES ... DEPENDS ...)
# One static library per module folder, with the alias skyloft::NAME. Headers are included
# from src/ as "module/header.h".
function(skyloft_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(skyloft_${name} STATIC ${ARG_SOURCES})
  add_library(skyloft::${name} ALIAS skyloft_${name})
  target_include_directories(skyloft_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(skyloft_${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()

# skyloft_test(NAME SOURCES ... DEPENDS ...)
# One GoogleTest executable per module, its cases discovered by ctest.
function(skyloft_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  set_target_properties(${name}_test PROPERTIES UNITY_BUILD ON)
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPENDS} skyloft::test_support GTest::gtest GTest::gmock skyloft::test_main)
  if(ARG_LABELS)
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
