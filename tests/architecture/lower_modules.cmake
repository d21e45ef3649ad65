# Dependencies point down: a module uses (includes a header of, or links the library of) only
# modules of a lower level than its own, and itself. Every folder under src/ is a module of one
# of these levels; src/main's libraries (skyloft::config, skyloft::commands, ...) are all main.
#   cmake -DSOURCE_DIR=<repo>/src -P lower_modules.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake")
set(levels
  "common"
  "log platform"
  "site layout"
  "guard manage adopt install"
  "main")

set(faults "")
set(modules "")
foreach(level IN LISTS levels)
  separate_arguments(level)
  list(APPEND modules ${level})
endforeach()
missing_modules(faults ${modules})
file(GLOB folders LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${SOURCE_DIR}/${folder}" AND NOT folder IN_LIST modules)
    list(APPEND faults "src/${folder}: a module of no level (add it to the levels here)")
  endif()
endforeach()

# Appends "<path>: <line>" to <faults> for each line of the module's CMakeLists.txt files that
# names a skyloft:: library other than those of `allowed`.
function(foreign_libraries faults_list module allowed)
  set(found "${${faults_list}}")
  file(GLOB_RECURSE files "${SOURCE_DIR}/${module}/CMakeLists.txt" "${SOURCE_DIR}/${module}/*.cmake")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "skyloft::")
    file(RELATIVE_PATH shown "${SOURCE_DIR}/.." "${file}")
    foreach(line IN LISTS lines)
      string(REGEX MATCHALL "skyloft::[A-Za-z0-9_]+" names "${line}")
      foreach(name IN LISTS names)
        string(REPLACE "skyloft::" "" name "${name}")
        if(NOT name IN_LIST allowed)
          string(STRIP "${line}" line)
          list(APPEND found "${shown}: ${line}")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${faults_list} "${found}" PARENT_SCOPE)
endfunction()

# Each module below main against the modules it may not use: the others of its own level and
# all of the levels above.
set(below "")
list(LENGTH levels level_count)
math(EXPR last "${level_count} - 2")
foreach(index RANGE 0 ${last})
  list(GET levels ${index} level)
  separate_arguments(level)
  list(SUBLIST levels ${index} -1 from_here)
  string(REPLACE ";" " " from_here "${from_here}")
  separate_arguments(from_here)
  foreach(module IN LISTS level)
    set(forbidden ${from_here})
    list(REMOVE_ITEM forbidden ${module})
    list(JOIN forbidden "|" pattern)
    matching_lines(faults REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${pattern})/" FILES "*.h" "*.hpp" "*.cpp" "*.c" "*.inc" MODULES ${module})
    foreign_libraries(faults ${module} "${below};${module}")
  endforeach()
  list(APPEND below ${level})
endforeach()

list(JOIN levels " < " order)
report_faults(faults "Modules use modules of their own level or above"
  "Every module uses only lower modules: ${order}")
