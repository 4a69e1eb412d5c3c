# SPDX-License-Identifier: MIT
# Install rules: headers, libraries, the CMake package `lumoUtils` with one component per library, pkg-config files.
include(CMakePackageConfigHelpers)

set(LUMO_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lumoUtils)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/lumoUtils DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
install(TARGETS lumo_common EXPORT lumoUtilsCommonTargets)
install(EXPORT lumoUtilsCommonTargets NAMESPACE lumoUtils:: DESTINATION ${LUMO_CONFIG_DIR}
    FILE lumoUtils-common-targets.cmake COMPONENT devel)

foreach(component IN LISTS LUMO_COMPONENTS)
    set(target lumo_${component})
    get_target_property(source_dir ${target} SOURCE_DIR)
    install(DIRECTORY ${source_dir}/include/lumoUtils DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
    install(TARGETS ${target} EXPORT lumoUtils-${component}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT devel
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
    install(EXPORT lumoUtils-${component} NAMESPACE lumoUtils:: DESTINATION ${LUMO_CONFIG_DIR}
        FILE lumoUtils-${component}-targets.cmake COMPONENT devel)

    set(LUMO_PC_NAME ${target})
    # Relative to the .pc file, so an installed tree can be moved (and the tests can install anywhere).
    file(RELATIVE_PATH LUMO_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" LUMO_PC_PREFIX "${LUMO_PC_PREFIX}")
    get_target_property(LUMO_PC_PRIVATE_LIBS ${target} LUMO_PLATFORM_LIBS)
    set(private_flags "")
    foreach(lib IN LISTS LUMO_PC_PRIVATE_LIBS)
        if(lib STREQUAL "Threads::Threads")
            string(APPEND private_flags " -pthread")
        elseif(NOT lib MATCHES "::")
            string(APPEND private_flags " -l${lib}")
        endif()
    endforeach()
    set(LUMO_PC_LIBS_PRIVATE "${private_flags}")
    configure_file(${LUMO_CMAKE_DIR}/lumo.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT devel)
endforeach()

set(LUMO_KNOWN_COMPONENTS "${LUMO_COMPONENTS}")
configure_package_config_file(${LUMO_CMAKE_DIR}/lumoUtilsConfig.cmake.in
    ${PROJECT_BINARY_DIR}/lumoUtilsConfig.cmake INSTALL_DESTINATION ${LUMO_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lumoUtilsConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lumoUtilsConfig.cmake ${PROJECT_BINARY_DIR}/lumoUtilsConfigVersion.cmake
    DESTINATION ${LUMO_CONFIG_DIR} COMPONENT devel)
