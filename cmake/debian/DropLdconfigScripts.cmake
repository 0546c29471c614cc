# Run by cpack after it built the Debian package (CPACK_POST_BUILD_SCRIPTS). cpack gives a
# package with libraries under /usr/lib a postinst and a postrm that only call ldconfig; the
# package's ldconfig trigger does that already, and a postrm keeps a removed package in the
# config-files state until it is purged. The package is rebuilt without those two scripts;
# any other maintainer script is left alone.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${package}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot unpack ${package}")
    endif()
    set(changed FALSE)
    foreach(script postinst postrm)
        if(EXISTS ${tree}/DEBIAN/${script})
            file(READ ${tree}/DEBIAN/${script} text)
            # What is left once the shell line, set -e and the ldconfig call are taken out.
            string(REGEX REPLACE "#![^\n]*\n|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\n]"
                   "" rest "${text}")
            if(rest STREQUAL "")
                file(REMOVE ${tree}/DEBIAN/${script})
                set(changed TRUE)
            endif()
        endif()
    endforeach()
    if(changed)
        execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build ${tree} ${package}
            RESULT_VARIABLE failed OUTPUT_QUIET)
        if(failed)
            message(FATAL_ERROR "cannot rebuild ${package}")
        endif()
    endif()
    file(REMOVE_RECURSE ${tree})
endforeach()
