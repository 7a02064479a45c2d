# What a user gets besides the binary: the manual page, the bash completion,
# the package's copyright and changelog; and the Debian package made from all
# of it with `cpack -G DEB` (scripts/paket).
include(GNUInstallDirs)

# The version has one source, Info.plist, the same file the executable
# carries in its __info_plist section.
file(READ ${ZAVREN_INFO_PLIST} _plist)
string(REGEX MATCH "<key>CFBundleShortVersionString</key>[ \t\r\n]*<string>([^<]+)</string>" _treffer "${_plist}")
if(NOT _treffer)
  message(FATAL_ERROR "Info.plist: CFBundleShortVersionString fehlt")
endif()
set(ZAVREN_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZAVREN_INFO_PLIST})

set(ZAVREN_PAKET_BETREUER "ZavrenStack <audio@zavrenstack.com>"
    CACHE STRING "Maintainer of the Debian package (name <address>)")

# Debian wants manual pages and changelogs compressed, without a time stamp
# or file name in the gzip header, so that two builds give the same bytes.
# The files are compressed when they are installed, so `cmake --install`
# works after any build, even one of the executable alone.
set(_paket ${PROJECT_BINARY_DIR}/paket)
function(zavren_gzip quelle ziel)
  install(CODE "
    file(MAKE_DIRECTORY \"${_paket}\")
    execute_process(COMMAND gzip -9n -c \"${quelle}\" OUTPUT_FILE \"${ziel}\" RESULT_VARIABLE _ergebnis)
    if(_ergebnis)
      message(FATAL_ERROR \"gzip ${quelle}: \${_ergebnis}\")
    endif()")
endfunction()

# A stripped install (the package) also drops the compiler's .comment
# section, which strip keeps, as Debian's own packaging tools do. The
# __info_plist section stays: the tool reads its identity from it.
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zavren-audio\")
    endif()")
endif()

zavren_gzip(${PROJECT_SOURCE_DIR}/man/zavren-audio.1 ${_paket}/zavren-audio.1.gz)
configure_file(${PROJECT_SOURCE_DIR}/paket/changelog.in ${_paket}/changelog @ONLY)
zavren_gzip(${_paket}/changelog ${_paket}/changelog.gz)

install(FILES ${_paket}/zavren-audio.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/zavren-audio
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The package is native (its version has no Debian revision), so the
# changelog goes by the plain name.
install(FILES ${PROJECT_SOURCE_DIR}/paket/copyright ${_paket}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zavren-audio)

# The Debian package.
set(CPACK_PACKAGE_NAME zavren-audio)
set(CPACK_PACKAGE_VERSION ${ZAVREN_VERSION})
set(CPACK_PACKAGE_VENDOR ZavrenStack)
set(CPACK_PACKAGE_CONTACT ${ZAVREN_PAKET_BETREUER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio helper of the ZavrenStack meeting application")
set(CPACK_PACKAGE_DESCRIPTION
"zavren-audio is started by a meeting application as a child process. It
reports which applications use a microphone (watch), records the system's
audio output as 16-bit mono PCM on standard output (capture), reports the
consent to record system audio (berechtigung), and lists the audio
processes for diagnosis (prozesse). Every line it prints is JSON.
.
On Linux it records from PulseAudio, or from PipeWire through
pipewire-pulse.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZAVREN_PAKET_BETREUER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What it records from; without a sound server the audio commands fail.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-pulse | pulseaudio")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/pakete)
include(CPack)
