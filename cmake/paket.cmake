# What `cmake --install` puts beside the executable: the manual page, the
# bash completion, the copyright, and the README with docs/ and examples/ in
# the documentation directory (share/doc/zavren-audio), where the manual
# page refers to them. The Debian package (debian/) installs through these
# same rules.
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

# The manual page is written in mdoc. groff 1.22.4, the formatter of Debian
# 12, heads every mdoc page in section 1 "BSD General Commands Manual"
# whatever the page says; translated to man(7) by mandoc, as Debian's own
# mandoc package ships its pages, it reads "General Commands Manual" and
# keeps the footer the page sets (.Os). Without mandoc the mdoc source is
# installed as it is.
# The page goes compressed as Debian wants it, without a time stamp or file
# name in the gzip header, so that two builds give the same bytes. It is made
# when it is installed, so `cmake --install` works after any build, even one
# of the executable alone.
find_program(ZAVREN_MANDOC mandoc)
set(_seite ${PROJECT_BINARY_DIR}/paket/zavren-audio.1.gz)
set(_quelle ${PROJECT_SOURCE_DIR}/man/zavren-audio.1)
if(ZAVREN_MANDOC)
  set(_man ${PROJECT_BINARY_DIR}/paket/zavren-audio.1)
  set(_uebersetzen "
    execute_process(COMMAND \"${ZAVREN_MANDOC}\" -Tman \"${_quelle}\"
                    OUTPUT_FILE \"${_man}\" RESULT_VARIABLE _ergebnis)
    if(_ergebnis)
      message(FATAL_ERROR \"mandoc -Tman man/zavren-audio.1: \${_ergebnis}\")
    endif()")
else()
  set(_man ${_quelle})
  set(_uebersetzen "")
endif()
install(CODE "
  file(MAKE_DIRECTORY \"${PROJECT_BINARY_DIR}/paket\")
  ${_uebersetzen}
  execute_process(COMMAND gzip -9n -c \"${_man}\"
                  OUTPUT_FILE \"${_seite}\" RESULT_VARIABLE _ergebnis)
  if(_ergebnis)
    message(FATAL_ERROR \"gzip ${_man}: \${_ergebnis}\")
  endif()")
install(FILES ${_seite} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/completion/zavren-audio
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# CMAKE_INSTALL_DOCDIR is share/doc/zavren-audio (the project's name).
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/examples
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
