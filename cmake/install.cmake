# Installation and the Debian package. A build that trusts a test CA or lets
# WebDriver drive it must never be installed, so both refuse such a build.
include(GNUInstallDirs)

if(KELVO_TEST_CA_FILE OR KELVO_ENABLE_AUTOMATION)
  install(CODE "message(FATAL_ERROR \"Refusing to install a test build of Kelvo (KELVO_TEST_CA_FILE or KELVO_ENABLE_AUTOMATION is set). Use the release preset.\")")
endif()

install(TARGETS kelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelvo-desktop)
  set(KELVO_SCREENSHOT_URL "https://kelvo.invalid/screenshots/kelvo-desktop.png" CACHE STRING
      "Web address of the published docs/kelvo-desktop.png, for software centres (AppStream takes no local file)")
  configure_file(packaging/app.kelvo.Desktop.metainfo.xml.in ${CMAKE_BINARY_DIR}/app.kelvo.Desktop.metainfo.xml @ONLY)
  install(TARGETS kelvo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/app.kelvo.Desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/app.kelvo.Desktop.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${CMAKE_BINARY_DIR}/app.kelvo.Desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# Man pages and the changelog are installed compressed, as Debian expects;
# gzip -n leaves out the name and time, so the package builds reproducibly.
set(_kelvo_compressed kelvo.1 changelog)
if(TARGET kelvo-desktop)
  list(APPEND _kelvo_compressed kelvo-desktop.1)
endif()
set(_kelvo_compressed_outputs "")
foreach(file ${_kelvo_compressed})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/compressed/${file}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
                     COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/${file} > ${CMAKE_BINARY_DIR}/compressed/${file}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${file} VERBATIM)
  list(APPEND _kelvo_compressed_outputs ${CMAKE_BINARY_DIR}/compressed/${file}.gz)
endforeach()
add_custom_target(kelvo_docs ALL DEPENDS ${_kelvo_compressed_outputs})
install(FILES ${CMAKE_BINARY_DIR}/compressed/kelvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET kelvo-desktop)
  install(FILES ${CMAKE_BINARY_DIR}/compressed/kelvo-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
# A native package: its changelog is changelog.gz, beside the machine-readable copyright.
install(FILES ${CMAKE_BINARY_DIR}/compressed/changelog.gz packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Shell completion, where each shell looks for it.
install(FILES packaging/kelvo.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kelvo)
install(FILES packaging/_kelvo DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES packaging/kelvo.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvo maintainers <maintainers@kelvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local-first, human-approved coding assistant")
# One line each within 80 columns; CPack indents them for the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Kelvo asks one in-house LLM gateway for a code change to one to three"
       "files, shows exactly what is sent, and after explicit approval writes"
       "the change into a new detached git worktree, never into the user's"
       "working tree. Includes the kelvo command-line tool and the kelvo-desktop"
       "window.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl and OpenSSL are loaded at the first request rather than linked, so
# the package names them itself (7.85 brought the protocol lists by name).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, fonts-noto-cjk, libcurl4 (>= 7.85.0), libssl3")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY kelvo)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
