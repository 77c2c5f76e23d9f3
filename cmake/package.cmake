# Install rules and the Debian package. Everything a user gets lives in one component, so
# that `cmake --install` and the .deb carry exactly the binary, the live screen's program,
# the manual page, the three shell completions and the package's documents, whatever else
# the tree may declare.

include(GNUInstallDirs)

set(QUILLON_COMPONENT quillon)

install(TARGETS quillon
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT ${QUILLON_COMPONENT})
# The live screen links the shared client libraries; `quillon browse` finds it at
# ../libexec/quillon/ from its own binary, so it is no command on PATH.
install(TARGETS quillon-browse
  RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quillon
  COMPONENT ${QUILLON_COMPONENT})

# The Maintainer field and the changelog's signature. Debian's packaging tools read
# DEBFULLNAME and DEBEMAIL; without them the package names its developers.
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(_maintainer "quillon developers <quillon@example.org>")
endif()
set(QUILLON_MAINTAINER "${_maintainer}" CACHE STRING "Maintainer field of the Debian package")

# Debian keeps manual pages and changelogs compressed, with no time stamp in the file.
set(_debian ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${_debian}/changelog @ONLY)
add_custom_command(OUTPUT ${_debian}/quillon.1.gz
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/docs/quillon.1 > ${_debian}/quillon.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/quillon.1 VERBATIM)
add_custom_command(OUTPUT ${_debian}/changelog.gz
  COMMAND gzip -9nc ${_debian}/changelog > ${_debian}/changelog.gz
  DEPENDS ${_debian}/changelog VERBATIM)
add_custom_target(quillon_package_docs ALL DEPENDS ${_debian}/quillon.1.gz ${_debian}/changelog.gz)

install(FILES ${_debian}/quillon.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT ${QUILLON_COMPONENT})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${_debian}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT ${QUILLON_COMPONENT})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME quillon
  COMPONENT ${QUILLON_COMPONENT})
# The directories the shells' own packages read on Debian without any user set-up.
install(FILES ${CMAKE_SOURCE_DIR}/completions/quillon.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME quillon
  COMPONENT ${QUILLON_COMPONENT})
install(FILES ${CMAKE_SOURCE_DIR}/completions/_quillon
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
  COMPONENT ${QUILLON_COMPONENT})
install(FILES ${CMAKE_SOURCE_DIR}/completions/quillon.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
  COMPONENT ${QUILLON_COMPONENT})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quillon developers")
set(CPACK_PACKAGE_CONTACT "${QUILLON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "keeps database connection definitions and opens them in the terminal")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "quillon keeps database connection definitions (host name, database name,
user name, password) as one JSON file per definition under ~/.quillon/hosts.
'quillon add' opens a full-screen form that saves a new definition;
'quillon load' picks one from a small inline menu and opens it on a
full-screen main screen; 'quillon browse' shows a database's tables and
rows on a live full-screen view.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only the user's component, from this build tree: tests, benchmarks and helper
# libraries never reach the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${QUILLON_COMPONENT};/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the programs' needs: nothing for the static quillon; libc6, libpq5
# and libmariadb3 (and what they need) for the live screen.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# open and check hand a definition to the database's own client; the rest works without.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql-client, mariadb-client")

include(CPack)

# Checks the installed tree and the package. A sanitizer or fuzzing build links runtimes
# that a user's binary never carries, so only the plain build is checked.
if(QUILLON_TESTS AND NOT QUILLON_SANITIZE AND NOT QUILLON_FUZZ)
  # In parts, so that ctest runs them side by side.
  foreach(part files bash zsh fish deb)
    add_test(NAME package_${part}_test
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${part})
    set_tests_properties(package_${part}_test PROPERTIES LABELS package TIMEOUT 300)
  endforeach()
endif()
