# The Debian package (cmake --workflow --preset package): the three programs,
# their manual pages, the guide and the README, and examples of running zental
# on a schedule. The documents and examples are installed by every install,
# so /usr/local gets them too.
set(zental_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})

# Who answers for the package: its Maintainer field and the changelog's
# signature.
set(ZENTAL_MAINTAINER "zental maintainers <zental@example.org>" CACHE STRING
  "Maintainer of the Debian package, as Name <address>")

# The README and the guide link to each other, to windows.md and to the
# picture: all four go in, with their links pointing at the installed names.
include(${PROJECT_SOURCE_DIR}/cmake/installed_docs.cmake)
set(zental_docs ${CMAKE_CURRENT_BINARY_DIR}/doc)
set(zental_installed_docs
  README.md README.md docs/guide.md guide.md docs/windows.md windows.md docs/bulletin.png bulletin.png)
foreach(doc IN ITEMS README.md docs/guide.md docs/windows.md)
  get_filename_component(doc_name ${doc} NAME)
  zental_installed_doc(${doc} ${zental_docs}/${doc_name} INSTALLED ${zental_installed_docs})
endforeach()
configure_file(packaging/changelog ${zental_docs}/changelog @ONLY)
install(FILES ${zental_docs}/README.md ${zental_docs}/guide.md ${zental_docs}/windows.md docs/bulletin.png
  packaging/copyright ${zental_docs}/changelog
  DESTINATION ${zental_doc_dir})

# The examples name the installed zental by its full path, under the prefix
# given when installing (cmake --install --prefix P), not when configuring.
set(zental_example_sources
  ${PROJECT_SOURCE_DIR}/packaging/examples/zental@.service.in
  ${PROJECT_SOURCE_DIR}/packaging/examples/zental.crontab.in
  ${PROJECT_SOURCE_DIR}/packaging/examples/zental@.timer
  ${PROJECT_SOURCE_DIR}/packaging/examples/zental@.path)
install(CODE "
  set(zental_bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${zental_bindir}\")
    set(zental_bindir \"\${CMAKE_INSTALL_PREFIX}/\${zental_bindir}\")
  endif()
  foreach(example IN ITEMS ${zental_example_sources})
    get_filename_component(name \"\${example}\" NAME)
    string(REGEX REPLACE \"\\\\.in\$\" \"\" name \"\${name}\")
    configure_file(\"\${example}\" \"${CMAKE_CURRENT_BINARY_DIR}/examples/\${name}\" @ONLY)
    file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/examples/\${name}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${zental_doc_dir}/examples\")
  endforeach()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_CONTACT "${ZENTAL_MAINTAINER}")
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
