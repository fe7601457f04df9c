# Debian's hardening flags (what `dpkg-buildflags` gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all, plus the stack clash and
# control-flow protection that newer releases add on amd64) as an interface
# target: linked by our own code only.
# acmewright runs as root and parses what lego, receivers and certificates
# hand it, so every build gets them, not only the package's.
add_library(acmewright_hardening INTERFACE)
# (-Wformat itself is left out: the warnings target's -Wformat=2 includes it,
# and a plain -Wformat after it would lower it to level 1.)
target_compile_options(acmewright_hardening INTERFACE
  -fstack-protector-strong -fstack-clash-protection -fcf-protection -Werror=format-security -fPIE)
target_link_options(acmewright_hardening INTERFACE -pie -Wl,-z,relro -Wl,-z,now)
# FORTIFY needs the optimiser (glibc warns and does nothing without it), and
# AddressSanitizer does its own checking of the same calls.
if(NOT ACMEWRIGHT_SANITIZE)
  target_compile_options(acmewright_hardening INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
