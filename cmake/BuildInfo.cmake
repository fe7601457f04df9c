cmake_minimum_required(VERSION 3.25)
# Writes the build information source: the version, the source revision and
# the installed binary path. Runs on every build; the file is rewritten only
# when its text changes, so an unchanged revision recompiles nothing.
# Run as: cmake -DSRC=... -DOUT=... -DTEMPLATE=... -DVERSION=... -DBINARY=... -P BuildInfo.cmake
set(REVISION unknown)
find_program(GIT git)
if(GIT AND EXISTS "${SRC}/.git")
  execute_process(COMMAND "${GIT}" -C "${SRC}" describe --always --dirty
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND described MATCHES "^[A-Za-z0-9._+-]+$")
    set(REVISION "${described}")
  endif()
endif()
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
