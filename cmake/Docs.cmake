# The API reference of the public headers: `cmake --build <build> --target docs` writes it to
# <build>/docs/html when doxygen is installed. Nothing else in the build needs doxygen.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
    set(DOXYGEN_PROJECT_NAME jbgfilter)
    set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
    set(DOXYGEN_PROJECT_BRIEF "The filter module's entry points and the imaging kernel's services")
    set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
    set(DOXYGEN_OPTIMIZE_OUTPUT_FOR_C YES)
    set(DOXYGEN_GENERATE_LATEX NO)
    set(DOXYGEN_FULL_PATH_NAMES NO)
    set(DOXYGEN_TYPEDEF_HIDES_STRUCT YES)
    set(DOXYGEN_ENABLE_PREPROCESSING YES)
    set(DOXYGEN_MACRO_EXPANSION YES)
    set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
    set(DOXYGEN_PREDEFINED "JBG_KERNEL_API=" "JBG_FILTER_API=")
    set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
    set(DOXYGEN_WARN_NO_PARAMDOC NO)
    set(DOXYGEN_WARN_LOGFILE ${PROJECT_BINARY_DIR}/docs/warnings.log)
    set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/examples/README.md)
    doxygen_add_docs(docs ${JBG_PUBLIC_HEADERS} ${PROJECT_SOURCE_DIR}/examples/README.md
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "API reference of the public headers")

    # A public declaration without its comment (or a comment that names a parameter the
    # declaration lacks) is a warning; the test keeps the headers free of them.
    if(JBG_BUILD_TESTS)
        add_test(NAME publicHeadersDocumented
            COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DLOG=${PROJECT_BINARY_DIR}/docs/warnings.log
                -P ${CMAKE_CURRENT_LIST_DIR}/CheckDocs.cmake)
    endif()
endif()
