# Installation: the filter module, the kernel library, the public headers, the jbig tool with its
# man page and shell completion, a CMake package with imported targets, a pkg-config file and
# the licence; then the Debian package that cpack builds from all of it (Packaging.cmake).
include(CMakePackageConfigHelpers)

# Installs `source` compressed as `name` into `destination`: man pages and changelogs are kept
# gzipped, without a time stamp in the header so that rebuilds give the same bytes. The file is
# compressed by the install step itself, so that `cmake --install` and cpack work on a tree where
# only the tool was built (scripts/run-sample.sh builds no more).
find_program(JBG_GZIP gzip)
function(jbg_install_gzipped source name destination)
    if(NOT JBG_GZIP)
        install(FILES ${source} DESTINATION ${destination} COMPONENT runtime)
        return()
    endif()
    set(compressed ${PROJECT_BINARY_DIR}/packaging/${name})
    install(CODE "
        file(MAKE_DIRECTORY \"${PROJECT_BINARY_DIR}/packaging\")
        execute_process(COMMAND \"${JBG_GZIP}\" -9nc \"${source}\" OUTPUT_FILE \"${compressed}\" RESULT_VARIABLE jbgGzipStatus)
        if(NOT jbgGzipStatus EQUAL 0)
            message(FATAL_ERROR \"gzip could not compress ${source}: \${jbgGzipStatus}\")
        endif()
        " COMPONENT runtime)
    install(FILES ${compressed} DESTINATION ${destination} COMPONENT runtime)
endfunction()

set(JBG_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/jbgfilter)
set(JBG_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/jbgfilter)

# The module finds the kernel library one folder up; the kernel is normally loaded by the
# host already, the path only matters for a host that loads the module on its own.
set_target_properties(jbgfilter PROPERTIES INSTALL_RPATH "$ORIGIN/..")

install(TARGETS jbgkernel EXPORT jbgfilterTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development)
install(TARGETS jbgfilter
    LIBRARY DESTINATION ${JBG_INSTALL_MODULEDIR} COMPONENT runtime)
if(TARGET jbig)
    install(TARGETS jbig RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    # The man page and the bash completion go with the tool once they exist: written files in
    # tools/jbig, or generated ones whose paths the tool's build puts in the global properties
    # JBIG_MAN_PAGE and JBIG_BASH_COMPLETION.
    get_property(JBG_MAN_PAGE GLOBAL PROPERTY JBIG_MAN_PAGE)
    if(NOT JBG_MAN_PAGE AND EXISTS ${PROJECT_SOURCE_DIR}/tools/jbig/jbig.1)
        set(JBG_MAN_PAGE ${PROJECT_SOURCE_DIR}/tools/jbig/jbig.1)
    endif()
    if(JBG_MAN_PAGE)
        jbg_install_gzipped(${JBG_MAN_PAGE} jbig.1.gz ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    get_property(JBG_BASH_COMPLETION GLOBAL PROPERTY JBIG_BASH_COMPLETION)
    foreach(candidate jbig.bash jbig.bash-completion jbig-completion.bash completion/jbig)
        if(NOT JBG_BASH_COMPLETION AND EXISTS ${PROJECT_SOURCE_DIR}/tools/jbig/${candidate})
            set(JBG_BASH_COMPLETION ${PROJECT_SOURCE_DIR}/tools/jbig/${candidate})
        endif()
    endforeach()
    if(JBG_BASH_COMPLETION)
        install(FILES ${JBG_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME jbig COMPONENT runtime)
    endif()
endif()
# Headers are included as <jbgfilter/JbgFilter.h>; KernelTesting.h is for our own tests only.
install(FILES ${JBG_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jbgfilter COMPONENT development)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright COMPONENT runtime)

install(EXPORT jbgfilterTargets NAMESPACE jbgfilter:: DESTINATION ${JBG_INSTALL_CMAKEDIR}
    COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/jbgfilterConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/jbgfilterConfig.cmake
    INSTALL_DESTINATION ${JBG_INSTALL_CMAKEDIR}
    PATH_VARS JBG_INSTALL_MODULEDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/jbgfilterConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/jbgfilterConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/jbgfilterConfigVersion.cmake
    DESTINATION ${JBG_INSTALL_CMAKEDIR} COMPONENT development)

# Relative to the .pc file itself, so that a tree installed with --prefix anywhere still resolves.
file(RELATIVE_PATH JBG_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" JBG_PC_TO_PREFIX "${JBG_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/jbgfilter.pc.in ${CMAKE_CURRENT_BINARY_DIR}/jbgfilter.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/jbgfilter.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)
