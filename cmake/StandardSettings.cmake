# Warnings and sanitizers as interface targets: linked by our own code only,
# never pushed onto third-party headers or libraries.
add_library(acmewright_warnings INTERFACE)
target_compile_options(acmewright_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # Designated initializers may leave members with defaults out.
  -Wno-missing-field-initializers)
if(ACMEWRIGHT_WERROR)
  target_compile_options(acmewright_warnings INTERFACE -Werror)
endif()

add_library(acmewright_sanitizers INTERFACE)
if(ACMEWRIGHT_SANITIZE)
  target_compile_options(acmewright_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(acmewright_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)

add_library(acmewright_settings INTERFACE)
target_compile_definitions(acmewright_settings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
target_link_libraries(acmewright_settings INTERFACE acmewright_warnings acmewright_sanitizers acmewright_hardening)
