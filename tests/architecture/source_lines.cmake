# What the architecture checks share: they read the modules' files line by line and report the
# lines that break a rule, each as "src/<module>/<file>: <line>".
# Include it from a script run with -DSOURCE_DIR=<repo>/src. Each function takes the name of the
# caller's list of faults, not its value (its own variables' names are unlike any caller's).
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<repo>/src")
endif()

# missing_modules(<faults> <module>...): appends "src/<module>: the module is missing" to the
# list <faults> for each module that has no folder under SOURCE_DIR, so that a renamed module
# cannot pass a check by no longer being read.
function(missing_modules faults_list)
  set(found "${${faults_list}}")
  foreach(module IN LISTS ARGN)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${module}")
      list(APPEND found "src/${module}: the module is missing")
    endif()
  endforeach()
  set(${faults_list} "${found}" PARENT_SCOPE)
endfunction()

# matching_lines(<faults> REGEX <regex> FILES <glob>... MODULES <module>...): appends to the
# list <faults> each line matching <regex> of the files below the modules' folders that the
# globs (relative to a module's folder, searched recursively) name, as "<path>: <line>" with the
# path from the checkout's top and the line stripped. A missing module adds nothing here.
function(matching_lines faults_list)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "REGEX" "FILES;MODULES")
  set(found "${${faults_list}}")
  foreach(module IN LISTS arg_MODULES)
    list(TRANSFORM arg_FILES PREPEND "${SOURCE_DIR}/${module}/" OUTPUT_VARIABLE globs)
    file(GLOB_RECURSE files ${globs})
    foreach(file IN LISTS files)
      file(STRINGS "${file}" lines REGEX "${arg_REGEX}")
      file(RELATIVE_PATH shown "${SOURCE_DIR}/.." "${file}")
      foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        string(REPLACE ";" "" line "${line}")  # a list item holds no semicolon
        list(APPEND found "${shown}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  set(${faults_list} "${found}" PARENT_SCOPE)
endfunction()

# report_faults(<faults> <what is wrong> <what holds>): fails the check with the first text and
# the faults a line each, or says the second.
function(report_faults faults_list broken holds)
  if(${faults_list})
    list(JOIN ${faults_list} "\n  " shown)
    message(FATAL_ERROR "${broken}:\n  ${shown}")
  endif()
  message(STATUS "${holds}")
endfunction()
