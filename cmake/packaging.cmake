# Installation and the Debian package.
#
#   cmake --install build/release [--prefix /usr]       installs the program and man page
#   cd build/release && cpack                           builds sitesearch_VERSION_ARCH.deb
#
# The program goes where the web server runs CGI programs, which on Debian is
# /usr/lib/cgi-bin whatever the install prefix is; the man page goes under the prefix,
# and so does the shipped page template (share/sitesearch/modern.mustache), a copy of
# the one compiled into the program for webmasters to start their own from. It stays
# out of the CGI folder, where the web server would take every file for a program.

include(GNUInstallDirs)

set(SITESEARCH_CGI_DIR "/usr/lib/cgi-bin" CACHE PATH
    "Folder the sitesearch CGI program is installed into (absolute, or relative to the prefix)")
set(SITESEARCH_PACKAGE_MAINTAINER "sitesearch maintainers <maintainers@sitesearch.example>"
    CACHE STRING "Maintainer field of the Debian package")

install(TARGETS sitesearch
        RUNTIME DESTINATION "${SITESEARCH_CGI_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian wants man pages compressed (gzip -n: no name or time stamp, so builds repeat).
set(SITESEARCH_MAN_PAGE "${CMAKE_CURRENT_SOURCE_DIR}/docs/sitesearch.8")
find_program(SITESEARCH_GZIP gzip)
if(SITESEARCH_GZIP)
  set(compressed "${CMAKE_CURRENT_BINARY_DIR}/sitesearch.8.gz")
  add_custom_command(OUTPUT "${compressed}"
    COMMAND "${SITESEARCH_GZIP}" -9 -n -c "${SITESEARCH_MAN_PAGE}" > "${compressed}"
    DEPENDS "${SITESEARCH_MAN_PAGE}"
    COMMENT "Compressing the man page")
  add_custom_target(sitesearch_man_page ALL DEPENDS "${compressed}")
  install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")
else()
  install(FILES "${SITESEARCH_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")
endif()
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/README.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/page/modern.mustache"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/sitesearch")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "sitesearch")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "sitesearch")
set(CPACK_PACKAGE_CONTACT "${SITESEARCH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "site search for web servers, run as a CGI program")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "sitesearch")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SITESEARCH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The long description; CPack puts the summary line above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "For each request sitesearch walks the HTML documents (.htm, .html, .asp)
below the web server's document root, looks for the search words without
regard to letter case, and answers with one page listing the matching
documents with their titles and descriptions. There is no index: every search
sees the site as it is on disk.

The program is installed as /usr/lib/cgi-bin/sitesearch and works with any
web server that runs CGI programs (Apache, lighttpd, nginx with fcgiwrap).
See sitesearch(8).")
# The program needs at most the C and C++ runtime libraries (none when it is linked
# statically); dpkg-shlibdeps names the exact versions when it is there.
find_program(SITESEARCH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SITESEARCH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT SITESEARCH_STATIC)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
endif()

include(CPack)
