# What `cmake --install` puts where, and the Debian package built from the same tree (CPack).
# The package's documentation directory is named after the package, as Debian's is.
set(CMAKE_INSTALL_DOCDIR share/doc/kesmarin-tui CACHE PATH "Documentation directory")
include(GNUInstallDirs)

install(TARGETS kesmarin-tui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, with the version filled in, compressed as Debian installs manual pages.
configure_file(${CMAKE_SOURCE_DIR}/doc/kesmarin-tui.1.in ${CMAKE_BINARY_DIR}/doc/kesmarin-tui.1 @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/kesmarin-tui.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/doc/kesmarin-tui.1 > ${CMAKE_BINARY_DIR}/doc/kesmarin-tui.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/kesmarin-tui.1
  VERBATIM)
# The changelog Debian wants beside the documentation (a native package's changelog.gz): one
# entry for this version, dated as the source revision it was built from (so two builds of one
# revision are the same package).
execute_process(
  COMMAND git log -1 --format=%aD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE KESMARIN_REVISION_DATE
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(KESMARIN_REVISION_DATE STREQUAL "")
  set(KESMARIN_REVISION_DATE "Thu, 01 Jan 2026 00:00:00 +0000")
endif()
configure_file(${CMAKE_SOURCE_DIR}/doc/debian/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(kesmarin_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/kesmarin-tui.1.gz
                                            ${CMAKE_BINARY_DIR}/doc/changelog.gz)

install(FILES ${CMAKE_BINARY_DIR}/doc/kesmarin-tui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES config.example.toml README.md doc/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES doc/kesmarin-tui.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kesmarin-tui)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kesmarin-tui)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "kesmarin-tui maintainers <maintainers@users.noreply.c-seed-eba660ca.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven terminal trading client")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[Vesperlin Trader TUI is a full-screen terminal client for one trader. It logs
into a DXtrade web trading platform or into Interactive Brokers through TWS or
IB Gateway, shows the account live, places and cancels orders from hotkeys
and an order dialog, refuses live accounts unless allowed, and journals every
order update into SQLite. Its report subcommand prints the journal's fills and
realised P&L for a day or a range of days.]])
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
# As Debian's own packages are stripped: without the sections nothing at run time reads.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/strip_package.cmake)
# The libraries it links are found by dpkg-shlibdeps; libcurl is loaded only at connect (dlopen),
# and the time zone database is read at run time: both are declared by hand, libcurl at the
# version this was built and tested with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${CURL_VERSION_STRING}), tzdata")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
