/*
 * Unpacking takes two passes over the archive: readItems decodes the data with nowhere to write
 * it, and unpack starts writing only when that pass has thrown nothing. In both, archive.read
 * pushes each item's data through a ProgressSink, which counts it, hands it on and lets the
 * callback stop the work. Each pass has its own ProgressState and guard, shared by its items.
 * While writing, files go out in archive order, symbolic links wait until all files are done, and
 * directory attributes come last.
 */
#include "sfx/core/Unpack.h"

#include <sys/stat.h>

#include <optional>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"
#include "plugins/common/ExpansionLimit.h"
#include "plugins/common/SafePath.h"

namespace mizuru::sfx {
namespace {

using plugin::ArchiverError;

// A symbolic link's target held as its data is read into memory, so it is bounded.
constexpr std::size_t kMaxLinkTarget = 64 * 1024;

bool hasData(const Item &item) { return item.kind == ItemKind::File || item.kind == ItemKind::Symlink; }

// Passes data on, counts it against the expansion limit and reports progress.
class ProgressSink : public DataSink {
public:
    ProgressSink(DataSink *inner, const ProgressFn &progress, ProgressState &state, plugin::ExpansionGuard &guard,
                 const Item &item)
        : inner_(inner), progress_(progress), state_(state), guard_(guard), item_(item) {
        // The size the archive declares goes to the guard before any data is decoded. write() then
        // counts the bytes that really come out.
        guard_.admit(item_.name, item_.size);
    }
    void write(const void *data, std::size_t size) override {
        // Counting comes first, so a block at which the guard throws never reaches the inner sink.
        guard_.count(item_.name, size);
        if (inner_) inner_->write(data, size);
        state_.done += size;
        // Cancelled is not an ArchiverError, so the handlers for single items below let it through
        // and it ends the whole pass.
        if (progress_ && !progress_(state_)) throw Cancelled{};
    }

private:
    // Not owned, and null in the checking pass, where data is decoded and counted but then
    // dropped. A sink serves one item and must not outlive what it refers to.
    DataSink *inner_;
    const ProgressFn &progress_;
    ProgressState &state_;
    plugin::ExpansionGuard &guard_;
    const Item &item_;
};

// What one pass over an archive may decode: as much as one extraction by a library may write
// (the programs have no switch to lift it).
plugin::ExpansionGuard guardFor(const Archive &archive) {
    plugin::ExpansionLimit limit;
    limit.switchNamed = false;
    return plugin::ExpansionGuard(archive.storedBytes(), limit);
}

class FileSink : public DataSink {
public:
    explicit FileSink(plugin::ExtractedFile &file) : file_(file) {}
    void write(const void *data, std::size_t size) override { file_.write(data, size); }

private:
    plugin::ExtractedFile &file_;
};

class TextSink : public DataSink {
public:
    void write(const void *data, std::size_t size) override {
        // Tested before appending, so the text never grows past the bound. With 65,000 bytes held,
        // a block of 536 just fits (65,536) and one of 600 throws, which costs only this link.
        if (text.size() + size > kMaxLinkTarget)
            throw ArchiverError(MZ_ERROR_HEADER_BROKEN, "a symbolic link target too long");
        text.append(static_cast<const char *>(data), size);
    }
    std::string text;
};

// "." or "./": a directory item that stands for the destination itself (tar writes one).
bool namesTheDestination(const Item &item) {
    // "./" passes, while "./a" fails on its "a". "../" is made of the same characters, so the
    // search for ".." is what keeps it out and leaves it to safeRelativePath.
    return item.kind == ItemKind::Directory && !item.name.empty() &&
           item.name.find_first_not_of("./\\") == std::string::npos && item.name.find("..") == std::string::npos;
}

// The index must be one of archive.items(), since a callback may look the item up by it. `done` is
// left alone, as it runs on across items.
void begin(const ProgressFn &progress, ProgressState &state, Phase phase, std::size_t index) {
    state.phase = phase;
    state.index = index;
    if (progress && !progress(state)) throw Cancelled{};
}

// What a directory is to get once its contents are written; an empty optional means the archive
// gave no value.
struct DirectoryAttributes {
    std::string relative;
    std::optional<mode_t> permissions;
    std::optional<std::time_t> modified;
};

}  // namespace

uint64_t totalDataSize(const Archive &archive) {
    uint64_t total = 0;
    // Counts the same items that readItems reads. unpack may skip more of them: with files of 100
    // and 50 bytes, the second already existing, `total` is 150 but `done` ends at 100.
    for (const Item &item : archive.items())
        if (hasData(item) && item.problem.empty()) total += item.size;
    return total;
}

namespace {

// Reads every item's data through the check; with `stopAtDamage` the first damage is thrown,
// otherwise every damaged and unsupported item is reported.
TestReport readItems(Archive &archive, const ProgressFn &progress, bool stopAtDamage) {
    TestReport report;
    if (const std::string damage = archive.damage(); !damage.empty()) {
        if (stopAtDamage) throw ArchiverError(MZ_ERROR_EOF, damage);
        report.problems.push_back(damage);
    }
    ProgressState state;
    state.total = totalDataSize(archive);
    plugin::ExpansionGuard guard = guardFor(archive);
    const std::vector<Item> &items = archive.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].problem.empty()) {
            report.problems.push_back(items[i].name + ": cannot be unpacked: " + items[i].problem);
            continue;
        }
        if (!hasData(items[i])) continue;
        begin(progress, state, Phase::Checking, i);
        try {
            ProgressSink sink(nullptr, progress, state, guard, items[i]);
            archive.read(i, sink);
            ++report.checked;
        } catch (const ArchiverError &error) {
            // The expansion limit ends even a test that goes on past damage, because the guard's
            // count belongs to the whole pass and not to one item.
            if (stopAtDamage || error.code() == MZ_ERROR_EXPANSION_LIMIT) throw;
            report.problems.push_back(error.what());
        }
    }
    return report;
}

}  // namespace

// The report is dropped here: damage arrives as an exception, and unpack itself reports the items
// that cannot be unpacked.
void checkItems(Archive &archive, const ProgressFn &progress) { readItems(archive, progress, true); }

TestReport testItems(Archive &archive, const ProgressFn &progress) { return readItems(archive, progress, false); }

UnpackReport unpack(Archive &archive, const std::string &destinationPath, const UnpackOptions &options) {
    checkItems(archive, options.progress);

    UnpackReport report;
    plugin::Destination destination(destinationPath);
    ProgressState state;
    state.total = totalDataSize(archive);
    // A fresh guard, because the check has already decoded the same data once and a shared count
    // would take it twice.
    plugin::ExpansionGuard guard = guardFor(archive);
    std::vector<DirectoryAttributes> directories;
    std::vector<std::string> links;
    const std::vector<Item> &items = archive.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        begin(options.progress, state, Phase::Unpacking, i);
        const auto problem = [&](const std::string &why) { report.problems.push_back(item.name + ": " + why); };
        // Skipped without a line in either list, since the destination already exists by now.
        if (namesTheDestination(item)) continue;
        const std::optional<std::string> relative = plugin::safeRelativePath(item.name);
        if (!relative) {
            problem("not unpacked: its name leads outside the destination");
            continue;
        }
        if (!item.problem.empty()) {
            problem("not unpacked: " + item.problem);
            continue;
        }
        try {
            if (item.kind == ItemKind::Directory) {
                destination.makeDirectory(*relative);
                directories.push_back({*relative, item.permissions, item.modified});
                report.unpacked.push_back(item.name);
                continue;
            }
            // A directory is refused even with `overwrite`. A second file of the same name meets
            // the first one here, so without `overwrite` it is reported as existing.
            const std::optional<struct stat> existing = destination.statEntry(*relative);
            if (existing && S_ISDIR(existing->st_mode)) {
                problem("not unpacked: a directory of that name exists");
                continue;
            }
            if (existing && !options.overwrite) {
                problem("not unpacked: it exists (-o replaces existing files)");
                continue;
            }
            if (item.kind == ItemKind::Symlink) {
                std::string target = item.linkTarget;
                // An empty linkTarget means that the target is stored as the item's data, as in
                // ZIP archives, so it is read under the same limit and progress as a file.
                if (target.empty()) {
                    TextSink text;
                    ProgressSink sink(&text, options.progress, state, guard, item);
                    archive.read(i, sink);
                    target = text.text;
                }
                // Only noted for now; createSymlinks below makes the links after the last file, so
                // no file of this archive is written through one of them.
                destination.addSymlink(*relative, target);
                links.push_back(item.name);
                continue;
            }
            plugin::ExtractedFile file = destination.createFile(*relative);
            FileSink fileSink(file);
            ProgressSink sink(&fileSink, options.progress, state, guard, item);
            archive.read(i, sink);
            // Reached only when read() returned normally. A throw skips it, so incomplete data is
            // not put in place under the item's name.
            file.commit(item.permissions, item.modified);
            report.unpacked.push_back(item.name);
        } catch (const ArchiverError &error) {
            if (error.code() == MZ_ERROR_EXPANSION_LIMIT) throw;
            problem(error.what());
        }
    }
    const std::vector<std::string> linkProblems = destination.createSymlinks();
    // The problems come back as plain texts, not matched to items, so the links are listed as
    // unpacked only when there are none. With three links and one problem, no link is listed.
    if (linkProblems.empty()) report.unpacked.insert(report.unpacked.end(), links.begin(), links.end());
    report.problems.insert(report.problems.end(), linkProblems.begin(), linkProblems.end());
    // Deepest first, after their contents, so that writing a file does not change a time set.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
        try {
            destination.setDirectoryAttributes(it->relative, it->permissions, it->modified);
        } catch (const ArchiverError &error) {
            report.problems.push_back(error.what());
        }
    }
    return report;
}

}  // namespace mizuru::sfx
