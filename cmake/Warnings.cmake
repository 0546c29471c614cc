# Per-target warning flags and language level; nothing is set globally. The code that ships
# (kernel, codec, module, tool) is also held to the conversion warnings, which catch the silent
# narrowing and sign changes that size arithmetic on header values is prone to.
function(jbg_target_defaults target)
    target_compile_features(${target} PRIVATE cxx_std_20)
    set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
        if(JBG_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
    jbg_target_sanitize(${target})
endfunction()

function(jbg_shipped_target_defaults target)
    jbg_target_defaults(${target})
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wold-style-cast)
    endif()
endfunction()
