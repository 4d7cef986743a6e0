# Export the component so that another project can find_package(Mizuru) and link it.
include(CMakePackageConfigHelpers)

set(MIZURU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Mizuru)
install(EXPORT MizuruTargets NAMESPACE Mizuru:: DESTINATION ${MIZURU_CMAKE_DIR})
configure_package_config_file(cmake/MizuruConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/MizuruConfig.cmake INSTALL_DESTINATION ${MIZURU_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/MizuruConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/MizuruConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/MizuruConfigVersion.cmake DESTINATION ${MIZURU_CMAKE_DIR})
