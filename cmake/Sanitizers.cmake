# Sanitizer instrumentation for every target of the project, chosen with JBG_SANITIZE.
function(jbg_target_sanitize target)
    if(JBG_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=${JBG_SANITIZE} -fno-omit-frame-pointer
            -fno-sanitize-recover=all)
        target_link_options(${target} PRIVATE -fsanitize=${JBG_SANITIZE})
    endif()
endfunction()
