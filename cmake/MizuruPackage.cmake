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

# mizuru-arc's manual page and bash completion (the completion file is named after the
# command, so that bash-completion finds it when the command is first completed).
install(FILES docs/man/mizuru-arc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES docs/completion/mizuru-arc
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
