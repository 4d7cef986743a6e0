# Shared build settings and helpers for every target of the project.

option(MIZURU_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(MIZURU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz preset: coverage instrumentation for libFuzzer everywhere (with the sanitizers above);
# only the fuzz targets link libFuzzer itself (fuzz/CMakeLists.txt).
option(MIZURU_FUZZ "Build the fuzz targets with libFuzzer (needs clang)" OFF)
if(MIZURU_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MIZURU_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

add_compile_options(-Wall -Wextra)

# Where an installed program or library finds our shared libraries, relative to itself. The
# stage is laid out as the installed tree, so the target is built with this path as well and
# installing copies it unchanged. (Built otherwise, CMake pads the shorter build path with
# empty entries so that installing can rewrite it in place, and the dynamic loader reads an
# empty entry as the current directory: a library planted there would be loaded.)
function(mizuru_search_path target)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${ARGN}")
endfunction()

set(MIZURU_ARCHIVER_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/ArchiverExports.map)

# A format engine or other code linked into the archiver libraries: a static library built as
# position-independent code with hidden symbols (so that a library linking it exports only its
# entries), its headers included from the source root ("plugins/lzh/Archive.h").
function(mizuru_add_engine_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LIBRARIES})
endfunction()

# An archiver library: a loadable module (never linked against) named lib<name>.so, placed in
# the program's private library directory, exporting only its C entry points. Hidden
# visibility keeps our own symbols in; the version script keeps out what hidden visibility
# cannot (the standard library's template instantiations, which it declares visible, and the
# compression libraries linked in: MIZURU_PRIVATE_CODECS, cmake/MizuruCodecs.cmake, which
# links only because the version script makes their symbols local).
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
    LINK_DEPENDS ${MIZURU_ARCHIVER_EXPORTS}
    MIZURU_PRIVATE_CODECS ON)
  mizuru_search_path(${target} "$ORIGIN/..")
  target_link_libraries(${target} PRIVATE mizuru_api ${ARG_LIBRARIES})
  target_link_options(${target} PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${MIZURU_ARCHIVER_EXPORTS})
  install(TARGETS ${target} LIBRARY DESTINATION ${MIZURU_PLUGIN_SUBDIR} COMPONENT runtime)
  set_property(GLOBAL APPEND PROPERTY MIZURU_ARCHIVER_LIBRARIES ${target})
endfunction()
