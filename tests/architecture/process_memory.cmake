# The process's memory policy belongs to the program, not to the steps it runs: below src/main,
# only src/platform (which implements them) names return_free_memory or keep_freed_memory. A
# step that handed memory back in its middle would make every later step fault its pages in
# again; the command that runs a large step hands it back once, after it.
#   cmake -DSOURCE_DIR=<repo>/src -P process_memory.cmake
include("${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake")
set(steps common layout guard manage adopt site install log)

set(faults "")
missing_modules(faults ${steps})
matching_lines(faults REGEX "(return_free_memory|keep_freed_memory)[ \t]*\\(" FILES "*.h" "*.cpp" MODULES ${steps})
report_faults(faults "Steps below src/main set the process's memory policy"
  "Only the program sets the process's memory policy (${steps} do not)")
