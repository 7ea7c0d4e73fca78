# One interface target carries the flags every target of ours is built with.
add_library(quillon_options INTERFACE)
target_compile_features(quillon_options INTERFACE cxx_std_20)
target_compile_definitions(quillon_options INTERFACE QT_NO_KEYWORDS)
if(MSVC)
    # Standard conformance and UTF-8 sources, as GCC and Clang take them by default.
    target_compile_options(quillon_options INTERFACE /W4 /permissive- /utf-8)
    if(QUILLON_WERROR)
        target_compile_options(quillon_options INTERFACE /WX)
    endif()
else()
    target_compile_options(quillon_options INTERFACE -Wall -Wextra -Wpedantic)
    if(QUILLON_WERROR)
        target_compile_options(quillon_options INTERFACE -Werror)
    endif()
endif()
if(QUILLON_SANITIZE AND NOT MSVC)
    # Halt on the first report so that a finding can never pass unnoticed.
    target_compile_options(quillon_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(quillon_options INTERFACE -fsanitize=address,undefined)
endif()
