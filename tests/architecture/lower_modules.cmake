# Dependencies point down: no module below src/main includes a header from src/main or links
# one of its libraries.
#   cmake -DSOURCE_DIR=<repo>/src -P lower_modules.cmake
include("${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake")
set(lower_modules common platform layout guard manage adopt site install log)

file(GLOB main_entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/main" "${SOURCE_DIR}/main/*")
set(main_targets "")
foreach(entry IN LISTS main_entries)
  if(IS_DIRECTORY "${SOURCE_DIR}/main/${entry}")
    list(APPEND main_targets "${entry}")
  endif()
endforeach()
list(JOIN main_targets "|" main_pattern)

set(faults "")
missing_modules(faults ${lower_modules})
matching_lines(faults REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]main/" FILES "*.h" "*.cpp" MODULES ${lower_modules})
matching_lines(faults REGEX "skyloft::(${main_pattern})([^a-z_]|$)" FILES "CMakeLists.txt" MODULES ${lower_modules})
report_faults(faults "Modules below src/main depend on it"
  "No module below src/main depends on it (${lower_modules})")
