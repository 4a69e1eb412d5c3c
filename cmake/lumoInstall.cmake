# SPDX-License-Identifier: MIT
# Install rules: headers, libraries, the CMake package `lumoUtils` with one component per library, pkg-config files.
# Two install components: `runtime` (the shared libraries and the command-line tool) and `devel` (everything a
# program needs to build against them: headers, CMake package, pkg-config files, unversioned library links).
include(CMakePackageConfigHelpers)

set(LUMO_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lumoUtils)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/lumoUtils DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
install(FILES ${PROJECT_BINARY_DIR}/include/lumoUtils/version.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumoUtils
    COMPONENT devel)
install(TARGETS lumo_common EXPORT lumoUtilsCommonTargets)
install(EXPORT lumoUtilsCommonTargets NAMESPACE lumoUtils:: DESTINATION ${LUMO_CONFIG_DIR}
    FILE lumoUtils-common-targets.cmake COMPONENT devel)

foreach(component IN LISTS LUMO_COMPONENTS)
    set(target lumo_${component})
    get_target_property(source_dir ${target} SOURCE_DIR)
    install(DIRECTORY ${source_dir}/include/lumoUtils DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
    # The DLL (Windows) or the versioned shared object and its soname link are the runtime; the import library and
    # the unversioned link, which only the linker reads, are for developers.
    install(TARGETS ${target} EXPORT lumoUtils-${component}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
    install(EXPORT lumoUtils-${component} NAMESPACE lumoUtils:: DESTINATION ${LUMO_CONFIG_DIR}
        FILE lumoUtils-${component}-targets.cmake COMPONENT devel)

    get_target_property(platform_libs ${target} LUMO_PLATFORM_LIBS)
    set(private_flags "")
    foreach(lib IN LISTS platform_libs)
        if(lib STREQUAL "Threads::Threads")
            string(APPEND private_flags " -pthread")
        elseif(NOT lib MATCHES "::")
            string(APPEND private_flags " -l${lib}")
        endif()
    endforeach()
    # Written at install time, when the prefix is known: `cmake --install --prefix` and packaging choose it then.
    install(CODE "
        set(LUMO_PC_NAME \"${target}\")
        set(LUMO_PC_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
        set(LUMO_PC_VERSION \"${PROJECT_VERSION}\")
        set(LUMO_PC_LIBS_PRIVATE \"${private_flags}\")
        set(LUMO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
        set(LUMO_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
        set(LUMO_PC_TEMPLATE \"${LUMO_CMAKE_DIR}/lumo.pc.in\")
        set(LUMO_PC_OUTPUT \"${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc\")
        include(\"${LUMO_CMAKE_DIR}/lumoPkgConfig.cmake\")"
        COMPONENT devel)
endforeach()

set(LUMO_KNOWN_COMPONENTS "${LUMO_COMPONENTS}")
configure_package_config_file(${LUMO_CMAKE_DIR}/lumoUtilsConfig.cmake.in
    ${PROJECT_BINARY_DIR}/lumoUtilsConfig.cmake INSTALL_DESTINATION ${LUMO_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lumoUtilsConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lumoUtilsConfig.cmake ${PROJECT_BINARY_DIR}/lumoUtilsConfigVersion.cmake
    DESTINATION ${LUMO_CONFIG_DIR} COMPONENT devel)
