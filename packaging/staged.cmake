# Run by CPack on the staged files before they are packed.

# A new version needs its changelog entry first.
file(GLOB_RECURSE staged_changelog "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog")
if(NOT staged_changelog)
  message(FATAL_ERROR "no changelog under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
file(STRINGS ${staged_changelog} changelog_top LIMIT_COUNT 1)
string(REGEX REPLACE "^[^ ]+ \\(([^)]*)\\).*$" "\\1" changelog_version "${changelog_top}")
if(NOT changelog_version STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "packaging/changelog begins with version ${changelog_version}, not ${CPACK_PACKAGE_VERSION}")
endif()

# Compress the manual pages, the changelog and the larger documents the way
# Debian wants them (gzip -9n: no name or time stamp, so the same sources give
# the same package).
find_program(gzip_program gzip REQUIRED)
file(GLOB_RECURSE staged_manuals "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*.[1-9]")
file(GLOB_RECURSE staged_documents "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*")
set(to_compress ${staged_manuals})
foreach(document IN LISTS staged_documents)
  get_filename_component(name ${document} NAME)
  file(SIZE ${document} size)
  if(name STREQUAL "changelog" OR
     (size GREATER 4096 AND NOT name STREQUAL "copyright" AND NOT name MATCHES "\\.(gz|png)$"))
    list(APPEND to_compress ${document})
  endif()
endforeach()
# The documents link to each other by name: a link to one about to be
# compressed must name the .gz.
foreach(document IN LISTS staged_documents)
  if(NOT document MATCHES "\\.md$")
    continue()
  endif()
  file(READ ${document} text)
  set(linked "${text}")
  foreach(compressed IN LISTS to_compress)
    get_filename_component(name ${compressed} NAME)
    string(REPLACE "](${name})" "](${name}.gz)" linked "${linked}")
  endforeach()
  if(NOT linked STREQUAL text)
    file(WRITE ${document} "${linked}")
  endif()
endforeach()
if(NOT staged_manuals)
  message(FATAL_ERROR "no manual pages under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(file IN LISTS to_compress)
  execute_process(COMMAND ${gzip_program} -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
