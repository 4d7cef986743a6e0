/*
 * Opens a ZIP archive through libzip and keeps a decoded MemberInfo for each entry that still has
 * a name. The constructor gets the zip_t and fills that list; after changes made through handle(),
 * reloadMembers rebuilds it. commit and discard both end the session and leave za_ null, while the
 * destructor drops whatever is still open. Failures reach the caller as ZipError, with libzip's
 * codes translated by resultCodeOf.
 */
#include "plugins/zip/ZipArchive.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "mizuru/arcapi.h"
#include "plugins/zip/ZipLayout.h"
#include "plugins/common/NameConversion.h"

namespace mizuru::zip::detail {

namespace {

constexpr uint16_t kExtendedTimestamp = 0x5455;

// The modification time of the Unix "UT" extra field (flags byte, then the time when bit 0).
bool extendedMtime(zip_t *za, uint64_t index, time_t &out) {
    zip_uint16_t len = 0;
    const zip_uint8_t *data = zip_file_extra_field_get_by_id(za, index, kExtendedTimestamp, 0, &len, ZIP_FL_CENTRAL);
    // Five bytes are the least that holds the flags byte and a 32-bit time.
    if (data == nullptr || len < 5 || (data[0] & 1) == 0) return false;
    // Little-endian and signed, so times before 1970 survive: FF FF FF FF gives -1. The top byte
    // is widened to unsigned first, as shifting it into the sign bit of an int would not be
    // portable.
    int32_t t = static_cast<int32_t>(data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<uint32_t>(data[4]) << 24));
    out = static_cast<time_t>(t);
    return true;
}

}  // namespace

// Several libzip codes share one result, so the translation cannot be reversed; a code not listed
// becomes MZ_ERROR_UNEXPECTED.
int32_t resultCodeOf(int zipError) {
    switch (zipError) {
    case ZIP_ER_OK: return MZ_OK;
    case ZIP_ER_NOZIP: return MZ_ERROR_NOT_ARC_FILE;
    case ZIP_ER_INCONS: return MZ_ERROR_HEADER_BROKEN;
    case ZIP_ER_CRC: return MZ_ERROR_FILE_CRC;
    case ZIP_ER_COMPNOTSUPP: return MZ_ERROR_METHOD;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return MZ_ERROR_PASSWORD_FILE;
    case ZIP_ER_NOENT: return MZ_ERROR_NOT_FIND_ARC_FILE;
    case ZIP_ER_OPEN: return MZ_ERROR_ARC_FILE_OPEN;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK: return MZ_ERROR_CANNOT_READ;
    case ZIP_ER_EOF: return MZ_ERROR_EOF;
    case ZIP_ER_WRITE:
    case ZIP_ER_CLOSE: return MZ_ERROR_CANNOT_WRITE;
    case ZIP_ER_TMPOPEN: return MZ_ERROR_TMP_OPEN;
    case ZIP_ER_RENAME: return MZ_ERROR_TMP_COPY;
    case ZIP_ER_MEMORY: return MZ_ERROR_ENOUGH_MEMORY;
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: return MZ_ERROR_HUFFMAN_CODE;
    case ZIP_ER_CANCELLED: return MZ_ERROR_USER_CANCEL;
    case ZIP_ER_RDONLY: return MZ_ERROR_READ_ONLY;
    default: return MZ_ERROR_UNEXPECTED;
    }
}

void throwZipError(const zip_error_t *error, const std::string &what) {
    int code = zip_error_code_zip(error);
    int sys = zip_error_code_system(error);
    // Tested before the general translation, which sees only the libzip code and would report a
    // full disk as MZ_ERROR_CANNOT_WRITE.
    if (code == ZIP_ER_WRITE && sys == ENOSPC) throw ZipError(MZ_ERROR_DISK_SPACE, what + ": no space left on the device");
    // zip_error_strerror keeps its text inside the error it is given, and `error` is const, so a
    // local one is used. The text is copied into a std::string before zip_error_fini frees it.
    zip_error_t copy;
    zip_error_init_with_code(&copy, code);
    std::string text = zip_error_strerror(&copy);
    zip_error_fini(&copy);
    // The system code is an errno value only for this type; for others, such as zlib errors,
    // strerror would give a wrong text.
    if (sys != 0 && zip_error_system_type(error) == ZIP_ET_SYS) text += std::string(" (") + strerror(sys) + ")";
    throw ZipError(resultCodeOf(code), what + ": " + text);
}

MemberInfo readMemberInfo(zip_t *za, uint64_t index) {
    MemberInfo m;
    m.index = index;
    zip_stat_t st;
    if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) throwZipError(zip_get_error(za), "cannot read member " + std::to_string(index));
    const char *raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    const char *guessed = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
    auto name = plugin::decodeArchiveName(raw ? raw : "");
    // A name that is neither UTF-8 nor CP932 is shown the way libzip reads it (as CP437).
    m.name = name.converted ? std::move(name.text) : std::string(guessed ? guessed : "");
    m.nameConverted = name.converted;
    m.size = st.size;
    m.compressedSize = st.comp_size;
    m.crc = st.crc;
    m.method = st.comp_method;
    m.encrypted = st.encryption_method != ZIP_EM_NONE;
    if (!extendedMtime(za, index, m.mtime)) m.mtime = st.mtime;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, index, 0, &opsys, &attributes);
    m.hostSystem = opsys;
    m.externalAttributes = attributes;
    // The emptiness test comes first because back() on an empty string is undefined.
    m.isDirectory = !m.name.empty() && m.name.back() == '/';
    m.isSymlink = !m.isDirectory && S_ISLNK(m.unixMode());
    return m;
}

Archive::Archive(const std::string &path, OpenFor purpose) : path_(path) {
    int flags = purpose == OpenFor::Writing ? ZIP_CREATE : ZIP_RDONLY;
    int err = 0;
    if (purpose == OpenFor::Writing) {
        source_ = std::make_unique<ArchiveSource>(path);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t *src = source_->newSource(&error);
        if (src != nullptr) {
            za_ = zip_open_from_source(src, flags, &error);
            // A successful open takes over the source; after a failed one it still belongs to the
            // caller.
            if (za_ == nullptr) zip_source_free(src);
        }
        err = zip_error_code_zip(&error);
        errno = zip_error_code_system(&error);
        zip_error_fini(&error);
    } else {
        za_ = zip_open(path.c_str(), flags, &err);
    }
    if (za_ == nullptr && purpose != OpenFor::Writing && (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS)) {
        // Perhaps a stub stands in front and the offsets were never adjusted: read the archive
        // from where it really starts.
        auto where = locateCentralDirectory(path);
        // With a 1000-byte stub and a shift of 1000, byte 0 of the window is byte 1000 of the
        // file, so recorded offsets fit again. If this attempt fails too, `err` still holds the
        // first error, which is the one reported.
        if (where && where->shift > 0) {
            zip_error_t error;
            zip_error_init(&error);
            zip_source_t *src = zip_source_file_create(path.c_str(), static_cast<zip_uint64_t>(where->shift), -1, &error);
            if (src != nullptr) {
                za_ = zip_open_from_source(src, flags, &error);
                if (za_ == nullptr) zip_source_free(src);
                else err = ZIP_ER_OK;
            }
            zip_error_fini(&error);
        }
    }
    if (za_ == nullptr) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) throw ZipError(MZ_ERROR_NOT_FIND_ARC_FILE, "archive not found: " + path);
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        if (err == ZIP_ER_OPEN && errno != 0) error.sys_err = errno;
        throwZipError(&error, "cannot open " + path);
    }
    reloadMembers();
}

Archive::~Archive() {
    if (za_ != nullptr) zip_discard(za_);
}

// MemberInfo::index stays libzip's index, not the position in members_: with entry 1 of 0, 1, 2
// deleted, members_[1].index is 2. References into the old list become invalid.
void Archive::reloadMembers() {
    members_.clear();
    zip_int64_t count = zip_get_num_entries(za_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // Members deleted in this session have no name any more.
        if (zip_get_name(za_, static_cast<uint64_t>(i), ZIP_FL_ENC_RAW) == nullptr) continue;
        members_.push_back(readMemberInfo(za_, static_cast<uint64_t>(i)));
    }
}

void Archive::commit() {
    if (zip_close(za_) != 0) {
        zip_error_t *error = zip_get_error(za_);
        // The error lives inside the handle that discard() frees, so its codes are copied out
        // first. A failed zip_close leaves the handle open, which is why it must be discarded
        // here.
        zip_error_t copy;
        zip_error_init(&copy);
        zip_error_set(&copy, zip_error_code_zip(error), zip_error_code_system(error));
        discard();
        throwZipError(&copy, "cannot write " + path_);
    }
    // A successful zip_close has already freed the handle; without this the destructor would free
    // it again.
    za_ = nullptr;
}

// A second call does nothing. members_ is not touched and still shows what the last reload read.
void Archive::discard() {
    if (za_ != nullptr) zip_discard(za_);
    za_ = nullptr;
}

}  // namespace mizuru::zip::detail
