# common is the program's own vocabulary, the same on every system: it includes no header of the
# operating system (POSIX, Linux), which only src/platform implements behind its interfaces.
#   cmake -DSOURCE_DIR=<repo>/src -P common_system.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake")
set(faults "")
missing_modules(faults common)
matching_lines(faults
  REGEX "^[ \t]*#[ \t]*include[ \t]*<(unistd|sched|fcntl|dirent|pthread|poll|spawn|signal|dlfcn|pwd|grp|termios|sys/|linux/|asm/)"
  FILES "*.h" "*.cpp" MODULES common)
report_faults(faults "common includes headers of the operating system"
  "common includes no header of the operating system; src/platform does")
