# The Debian package, built by scripts/package with CPack's DEB generator:
# kelvane_VERSION-1_ARCH.deb, with its dependencies read off the binary by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sorts files of decimal numbers in bounded memory; generates test files")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvane sorts a text file of decimal numbers, one per line, with an external merge sort whose
memory for values is bounded by a block size, whatever the size of the input. It also generates
files of random numbers with their sorted gold files, for testing.")
set(CPACK_PACKAGE_CONTACT "Kelvane developers")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
