# Installation and the Debian package. A build that trusts a test CA or lets
# WebDriver drive it must never be installed, so both refuse such a build.
include(GNUInstallDirs)

if(KELVO_TEST_CA_FILE OR KELVO_ENABLE_AUTOMATION)
  install(CODE "message(FATAL_ERROR \"Refusing to install a test build of Kelvo (KELVO_TEST_CA_FILE or KELVO_ENABLE_AUTOMATION is set). Use the release preset.\")")
endif()

install(TARGETS kelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelvo-desktop)
  install(TARGETS kelvo-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES packaging/app.kelvo.Desktop.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/app.kelvo.Desktop.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# Man pages are installed compressed, as Debian expects.
set(_kelvo_man_pages kelvo.1)
if(TARGET kelvo-desktop)
  list(APPEND _kelvo_man_pages kelvo-desktop.1)
endif()
set(_kelvo_man_outputs "")
foreach(page ${_kelvo_man_pages})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page} VERBATIM)
  list(APPEND _kelvo_man_outputs ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(kelvo_man ALL DEPENDS ${_kelvo_man_outputs})
install(FILES ${_kelvo_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/kelvo.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kelvo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelvo maintainers <maintainers@kelvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local-first, human-approved coding assistant")
set(CPACK_PACKAGE_DESCRIPTION "Kelvo asks one in-house LLM gateway for a code change to one to three files, shows exactly what is sent, and after explicit approval writes the change into a new detached git worktree, never into the user's working tree. Includes the kelvo command-line tool and the kelvo-desktop window.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY kelvo)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
