# The Debian package: `cpack -G DEB` in a build tree packs what `cmake --install` puts under /usr
# (module, kernel library, tool, headers, CMake and pkg-config files, man page and completion when
# the tree has them, licence, changelog), with its binaries stripped. The libraries it needs are
# worked out by dpkg-shlibdeps where it is installed, else listed; the kernel library comes with
# a shlibs entry, so that a host packaged against it depends on this package, and an ldconfig
# trigger in place of maintainer scripts, so that removing the package leaves nothing behind.
set(JBG_PACKAGE_MAINTAINER "jbgfilter maintainers <jbgfilter@example.org>"
    CACHE STRING "The Debian package's Maintainer: NAME <ADDRESS>")

set(CPACK_PACKAGE_NAME jbgfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the jbgfilter authors")
set(CPACK_PACKAGE_CONTACT "${JBG_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JBIG bi-level image codec: the jbig converter, a filter module and its kernel")
# Lines of at most 80 columns, as package managers show them.
set(CPACK_PACKAGE_DESCRIPTION "Lossless compression of bi-level and few-colour images (scanned pages,\n\
line art, dithered pictures) in the JBIG format, with progressive resolution\n\
layers. The package holds the jbig command-line converter (PBM, PGM, PPM, PAM\n\
and PNG to and from JBIG), the filter module that the imaging kernel library\n\
loads at run time, and the headers, CMake package and pkg-config file for\n\
programs that host the module themselves.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JBG_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/DropLdconfigScripts.cmake)
find_program(JBG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(JBG_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The kernel library is in the package itself: its users need no other package for it.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libpng16-16, libstdc++6, libgcc-s1")
endif()
# The Python package, when the tree has it (python/CMakeLists.txt), needs what its extension was
# built for; dpkg-shlibdeps adds its findings to these.
get_property(JBG_DEBIAN_PYTHON_DEPENDS GLOBAL PROPERTY JBG_DEBIAN_PYTHON_DEPENDS)
if(JBG_DEBIAN_PYTHON_DEPENDS)
    if(CPACK_DEBIAN_PACKAGE_DEPENDS)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${JBG_DEBIAN_PYTHON_DEPENDS}")
    else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "${JBG_DEBIAN_PYTHON_DEPENDS}")
    endif()
endif()

# A native package's changelog, compressed as the man page is.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
jbg_install_gzipped(${PROJECT_BINARY_DIR}/packaging/changelog changelog.gz ${CMAKE_INSTALL_DOCDIR})

include(CPack)
