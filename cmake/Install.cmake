# Installation: the filter module, the kernel library, the public headers, the jbig tool, a CMake
# package with imported targets and a pkg-config file.
include(CMakePackageConfigHelpers)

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
endif()
install(FILES kernel/Kernel.h kernel/KernelHost.h Common/Jbg/JbgFilter.h Common/JBGTOOLS/JbgStatus.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jbgfilter COMPONENT development)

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
