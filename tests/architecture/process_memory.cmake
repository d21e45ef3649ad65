# The process's memory policy belongs to the program, not to the steps it runs: below src/main,
# only src/platform (which implements them) names return_free_memory or keep_freed_memory. A
# step that handed memory back in its middle would make every later step fault its pages in
# again; the command that runs a large step hands it back once, after it.
#   cmake -DSOURCE_DIR=<repo>/src -P process_memory.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<repo>/src")
endif()
set(steps common layout guard manage adopt site install log)

set(faults "")
foreach(module IN LISTS steps)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${module}")
    list(APPEND faults "src/${module}: the module is missing")
    continue()
  endif()
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${module}/*.h" "${SOURCE_DIR}/${module}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" calls REGEX "(return_free_memory|keep_freed_memory)[ \t]*\\(")
    foreach(line IN LISTS calls)
      file(RELATIVE_PATH shown "${SOURCE_DIR}/.." "${source}")
      string(STRIP "${line}" line)
      string(REPLACE ";" "" line "${line}")  # a list item holds no semicolon
      list(APPEND faults "${shown}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "Steps below src/main set the process's memory policy:\n  ${shown}")
endif()
message(STATUS "Only the program sets the process's memory policy (${steps} do not)")
