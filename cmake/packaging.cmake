# The Debian package: cpack -G DEB in a build directory makes
# ribbonmelt_VERSION_ARCH.deb of what `cmake --install` installs, stripped,
# under /usr, with the files a Debian package carries (copyright, changelog,
# compressed man pages) and its library dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ribbonmelt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ribbonmelt developers <ribbonmelt@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-running graphics demo from the days of DOS")
# The long description; CPack puts the summary above it.
set(CPACK_PACKAGE_DESCRIPTION
  "Two moving line segments sweep ribbons of red and blue across a black
screen; Esc melts the picture, which flows and cycles through the palette,
and Esc again ends it. Every frame is bit for bit what the program drew on a
PC with a VGA, shown at 4:3 with sharp pixels in a window or full screen.
It also runs as a screensaver. ribbonmelt-capture runs the demo headless
and records it as PNG pictures, GIF or WebP animations or videos.")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES /build /\\.git)

# Debian's documentation of the package: the licence as its copyright file
# and a changelog, compressed without a time stamp.
set(doc ${PROJECT_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${doc})
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
file(WRITE ${doc}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ribbonmelt\n\nFiles: *\nCopyright: 2026 the ribbonmelt authors\nLicense: MIT\n")
string(REGEX REPLACE "\n\n" "\n.\n" license_body "${license}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license_body "${license_body}")
file(APPEND ${doc}/copyright " ${license_body}")
string(TIMESTAMP release_date "%a, %d %b %Y 00:00:00 +0000" UTC)
file(WRITE ${doc}/changelog.Debian
  "ribbonmelt (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${release_date}\n")
add_custom_command(OUTPUT ${doc}/changelog.Debian.gz
  COMMAND gzip -9nkf ${doc}/changelog.Debian
  DEPENDS ${doc}/changelog.Debian VERBATIM)
add_custom_target(ribbonmelt_package_doc ALL DEPENDS ${doc}/changelog.Debian.gz)
install(FILES ${doc}/copyright ${doc}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ribbonmelt)

include(CPack)
