# SPDX-License-Identifier: MIT
# Runs at install time: writes one library's pkg-config file and installs it into <libdir>/pkgconfig.
# With relative library and header folders the file locates the prefix from its own place (${pcfiledir}), so an
# installed tree may be moved; an absolute folder (-DCMAKE_INSTALL_LIBDIR=/opt/lumo/lib64) is written as it is,
# and the other folder is taken relative to the install prefix.
# Variables: LUMO_PC_NAME, _DESCRIPTION, _VERSION, _LIBS_PRIVATE, _LIBDIR, _INCLUDEDIR, _TEMPLATE, _OUTPUT.
if(IS_ABSOLUTE "${LUMO_PC_LIBDIR}")
    set(full_libdir "${LUMO_PC_LIBDIR}")
else()
    set(full_libdir "${CMAKE_INSTALL_PREFIX}/${LUMO_PC_LIBDIR}")
endif()

if(NOT IS_ABSOLUTE "${LUMO_PC_LIBDIR}" AND NOT IS_ABSOLUTE "${LUMO_PC_INCLUDEDIR}")
    file(RELATIVE_PATH up "/root/${LUMO_PC_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(LUMO_PC_PREFIX "\${pcfiledir}/${up}")
else()
    set(LUMO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
foreach(folder LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${LUMO_PC_${folder}}")
        set(LUMO_PC_${folder}_VALUE "${LUMO_PC_${folder}}")
    else()
        set(LUMO_PC_${folder}_VALUE "\${prefix}/${LUMO_PC_${folder}}")
    endif()
endforeach()

configure_file("${LUMO_PC_TEMPLATE}" "${LUMO_PC_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${full_libdir}/pkgconfig" TYPE FILE FILES "${LUMO_PC_OUTPUT}")
