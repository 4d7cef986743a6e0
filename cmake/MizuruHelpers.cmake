# Shared build settings and helpers for every target of the project.

option(MIZURU_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(MIZURU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

add_compile_options(-Wall -Wextra)

# An archiver library: a loadable module (never linked against) named lib<name>.so, placed in
# the program's private library directory, exporting only its C entry points.
function(mizuru_add_archiver_library target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${MIZURU_PLUGIN_OUTPUT_DIR}
    INSTALL_RPATH "$ORIGIN/..;$ORIGIN")
  target_link_libraries(${target} PRIVATE mizuru_api ${ARG_LIBRARIES})
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  install(TARGETS ${target} LIBRARY DESTINATION ${MIZURU_PLUGIN_SUBDIR} COMPONENT runtime)
endfunction()
