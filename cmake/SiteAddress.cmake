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

set(SKYLOFT_SITE_ADDRESS "https://skyloft.example" CACHE STRING
  "The site's origin, https://HOST (no port, path, query, fragment or trailing slash); the default is a placeholder")

# Sets ${out_host} to the host of `address`, or stops with the reason it is not a site origin.
function(skyloft_site_host address out_host)
  set(shape "an https address of a host name alone, like https://skyloft.example (no user, port, path, query, fragment or trailing slash)")
  if(NOT address MATCHES "^https://")
    message(FATAL_ERROR "SKYLOFT_SITE_ADDRESS \"${address}\" is not an https address: it must be ${shape}")
  endif()
  string(SUBSTRING "${address}" 8 -1 host)
  if(host STREQUAL "")
    message(FATAL_ERROR "SKYLOFT_SITE_ADDRESS \"${address}\" has no host: it must be ${shape}")
  endif()
  if(host MATCHES "[/?#]")
    message(FATAL_ERROR "SKYLOFT_SITE_ADDRESS \"${address}\" has more than a host after https:// (a path, query, fragment or trailing slash): it must be ${shape}")
  endif()
  # Labels of letters, digits and hyphens, none empty and none starting or ending with a hyphen.
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  if(NOT host MATCHES "^${label}(\\.${label})*$")
    message(FATAL_ERROR "SKYLOFT_SITE_ADDRESS \"${address}\" has \"${host}\" where a host name belongs (lower-case letters, digits, hyphens and dots): it must be ${shape}")
  endif()
  set(${out_host} "${host}" PARENT_SCOPE)
endfunction()

function(skyloft_site_address output_dir)
  skyloft_site_host("${SKYLOFT_SITE_ADDRESS}" host)
  set(SKYLOFT_SITE_HOST "${host}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/site_address.h.in ${output_dir}/common/site_address.h @ONLY)
endfunction()
