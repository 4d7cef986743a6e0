# The compression libraries our engines call: libdeflate (whole buffers) and zlib (streams).
#
# The archiver libraries link their static archives, kept inside each library by its export
# list: the ZIP back-end loads three libraries for one command, and every further shared
# object a command maps costs it the loader's work and fresh pages at each start, which is
# most of what one small command spends. Debian's libz.a is built as position-dependent
# (PIE) code: it links into a shared object only because the export list makes every one of
# its symbols local. Tests and fuzz targets link the shared libraries; the self-extracting
# programs link the archives found here themselves (sfx/CMakeLists.txt).
#
# An archiver library says which it wants with the target property MIZURU_PRIVATE_CODECS,
# read here on the target being linked (mizuru_add_archiver_library sets it, beside the
# export list).
pkg_check_modules(MIZURU_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(ZLIB REQUIRED)
find_library(MIZURU_STATIC_DEFLATE NAMES libdeflate.a REQUIRED)
find_library(MIZURU_STATIC_ZLIB NAMES libz.a REQUIRED)

set(_private_codecs "$<BOOL:$<TARGET_PROPERTY:MIZURU_PRIVATE_CODECS>>")

# mizuru_codec(TARGET SHARED_TARGET ARCHIVE INCLUDE_DIRS...): an interface target that links
# SHARED_TARGET, or the static archive ARCHIVE inside an archiver library.
function(mizuru_codec target shared archive)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${ARGN})
  target_link_libraries(${target} INTERFACE
    "$<${_private_codecs}:${archive}>"
    "$<$<NOT:${_private_codecs}>:${shared}>")
endfunction()

mizuru_codec(mizuru_libdeflate PkgConfig::MIZURU_LIBDEFLATE ${MIZURU_STATIC_DEFLATE} ${MIZURU_LIBDEFLATE_INCLUDE_DIRS})
mizuru_codec(mizuru_zlib ZLIB::ZLIB ${MIZURU_STATIC_ZLIB} ${ZLIB_INCLUDE_DIRS})
