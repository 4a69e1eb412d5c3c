# SPDX-License-Identifier: MIT
# CPack: a runtime package (the shared libraries and the lumo tool) and a development package (headers, CMake
# package, pkg-config files, unversioned library links), as Debian packages and as tar.gz archives.
#   cmake --preset package && cmake --build --preset package && cpack --preset package
# Debian names them after the library's soname version: liblumoutils<major>.<minor> and liblumoutils-dev, the
# second depending on the first in exactly the same version. Packages install under /usr; configured with that
# prefix, GNUInstallDirs puts the libraries into the multiarch folder (/usr/lib/x86_64-linux-gnu).
set(CPACK_PACKAGE_NAME lumoutils)
set(CPACK_PACKAGE_VENDOR "The lumoUtils authors")
set(CPACK_PACKAGE_CONTACT "The lumoUtils authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_COMPONENTS_ALL runtime devel)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(lumo_runtime_package liblumoutils${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "lumoUtils shared libraries")
set(CPACK_COMPONENT_DEVEL_DISPLAY_NAME "lumoUtils development files")
set(CPACK_COMPONENT_DEVEL_DEPENDS runtime)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${lumo_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVEL_PACKAGE_NAME liblumoutils-dev)
set(CPACK_DEBIAN_DEVEL_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVEL_PACKAGE_DEPENDS "${lumo_runtime_package} (= ${PROJECT_VERSION})")
# The runtime package's dependencies (libc6, libstdc++6, ...) come from the libraries themselves where
# dpkg-shlibdeps is there to read them.
find_program(LUMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LUMO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)

include(CPack)
