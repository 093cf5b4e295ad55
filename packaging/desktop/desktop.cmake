# What the desktop needs to show and start the program: its icons (also in the tree beside the
# program, as icons/32x32.png, icons/128x128.png and icons/128x128@2x.png), the desktop entry, and
# the connector bundle's MIME type, so the desktop hands a .mcpb file to the client registered for
# it instead of taking it for a zip archive.
#
# `cmake --install` puts the tree under <prefix>/lib/reelkite with a link in <prefix>/bin, the
# entry, the icons and the MIME type under <prefix>/share, and refreshes the desktop's MIME and
# application databases where their tools are present.
set(RK_DESKTOP_DIR ${CMAKE_CURRENT_LIST_DIR})

function(rk_desktop_files)
  if(TARGET rk_desktop_files)
    return()
  endif()
  set(icons 32x32.png 128x128.png 128x128@2x.png)
  set(outputs)
  foreach(icon ${icons})
    list(APPEND outputs ${CMAKE_BINARY_DIR}/bin/icons/${icon})
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/bin/icons/${icon}
      COMMAND ${CMAKE_COMMAND} -E copy ${RK_DESKTOP_DIR}/icons/${icon}
              ${CMAKE_BINARY_DIR}/bin/icons/${icon}
      DEPENDS ${RK_DESKTOP_DIR}/icons/${icon}
      VERBATIM)
  endforeach()
  add_custom_target(rk_desktop_files ALL DEPENDS ${outputs})

  include(GNUInstallDirs)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/ DESTINATION ${CMAKE_INSTALL_LIBDIR}/reelkite
          USE_SOURCE_PERMISSIONS)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${CMAKE_INSTALL_LIBDIR}/reelkite/reelkite\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/reelkite\" SYMBOLIC)")
  install(FILES ${RK_DESKTOP_DIR}/reelkite.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${RK_DESKTOP_DIR}/reelkite-mcpb.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  install(FILES ${RK_DESKTOP_DIR}/icons/reelkite.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
    list(GET pair 0 file)
    list(GET pair 1 size)
    install(FILES ${RK_DESKTOP_DIR}/icons/${file}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME reelkite.png)
  endforeach()
  install(CODE "
    if(NOT \"\$ENV{DESTDIR}\")
      foreach(tool_args \"update-mime-database;\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\"
                        \"update-desktop-database;\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
        list(GET tool_args 0 tool)
        list(GET tool_args 1 folder)
        find_program(found \${tool})
        if(found)
          execute_process(COMMAND \${found} \${folder})
        endif()
        unset(found CACHE)
      endforeach()
    endif()")
endfunction()
