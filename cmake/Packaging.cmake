# The Debian package: `cpack -G DEB` in a build tree packs what `cmake --install` puts under /usr
# (module, kernel library, tool, headers, CMake and pkg-config files, man page and completion when
# the tree has them, licence). The libraries it needs are worked out by dpkg-shlibdeps where it is
# installed, else listed.
set(CPACK_PACKAGE_NAME jbgfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the jbgfilter authors")
set(CPACK_PACKAGE_CONTACT "the jbgfilter authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JBIG bi-level image codec: the jbig converter, a filter module and its kernel")
set(CPACK_PACKAGE_DESCRIPTION "Lossless compression of bi-level and few-colour images (scanned pages, line art,\n\
dithered pictures) in the JBIG format, with progressive resolution layers. The package holds the\n\
jbig command-line converter (PBM, PGM, PPM and PNG to and from JBIG), the filter module that the\n\
imaging kernel library loads at run time, and the headers, CMake package and pkg-config file for\n\
programs that host the module themselves.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the jbgfilter authors")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(JBG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(JBG_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The kernel library is in the package itself: its users need no other package for it.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libpng16-16, libstdc++6, libgcc-s1")
endif()

include(CPack)
