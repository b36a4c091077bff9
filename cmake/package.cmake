# The Debian package, built by scripts/package with CPack's DEB generator:
# kelvane_VERSION-1_ARCH.deb, with its dependencies read off the binary by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sorts files of decimal numbers in bounded memory; generates test files")
# Lines under 80 characters, for 80-column terminals (Debian's policy).
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvane sorts a text file of decimal numbers, one per line, with an
external merge sort whose memory for values is bounded by a block size,
whatever the size of the input. It also generates files of random numbers
with their sorted gold files, for testing.")
# Debian's policy wants an address; the project's placeholder until it has one.
set(CPACK_PACKAGE_CONTACT "Kelvane developers <kelvane@example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian's policy asks for /usr/share/doc/PACKAGE/copyright, machine-readable,
# which suits any install.
set(kelvane_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${kelvane_docdir})

# And changelog.Debian.gz, in Debian's changelog format, which is the
# package's own: it goes into the package only (the component "debian", left
# out of a plain cmake --install). Its date honours SOURCE_DATE_EPOCH, which
# scripts/package sets to the last commit's time.
string(TIMESTAMP kelvane_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian CONTENT
"${CPACK_PACKAGE_NAME} (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Kelvane ${PROJECT_VERSION}, packaged with CPack.

 -- ${CPACK_PACKAGE_CONTACT}  ${kelvane_changelog_date}
")
find_program(KELVANE_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
                   COMMAND ${KELVANE_GZIP} -9nkf changelog.Debian
                   # gzip gives the copy its source's time; make it newer.
                   COMMAND ${CMAKE_COMMAND} -E touch changelog.Debian.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian
                   WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
                   VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz DESTINATION ${kelvane_docdir}
        COMPONENT debian EXCLUDE_FROM_ALL)
# The whole project as a plain install does it, and the component "debian".
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
