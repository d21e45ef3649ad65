# The seams that let tests steer the unpacking (what the confined unpacker tries, the Landlock
# version it runs as on, a message for each entry, the staging folder's counts of the folders it
# made and opened) exist in test builds only: below src/, every line of C++ that names one lies inside an
# `#ifdef SKYLOFT_UNPACK_TEST_SEAMS` block (comments aside), so that a release build has no code
# of them.
#   cmake -DSOURCE_DIR=<repo>/src -P test_seams.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/source_lines.cmake")
set(seam_names "EveryEntry|every-entry|SKYLOFT_UNPACK_(EVERY_ENTRY|TRY|LANDLOCK)|folder_(creations|opens)[ \t]*\\(|\"--try\"|\"--landlock\"")
set(directive "^[ \t]*#[ \t]*(if|ifdef|ifndef|else|elif|endif)")

set(faults "")
missing_modules(faults install platform)
file(GLOB_RECURSE files "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "${directive}|${seam_names}")
  file(RELATIVE_PATH shown "${SOURCE_DIR}/.." "${file}")
  # One entry per open #if: 1 while its branch is the test builds' own, else 0.
  set(blocks "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*ifdef[ \t]+SKYLOFT_UNPACK_TEST_SEAMS")
      list(APPEND blocks 1)
    elseif(line MATCHES "^[ \t]*#[ \t]*if")
      list(APPEND blocks 0)
    elseif(line MATCHES "^[ \t]*#[ \t]*(else|elif)")
      list(POP_BACK blocks)
      list(APPEND blocks 0)
    elseif(line MATCHES "^[ \t]*#[ \t]*endif")
      list(POP_BACK blocks)
    elseif(NOT line MATCHES "^[ \t]*//" AND NOT "1" IN_LIST blocks)
      # A line with a semicolon comes as several items: only the ones that name a seam count.
      if(line MATCHES "${seam_names}")
        string(STRIP "${line}" line)
        list(APPEND faults "${shown}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
report_faults(faults "Test seams outside the test builds' code"
  "The unpacking's test seams are built into test builds only")
