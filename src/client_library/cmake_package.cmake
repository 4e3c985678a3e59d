# The CMake package of the identity client library, installed beside its
# pkg-config file: lib/cmake/orvane-identity-client/ with the package's
# configuration (the imported target orvane::identity-client) and version
# files. The link items are the pkg-config file's private libraries.
include(CMakePackageConfigHelpers)

separate_arguments(ORVANE_CLIENT_LINK_ITEMS UNIX_COMMAND "${ORVANE_CLIENT_PRIVATE_LIBS}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvane-identity-client-config.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/orvane-identity-client-config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/orvane-identity-client-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvane-identity-client-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/orvane-identity-client-config-version.cmake
        DESTINATION lib/cmake/orvane-identity-client COMPONENT identity_client)
