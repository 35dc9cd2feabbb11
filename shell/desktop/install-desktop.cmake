# Runs at install time, when the prefix is known for sure (cmake --install --prefix, a
# package's /usr): the desktop entry and its launcher name the installed programs by
# their absolute paths.
foreach(dir bindir libexecdir datadir)
    if(IS_ABSOLUTE "${TESSALY_${dir}}")
        set(${dir} "${TESSALY_${dir}}")
    else()
        set(${dir} "${CMAKE_INSTALL_PREFIX}/${TESSALY_${dir}}")
    endif()
endforeach()
set(TESSALY_PROGRAM "${bindir}/tessaly")
set(TESSALY_LAUNCHER "${libexecdir}/tessaly/tessaly-desktop")
# Installs into several places may run at once (a test's prefix, a package's staging).
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staged "${TESSALY_BINARY_DIR}/staged/${destination}")
configure_file("${TESSALY_SOURCE_DIR}/tessaly-desktop.in" "${staged}/tessaly-desktop" @ONLY)
configure_file("${TESSALY_SOURCE_DIR}/tessaly.desktop.in" "${staged}/${TESSALY_APP_ID}.desktop"
               @ONLY)
file(INSTALL "${staged}/tessaly-desktop" DESTINATION "${libexecdir}/tessaly"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(INSTALL "${staged}/${TESSALY_APP_ID}.desktop"
     DESTINATION "${datadir}/applications")
