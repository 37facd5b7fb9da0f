# -DLEXIREN_WITHOUT_ACCESS_CODE=ON says that a build has none on purpose (the
# test build, whose tests give each installation they make a code of its own).
#
# -DLEXIREN_ACCESS_CODE=NNNNNN writes the installation's access code into the
# build tree (mode 0600). The value is not kept in the CMake cache, so it is
# written once and lives only in that file.
set(LEXIREN_ACCESS_CODE_FILE "${CMAKE_BINARY_DIR}/etc/lexiren/access-code")
if(DEFINED LEXIREN_ACCESS_CODE)
  if(NOT LEXIREN_ACCESS_CODE MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9]$")
    unset(LEXIREN_ACCESS_CODE CACHE)
    message(FATAL_ERROR "LEXIREN_ACCESS_CODE must be exactly six decimal digits")
  endif()
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/etc/lexiren")
  file(WRITE "${LEXIREN_ACCESS_CODE_FILE}" "${LEXIREN_ACCESS_CODE}\n")
  file(CHMOD "${LEXIREN_ACCESS_CODE_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE)
  unset(LEXIREN_ACCESS_CODE CACHE)
  unset(LEXIREN_ACCESS_CODE)
  message(STATUS "Access code written to ${LEXIREN_ACCESS_CODE_FILE}")
endif()
if(EXISTS "${LEXIREN_ACCESS_CODE_FILE}")
  install(FILES "${LEXIREN_ACCESS_CODE_FILE}" DESTINATION etc/lexiren
          PERMISSIONS OWNER_READ OWNER_WRITE)
elseif(NOT LEXIREN_WITHOUT_ACCESS_CODE)
  message(WARNING "This build has no access code, so every run that does work will be refused. "
                  "Configure again with -DLEXIREN_ACCESS_CODE=NNNNNN (six digits), or write them into "
                  "${LEXIREN_ACCESS_CODE_FILE} (mode 0600).")
endif()

# Each user's wrong access codes are kept here across runs (the tool makes a
# file per user in it); only the installation may write it.
set(LEXIREN_WRONG_CODES_DIR "${CMAKE_BINARY_DIR}/var/lib/lexiren/wrong-codes")
file(MAKE_DIRECTORY "${LEXIREN_WRONG_CODES_DIR}")
file(CHMOD "${LEXIREN_WRONG_CODES_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
install(DIRECTORY DESTINATION var/lib/lexiren/wrong-codes
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
