// Packing into a new or existing archive, and deleting members.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "mizuru/arcapi.h"
#include "plugins/zip/FileSource.h"
#include "plugins/zip/ZipArchive.h"
#include "plugins/zip/ZipLayout.h"
#include "plugins/zip/ZipEngine.h"
#include "plugins/common/AtomicFile.h"
#include "plugins/common/NameConversion.h"
#include "plugins/common/SafePath.h"
#include "plugins/common/Utf8.h"

namespace mizuru::zip {

using namespace detail;

void OperationResult::note(int32_t problem, std::string message) {
    // Errors outrank warnings; among equals the first one stays.
    bool worse = (problem >= 0x8000 && code < 0x8000) || (code == 0 && problem != 0);
    if (worse) code = problem;
    problems.push_back(std::move(message));
}

void OperationResult::record(std::string line) {
    done.push_back(std::move(line));
    ++processed;
}

namespace {

constexpr uint16_t kExtendedTimestamp = 0x5455;
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosArchive = 0x20;

struct PlannedEntry {
    std::string diskPath;
    std::string name;  // normalised member name; directories end with '/'
    struct stat st {};
};

// A member name with '/' separators and no empty, "." or leading '/' parts; the text made
// UTF-8 when it was CP932 on disk. nullopt for a name that would climb out of the archive.
std::optional<std::string> normaliseMemberName(const std::string &memberName, bool directory) {
    auto first = memberName.find_first_not_of('/');
    if (first == std::string::npos) return std::nullopt;
    // To UTF-8 first, so that no CP932 trail byte is taken for a '\'.
    std::string text = memberName.substr(first);
    if (!plugin::isValidUtf8(text)) {
        if (auto converted = plugin::cp932ToUtf8(text)) text = *converted;
    }
    auto name = plugin::safeRelativePath(text);
    if (!name) return std::nullopt;
    if (directory) *name += '/';
    return name;
}

uint32_t externalAttributes(const struct stat &st) {
    uint32_t dos = S_ISDIR(st.st_mode) ? kDosDirectory : kDosArchive;
    if ((st.st_mode & S_IWUSR) == 0) dos |= kDosReadOnly;
    return (static_cast<uint32_t>(st.st_mode & 0xFFFF) << 16) | dos;
}

// Sets time, Unix attributes and the Unix time extra field of a member just added or replaced.
void setMemberMetadata(zip_t *za, zip_uint64_t index, const struct stat &st, const std::string &what) {
    zip_uint8_t ut[5] = {1, static_cast<zip_uint8_t>(st.st_mtime), static_cast<zip_uint8_t>(st.st_mtime >> 8),
                         static_cast<zip_uint8_t>(st.st_mtime >> 16), static_cast<zip_uint8_t>(st.st_mtime >> 24)};
    zip_file_extra_field_delete_by_id(za, index, kExtendedTimestamp, ZIP_EXTRA_FIELD_ALL, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
    if (zip_file_set_mtime(za, index, st.st_mtime, 0) != 0 ||
        zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, externalAttributes(st)) != 0 ||
        zip_file_extra_field_set(za, index, kExtendedTimestamp, ZIP_EXTRA_FIELD_NEW, ut, sizeof ut,
                                 ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
        throwZipError(zip_get_error(za), "cannot set the attributes of " + what);
    }
}

// Whether the file on disk is newer than the member. A member without the Unix time field has
// DOS time, which counts in steps of two seconds.
bool diskIsNewer(const struct stat &st, const MemberInfo &member, zip_t *za) {
    zip_uint16_t len = 0;
    bool exact = zip_file_extra_field_get_by_id(za, member.index, kExtendedTimestamp, 0, &len, ZIP_FL_CENTRAL) != nullptr;
    return st.st_mtime > member.mtime + (exact ? 0 : 1);
}

std::string diskDirectoryOf(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A file beside the archive, removed when done with.
class WorkFile {
public:
    explicit WorkFile(const std::string &archive) {
        auto slash = archive.rfind('/');
        std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : archive.substr(0, slash));
        std::string pattern = dir + "/.mizuru-zip-work.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkstemp(name.data());
        if (fd < 0) throw ZipError(MZ_ERROR_TMP_OPEN, "cannot create a work file beside " + archive);
        close(fd);
        path_ = name.data();
    }
    ~WorkFile() { unlink(path_.c_str()); }
    WorkFile(const WorkFile &) = delete;
    WorkFile &operator=(const WorkFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs `change` on the archive. libzip writes an archive anew from its members, which would
// drop a self-extracting stub; such an archive is changed in a copy without the stub, and the
// result is put back behind the stub and renamed over the archive, so the old file stays whole
// until the new one is complete.
OperationResult keepingStub(const std::string &archive,
                            const std::function<OperationResult(const std::string &)> &change) {
    struct stat st {};
    if (stat(archive.c_str(), &st) != 0) return change(archive);
    auto where = locateCentralDirectory(archive);
    if (!where) return change(archive);  // libzip says what is wrong with it
    uint64_t stub = firstLocalHeader(archive, *where);
    if (stub == 0) return change(archive);

    WorkFile work(archive);
    {
        plugin::AtomicFile copy(work.path());
        writeShifted(copy, "", 0, archive, *where, stub);
        copy.commit(false);
    }
    OperationResult result = change(work.path());
    if (result.processed == 0) return result;
    auto changed = locateCentralDirectory(work.path());
    if (!changed) {
        // Every member was deleted: libzip removed the archive, as it does without a stub.
        unlink(archive.c_str());
        return result;
    }
    plugin::AtomicFile out(archive);
    writeShifted(out, archive, stub, work.path(), *changed, 0);
    out.commit();
    return result;
}

}  // namespace

OperationResult pack(const std::string &archive, const std::vector<PackEntry> &entries, const PackOptions &options,
                     const ProgressFn &progress) {
    if (options.level < 0 || options.level > 9) {
        throw ZipError(MZ_ERROR_COMMAND_NAME, "compression level " + std::to_string(options.level) + " is not 0 to 9");
    }
    OperationResult result;
    struct stat archiveStat {};
    bool archiveExists = stat(archive.c_str(), &archiveStat) == 0;

    // Check every file before the archive is touched: a missing one ends the command with nothing changed.
    std::vector<PlannedEntry> planned;
    for (const auto &entry : entries) {
        PlannedEntry p;
        p.diskPath = entry.diskPath;
        if (stat(entry.diskPath.c_str(), &p.st) != 0) {
            throw ZipError(MZ_ERROR_NOT_EXIST, "file not found: " + entry.diskPath);
        }
        if (archiveExists && p.st.st_dev == archiveStat.st_dev && p.st.st_ino == archiveStat.st_ino) {
            result.problems.push_back("skipped the archive itself: " + entry.diskPath);
            continue;
        }
        bool directory = S_ISDIR(p.st.st_mode);
        if (!directory && !S_ISREG(p.st.st_mode)) {
            result.note(MZ_ERROR_FILE_OPEN, "not a regular file, skipped: " + entry.diskPath);
            continue;
        }
        if (directory && !options.directoryEntries) continue;
        auto name = normaliseMemberName(entry.memberName, directory);
        if (!name) {
            result.note(MZ_ERROR_NOT_FILENAME, "unusable member name, skipped: " + entry.memberName);
            continue;
        }
        p.name = *name;
        planned.push_back(std::move(p));
    }

    PackProgress packProgress{&progress};
    time_t newest = 0;
    keepingStub(archive, [&](const std::string &target) -> OperationResult {
        // Declared before the archive: the archive's sources use it until the archive is gone.
        PackPipeline pipeline(options.level);
        Archive zip(target, OpenFor::Writing);
        zip_t *za = zip.handle();
        std::map<std::string, MemberInfo> existing;
        for (const auto &m : zip.members()) existing.emplace(m.name, m);

        // Parent directories of files get entries of their own, so that extractors recreate them
        // with their times and modes.
        std::set<std::string> plannedNames;
        for (const auto &p : planned) plannedNames.insert(p.name);
        if (options.directoryEntries && options.mode != AddMode::Freshen) {
            std::vector<PlannedEntry> parents;
            for (const auto &p : planned) {
                std::string name = p.name, disk = p.diskPath;
                if (!name.empty() && name.back() == '/') name.pop_back();
                for (auto slash = name.rfind('/'); slash != std::string::npos; slash = name.rfind('/')) {
                    name.resize(slash);
                    disk = diskDirectoryOf(disk);
                    std::string dirName = name + '/';
                    if (plannedNames.count(dirName) || existing.count(dirName)) continue;
                    PlannedEntry parent;
                    parent.diskPath = disk;
                    parent.name = dirName;
                    if (stat(disk.c_str(), &parent.st) != 0 || !S_ISDIR(parent.st.st_mode)) {
                        parent.st = p.st;
                        parent.st.st_mode = S_IFDIR | 0755;
                    }
                    plannedNames.insert(dirName);
                    parents.push_back(parent);
                }
            }
            planned.insert(planned.begin(), parents.begin(), parents.end());
        }

        for (const auto &p : planned) {
            auto found = existing.find(p.name);
            bool present = found != existing.end();
            if (options.mode == AddMode::Freshen && !present) continue;
            if (options.mode != AddMode::AddOrReplace && present && !diskIsNewer(p.st, found->second, za)) continue;
            newest = std::max(newest, p.st.st_mtime);

            zip_int64_t index;
            if (p.name.back() == '/') {
                index = present ? static_cast<zip_int64_t>(found->second.index) : zip_dir_add(za, p.name.c_str(), ZIP_FL_ENC_UTF_8);
            } else {
                zip_source_t *src = pipeline.createSource(za, p.diskPath, p.name, static_cast<uint64_t>(p.st.st_size),
                                                          p.st.st_mtime, packProgress);
                if (src == nullptr) throwZipError(zip_get_error(za), "cannot read " + p.diskPath);
                if (present) {
                    index = static_cast<zip_int64_t>(found->second.index);
                    if (zip_file_replace(za, found->second.index, src, 0) != 0) {
                        zip_source_free(src);
                        index = -1;
                    } else if (std::string(zip_get_name(za, found->second.index, ZIP_FL_ENC_RAW)) != p.name) {
                        // The old member had its name in CP932: write it as UTF-8 from now on.
                        zip_file_rename(za, found->second.index, p.name.c_str(), ZIP_FL_ENC_UTF_8);
                    }
                } else {
                    index = zip_file_add(za, p.name.c_str(), src, ZIP_FL_ENC_UTF_8);
                    if (index < 0) zip_source_free(src);
                }
                // Deflated data comes ready from the source: the default method lets libzip take it
                // as it is (or stored, when the source found storing smaller).
                if (index >= 0 && zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                                           options.level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFAULT, 0) != 0) {
                    index = -1;
                }
            }
            if (index < 0) throwZipError(zip_get_error(za), "cannot add " + p.diskPath);
            if (p.name.back() != '/') pipeline.setIndexOfLast(static_cast<uint64_t>(index));
            setMemberMetadata(za, static_cast<zip_uint64_t>(index), p.st, p.name);
            existing[p.name] = readMemberInfo(za, static_cast<zip_uint64_t>(index));
            result.record((present ? "replaced: " : "added: ") + p.name);
        }

        if (result.processed == 0) {
            result.note(MZ_WARNING_NOTHING_DONE, "nothing to add to " + archive);
            return result;
        }
        pipeline.start();
        try {
            zip.commit();
        } catch (const ZipError &) {
            if (packProgress.cancelled) throw ZipError(MZ_ERROR_USER_CANCEL, "cancelled; " + archive + " left as it was");
            throw;
        }
        return result;
    });
    if (result.processed == 0) return result;
    if (options.stampArchiveWithNewest) {
        struct timeval times[2] = {{newest, 0}, {newest, 0}};
        utimes(archive.c_str(), times);
    }
    ProgressEvent end;
    end.stage = ProgressStage::End;
    end.destination = archive;
    packProgress.send(end);
    return result;
}

namespace {

OperationResult deleteMatching(const std::string &target, const std::string &archive, const MemberFilter &filter,
                              const ProgressFn &progress) {
    OperationResult result;
    Archive zip(target, OpenFor::Writing);
    PackProgress packProgress{&progress};
    for (const auto &m : zip.members()) {
        if (!filter(m)) continue;
        ProgressEvent e;
        e.stage = ProgressStage::Begin;
        e.source = m.name;
        e.size = m.size;
        if (!packProgress.send(e)) throw ZipError(MZ_ERROR_USER_CANCEL, "cancelled; " + archive + " left as it was");
        if (zip_delete(zip.handle(), m.index) != 0) throwZipError(zip_get_error(zip.handle()), "cannot delete " + m.name);
        result.record("deleted: " + m.name);
    }
    if (result.processed == 0) {
        result.note(MZ_WARNING_NOTHING_DONE, "no member matched in " + archive);
        return result;
    }
    zip.commit();
    return result;
}

}  // namespace

OperationResult deleteMembers(const std::string &archive, const MemberFilter &filter, const ProgressFn &progress) {
    return keepingStub(archive, [&](const std::string &target) { return deleteMatching(target, archive, filter, progress); });
}

}  // namespace mizuru::zip
