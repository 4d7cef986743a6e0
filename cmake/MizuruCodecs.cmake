# The compression libraries our engines call: libdeflate (whole buffers) and zlib (streams).
#
# The archiver libraries link their static archives, kept inside each library by its export
# list: the ZIP back-end loads three libraries for one command, and every further shared
# object a command maps costs it the loader's work and fresh pages at each start, which is
# most of what one small command spends. Everything else that links an engine (tests, fuzz
# targets, the self-extracting programs) links the shared libraries. Debian builds both
# archives as position-independent code, so they link into a shared object.
#
# An archiver library says which it wants with the target property MIZURU_PRIVATE_CODECS,
# read here on the target being linked (mizuru_add_archiver_library sets it).
pkg_check_modules(MIZURU_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(ZLIB REQUIRED)

set(_private_codecs "$<BOOL:$<TARGET_PROPERTY:MIZURU_PRIVATE_CODECS>>")

# mizuru_codec(TARGET SHARED_TARGET ARCHIVE_NAME INCLUDE_DIRS...): an interface target that
# links SHARED_TARGET, or the static archive ARCHIVE_NAME inside an archiver library.
function(mizuru_codec target shared archive)
  string(MAKE_C_IDENTIFIER "MIZURU_${archive}" variable)
  find_library(${variable} NAMES ${archive} REQUIRED)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${ARGN})
  target_link_libraries(${target} INTERFACE
    "$<${_private_codecs}:${${variable}}>"
    "$<$<NOT:${_private_codecs}>:${shared}>")
endfunction()

mizuru_codec(mizuru_libdeflate PkgConfig::MIZURU_LIBDEFLATE libdeflate.a ${MIZURU_LIBDEFLATE_INCLUDE_DIRS})
mizuru_codec(mizuru_zlib ZLIB::ZLIB libz.a ${ZLIB_INCLUDE_DIRS})
