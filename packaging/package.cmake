# The Debian package (cmake --workflow --preset package): the three programs,
# their manual pages, the guide and the README, and examples of running zental
# on a schedule. The documents and examples are installed by every install,
# so /usr/local gets them too.
set(zental_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})

install(FILES README.md docs/guide.md packaging/copyright packaging/changelog
  DESTINATION ${zental_doc_dir})

# The examples name the installed zental by its full path.
set(zental_examples ${CMAKE_CURRENT_BINARY_DIR}/examples)
configure_file(packaging/examples/zental@.service.in ${zental_examples}/zental@.service @ONLY)
configure_file(packaging/examples/zental.crontab.in ${zental_examples}/zental.crontab @ONLY)
configure_file(packaging/examples/zental@.timer ${zental_examples}/zental@.timer COPYONLY)
configure_file(packaging/examples/zental@.path ${zental_examples}/zental@.path COPYONLY)
install(FILES
  ${zental_examples}/zental@.service
  ${zental_examples}/zental@.timer
  ${zental_examples}/zental@.path
  ${zental_examples}/zental.crontab
  DESTINATION ${zental_doc_dir}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
# The same as in packaging/changelog.
set(CPACK_PACKAGE_CONTACT "zental maintainers <zental@example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package preset links zental against the system's libraries
# (ZENTAL_STATIC off), so that Debian's updates of the C library reach it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[bulletin of a PCBoard board's most active users
zental reads a PCBoard board's USERS file and PCBOARD.DAT, beside a live
board and without writing or locking them, and writes a bulletin for the
board's callers: top uploaders, downloaders, zero-byte uploaders and callers,
in code page 437 box frames with PCBoard @X colours.
.
zental-mkboard writes a sample board to try it on; zental-view shows a
bulletin on the terminal as callers see it, or as a web page. Examples of
running zental from cron, a systemd timer or a systemd path unit are in
/usr/share/doc/zental/examples.]=])
# Checks the changelog's version and compresses what Debian wants compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/staged.cmake)
include(CPack)
