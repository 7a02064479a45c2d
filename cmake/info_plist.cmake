# The information property list is the one source of the tool's identity.
# It is embedded verbatim in a section of its own ("__info_plist"), where
# the tool reads its bundle identifier and version at run time.
set(ZAVREN_INFO_PLIST ${PROJECT_SOURCE_DIR}/Info.plist)
set(_asm ${PROJECT_BINARY_DIR}/info_plist.S)
file(WRITE ${_asm}
"    .section __info_plist,\"a\"
    .globl zavren_info_plist_anfang
    .globl zavren_info_plist_ende
zavren_info_plist_anfang:
    .incbin \"${ZAVREN_INFO_PLIST}\"
zavren_info_plist_ende:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
set_source_files_properties(${_asm} PROPERTIES OBJECT_DEPENDS ${ZAVREN_INFO_PLIST})
set(ZAVREN_INFO_PLIST_OBJEKT ${_asm})
