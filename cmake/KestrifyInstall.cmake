# What `cmake --install` puts under the prefix: the programs, the desktop entry, the
# application icon in the hicolor theme, and the browser extension to load unpacked.
include(GNUInstallDirs)

if(TARGET kestrify)
  install(TARGETS kestrify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET kestrify-get)
  install(TARGETS kestrify-get RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/data/kestrify.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

install(FILES ${PROJECT_SOURCE_DIR}/extension/manifest.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrify/extension)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/extension/src ${PROJECT_SOURCE_DIR}/extension/popup
                  ${PROJECT_SOURCE_DIR}/extension/icons
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrify/extension)
