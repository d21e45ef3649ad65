# The site the program talks to, chosen when the program is built.
#
# SKYLOFT_SITE_ADDRESS is the site's origin, "https://" and a host name alone. Every address the
# program derives from the site comes from it: the API base (the origin and "/api/v1"), the
# browser sign-in, the address prefixes that site answers may point into, the update manifest
# (the origin and "/manager/latest.json"), the image origin "https://images.HOST" (the only
# image source the window's content policy allows besides its own) and the host store downloads
# come from, "downloads.HOST".
#
# skyloft_site_address(OUTPUT_DIR) checks the setting, stops configuring with a clear message
# when it is not such an origin, and writes OUTPUT_DIR/common/site_address.h with the values.

# The address a build has until it is given the site's: it reaches no real site. Kept in the
# cache, where scripts/run reads it to tell a user whose program would sign in nowhere.
set(SKYLOFT_SITE_PLACEHOLDER "https://skyloft.example" CACHE INTERNAL "The placeholder site address, which reaches no real site")
set(SKYLOFT_SITE_ADDRESS_HELP
  "The site's origin, https://HOST (no port, path, query, fragment or trailing slash); the default is a placeholder")
set(SKYLOFT_SITE_ADDRESS "${SKYLOFT_SITE_PLACEHOLDER}" CACHE STRING "${SKYLOFT_SITE_ADDRESS_HELP}")

# Sets ${out_host} to the host of `address` and ${out_reason} to "", or ${out_reason} to why it
# is not a site origin.
function(skyloft_site_host address out_host out_reason)
  set(shape "an https address of a host name alone, like https://skyloft.example (no user, port, path, query, fragment or trailing slash)")
  set(host "")
  # What follows the scheme; a regular expression, as a substring past the end of a value
  # shorter than "https://" stops CMake without the reason.
  string(REGEX REPLACE "^https://" "" rest "${address}")
  # Labels of letters, digits and hyphens, none empty and none starting or ending with a hyphen.
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  if(NOT address MATCHES "^https://")
    set(reason "is not an https address")
  elseif(rest STREQUAL "")
    set(reason "has no host")
  elseif(rest MATCHES "[/?#]")
    set(reason "has more than a host after https:// (a path, query, fragment or trailing slash)")
  elseif(NOT rest MATCHES "^${label}(\\.${label})*$")
    set(reason "has \"${rest}\" where a host name belongs (lower-case letters, digits, hyphens and dots)")
  else()
    set(host "${rest}")
  endif()
  if(host STREQUAL "")
    set(${out_reason} "SKYLOFT_SITE_ADDRESS \"${address}\" ${reason}: it must be ${shape}" PARENT_SCOPE)
  else()
    set(${out_reason} "" PARENT_SCOPE)
  endif()
  set(${out_host} "${host}" PARENT_SCOPE)
endfunction()

function(skyloft_site_address output_dir)
  skyloft_site_host("${SKYLOFT_SITE_ADDRESS}" host reason)
  if(reason)
    # CMake writes the cache even when configuring stops: a refused address kept there would
    # refuse every later configure of this folder, even one that does not name an address.
    # The folder goes back to the last address it accepted (the placeholder at first).
    if(DEFINED CACHE{SKYLOFT_SITE_ADDRESS_ACCEPTED})
      set(kept "${SKYLOFT_SITE_ADDRESS_ACCEPTED}")
    else()
      set(kept "${SKYLOFT_SITE_PLACEHOLDER}")
    endif()
    set(SKYLOFT_SITE_ADDRESS "${kept}" CACHE STRING "${SKYLOFT_SITE_ADDRESS_HELP}" FORCE)
    message(FATAL_ERROR "${reason}. This build folder keeps its earlier site address, ${kept}.")
  endif()
  set(SKYLOFT_SITE_ADDRESS_ACCEPTED "${SKYLOFT_SITE_ADDRESS}" CACHE INTERNAL "The last site address this build folder accepted")
  set(SKYLOFT_SITE_HOST "${host}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/site_address.h.in ${output_dir}/common/site_address.h @ONLY)
endfunction()
