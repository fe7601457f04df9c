# Installation and the Debian package.
#
# `cmake --install` puts under the prefix: the binary (sbin/acmewright), the
# manual page acmewright(8), the bash, zsh and fish completions where each
# shell looks for them, and the README with an example configuration under
# share/doc/acmewright/. The manual page and the completions are generated
# from the command tree at build time, so they never drift from `--help`.
#
# `cpack -G DEB` (in a build configured with -DCMAKE_INSTALL_PREFIX=/usr, see
# scripts/package.sh) adds what a Debian package needs on top: the copyright
# file, the changelog and /etc/acmewright (0700). It installs no unit files:
# those are per job and come from `acmewright systemd generate`.

# Directories made by the install rules (and by cpack's staging) are 0755
# whatever the umask of the shell that runs them; files get their modes from
# the rules themselves.
set(ACMEWRIGHT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ACMEWRIGHT_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${ACMEWRIGHT_DIRECTORY_PERMISSIONS})

set(doc_out ${PROJECT_BINARY_DIR}/doc)
string(TIMESTAMP ACMEWRIGHT_DOC_DATE "%Y-%m-%d" UTC)
add_executable(acmewright_docgen ${PROJECT_SOURCE_DIR}/src/docgen.cpp)
target_link_libraries(acmewright_docgen PRIVATE acmewright_core)

set(doc_files ${doc_out}/acmewright.8 ${doc_out}/acmewright.8.gz ${doc_out}/acmewright.bash
              ${doc_out}/_acmewright ${doc_out}/acmewright.fish)
add_custom_command(
  OUTPUT ${doc_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_out}
  COMMAND acmewright_docgen man ${doc_out}/acmewright.8 ${PROJECT_VERSION} ${ACMEWRIGHT_DOC_DATE}
          ${CMAKE_INSTALL_FULL_DOCDIR}
  COMMAND gzip -9 -n -k -f ${doc_out}/acmewright.8
  COMMAND acmewright_docgen completion bash ${doc_out}/acmewright.bash
  COMMAND acmewright_docgen completion zsh ${doc_out}/_acmewright
  COMMAND acmewright_docgen completion fish ${doc_out}/acmewright.fish
  DEPENDS acmewright_docgen
  COMMENT "Generating the manual page and the shell completions from the command tree"
  VERBATIM)
add_custom_target(acmewright_docs ALL DEPENDS ${doc_files})

# zsh on Debian reads vendor-completions for packages and site-functions under /usr/local.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zsh_completion_dir ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
else()
  set(zsh_completion_dir ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

install(TARGETS acmewright RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${doc_out}/acmewright.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${doc_out}/acmewright.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME acmewright)
install(FILES ${doc_out}/_acmewright DESTINATION ${zsh_completion_dir})
install(FILES ${doc_out}/acmewright.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/config.example.json
              ${PROJECT_SOURCE_DIR}/packaging/acmewright.rules.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(ACMEWRIGHT_MAINTAINER "acmewright maintainers <maintainers@acmewright.example.org>"
    CACHE STRING "the Maintainer of the Debian package")
string(TIMESTAMP ACMEWRIGHT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/DebExtras.cmake.in ${PROJECT_BINARY_DIR}/deb/extras.cmake @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME acmewright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ACMEWRIGHT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps TLS certificates renewed by driving lego")
set(CPACK_PACKAGE_DESCRIPTION
    "acmewright keeps a Linux server's TLS certificates obtained and renewed\nfrom Let's Encrypt by running the ACME client lego for each certificate\njob. It keeps jobs, run history and encrypted provider secrets in a\nSQLite database and writes one systemd service and timer per job.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ACMEWRIGHT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the shared libraries the binary is linked with (libc,
# libssl3 for libcrypto and libssl, libsqlite3-0), so that their security
# updates are the package's. libcurl is loaded at run time by the commands
# that deliver events (so the others start without it): dpkg-shlibdeps cannot
# see it, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lego)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/deb/extras.cmake)
include(CPack)
