#include "plugins/bga/ArchiveWriter.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>

#include "plugins/bga/Compression.h"
#include "plugins/bga/WorkerPool.h"
#include "plugins/common/MemberRecord.h"
#include "plugins/common/SafePath.h"

namespace mizuru::bga {

namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;

// One piece of a member's data on its way through a worker.
struct Chunk {
    std::unique_ptr<uint8_t[]> input;  // not zeroed: most of it may never be used
    std::size_t inputSize = 0;
    std::vector<uint8_t> dictionary;  // gzip: the input before it, at most 32 KiB
    // Under the Completion's lock:
    CompressedChunk result;
    std::exception_ptr error;
    bool done = false;
};

struct Entry {
    enum class Kind { Copy, Data, Directory } kind = Kind::Data;
    // Copy:
    const ArchiveReader *reader = nullptr;
    const Member *member = nullptr;
    // Data and Directory:
    NewMember info;
    header::EncodedName encoded;
    std::unique_ptr<ByteSource> source;
    bool storeDirectly = false;  // level 0, or a name with an archive extension
    // Reading ahead:
    std::deque<std::shared_ptr<Chunk>> chunks;  // submitted, not yet written
    std::vector<uint8_t> carry;  // gzip: the last 32 KiB read; bzip2: bytes read that did not fit a block
    bool inputDone = false;
    uint64_t inputSize = 0;
};

// Reads until `size` bytes or the end of the source.
std::size_t readFull(ByteSource &source, uint8_t *data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = source.read(data + done, size - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Refuses names that are empty, absolute, or have empty, "." or ".." components, also where a
// reader takes a '\' for a separator; makes a directory's name end with '/'.
std::string checkedName(std::string name, bool directory) {
    const std::string shown = name;
    if (directory && !name.empty() && name.back() != '/') name.push_back('/');
    if (name.empty() || name == "/") throw Error(ErrorKind::BadName, shown, "a member needs a name");
    if (name.find('\0') != std::string::npos) throw Error(ErrorKind::BadName, shown, "the name holds a NUL byte");
    if (name.front() == '/') throw Error(ErrorKind::BadName, shown, "the name is absolute");
    if (!directory && name.back() == '/') throw Error(ErrorKind::BadName, shown, "a file's name ends with '/'");
    const std::string_view body(name.data(), directory ? name.size() - 1 : name.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = body.find('/', start);
        const std::string_view component =
            body.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (component.empty() || component == "." || component == "..")
            throw Error(ErrorKind::BadName, shown, "the name has an empty, \".\" or \"..\" component");
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A '\' in a Linux name is a separator to every reader: "..\x" would be read as "../x".
    std::string readBack = header::readBackName(name);
    if (directory) readBack.pop_back();
    if (plugin::safeRelativePath(readBack) != readBack)
        throw Error(ErrorKind::BadName, shown,
                    "the name would be read as \"" + header::readBackName(name) +
                        "\", with an empty, \".\" or \"..\" component, absolute or with a drive letter");
    return name;
}

}  // namespace

struct ArchiveWriter::Impl {
    Impl(int fd, std::string path, WriterOptions options) : out(fd, std::move(path)), options(std::move(options)) {}

    OutputFile out;
    WriterOptions options;
    int level = 0;
    std::vector<Entry> entries;
    bool finished = false;

    // The pipeline of finish().
    Completion completion;
    std::optional<WorkerPool> pool;
    std::size_t inFlight = 0;
    std::size_t window = 0;
    std::size_t readCursor = 0;

    void report(Stage stage, std::size_t index, std::string_view name, uint64_t size, uint64_t done) {
        if (!options.progress) return;
        if (!options.progress(ProgressEvent{stage, index, name, size, done}))
            throw Error(ErrorKind::Cancelled, std::string(name), "cancelled");
    }

    void prepare();
    void fillReadAhead();
    void readChunk(Entry &e);
    void submit(Entry &e, std::shared_ptr<Chunk> chunk);
    Member writeCopy(std::size_t index);
    Member writeDirectory(std::size_t index);
    Member writeData(std::size_t index);
    uint64_t copySource(std::size_t index, uint64_t size);
    header::Fields fieldsFor(const Entry &e) const;
};

ArchiveWriter::ArchiveWriter(int fd, std::string pathForMessages, WriterOptions options)
    : impl_(std::make_unique<Impl>(fd, std::move(pathForMessages), std::move(options))) {
    const int level = impl_->options.level;
    if (level < -1 || level > 9)
        throw std::invalid_argument("compression level " + std::to_string(level) + " is not in -1..9");
    impl_->level = level >= 0 ? level : impl_->options.method == Method::Gzip ? kDefaultGzipLevel : kDefaultBzip2Level;
}

ArchiveWriter::~ArchiveWriter() = default;

std::size_t ArchiveWriter::copy(const ArchiveReader &reader, const Member &member) {
    Entry e;
    e.kind = Entry::Kind::Copy;
    e.reader = &reader;
    e.member = &member;
    impl_->entries.push_back(std::move(e));
    return impl_->entries.size() - 1;
}

std::size_t ArchiveWriter::addFile(NewMember member, std::string path) {
    std::string subject = member.name;
    return addSource(std::move(member), std::make_unique<FileSource>(std::move(path), std::move(subject)));
}

std::size_t ArchiveWriter::addSource(NewMember member, std::unique_ptr<ByteSource> source) {
    if (!source) throw std::invalid_argument("ArchiveWriter::addSource without a source");
    Entry e;
    e.info = std::move(member);
    e.source = std::move(source);
    impl_->entries.push_back(std::move(e));
    return impl_->entries.size() - 1;
}

std::size_t ArchiveWriter::addDirectory(NewMember member) {
    Entry e;
    e.kind = Entry::Kind::Directory;
    e.info = std::move(member);
    impl_->entries.push_back(std::move(e));
    return impl_->entries.size() - 1;
}

std::vector<Member> ArchiveWriter::finish() {
    Impl &s = *impl_;
    if (s.finished) throw std::logic_error("ArchiveWriter::finish called twice");
    s.finished = true;
    s.prepare();
    const unsigned threads = s.options.threads ? s.options.threads : defaultThreads();
    s.window = std::max<std::size_t>(4, 2 * threads + 2);
    struct JoinFirst {  // workers stop before the entries and chunks they use go
        Impl &s;
        ~JoinFirst() { s.pool.reset(); }
    } joinFirst{s};
    for (std::size_t i = 0; i < s.entries.size(); ++i)
        if (s.entries[i].kind == Entry::Kind::Data && !s.entries[i].storeDirectly && !s.pool) s.pool.emplace(threads);

    std::vector<Member> written;
    written.reserve(s.entries.size());
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        switch (s.entries[i].kind) {
            case Entry::Kind::Copy: written.push_back(s.writeCopy(i)); break;
            case Entry::Kind::Directory: written.push_back(s.writeDirectory(i)); break;
            case Entry::Kind::Data: written.push_back(s.writeData(i)); break;
        }
    }
    s.out.finish();
    return written;
}

void ArchiveWriter::Impl::prepare() {
    for (Entry &e : entries) {
        if (e.kind == Entry::Kind::Copy) {
            if (e.member->endOffset() > e.reader->fileSize())
                throw Error(ErrorKind::Truncated, e.member->name,
                            "cannot copy: its archive ends inside the member's data");
            continue;
        }
        e.info.name = checkedName(std::move(e.info.name), e.kind == Entry::Kind::Directory);
        e.encoded = header::encodeName(e.info.name);
        if (e.encoded.directoryBytes.size() > header::kMaxNamePart || e.encoded.fileBytes.size() > header::kMaxNamePart)
            throw Error(ErrorKind::NameTooLong, e.info.name, "a name part is longer than 65535 bytes");
        e.storeDirectly = level == 0 || header::hasArchiveExtension(e.encoded.directoryBytes + e.encoded.fileBytes);
    }
}

header::Fields ArchiveWriter::Impl::fieldsFor(const Entry &e) const {
    header::Fields f;
    f.method = header::tagOf(options.method);
    const plugin::DosDateTime stamp = plugin::toDosDateTime(e.info.modified);
    f.dosDate = stamp.date;
    f.dosTime = stamp.time;
    f.attributes = e.info.attributes;
    f.headerType = header::kKnownHeaderType;
    f.arcType = header::kArcTypeCompressed;
    f.directoryBytes = e.encoded.directoryBytes;
    f.fileBytes = e.encoded.fileBytes;
    return f;
}

Member ArchiveWriter::Impl::writeCopy(std::size_t index) {
    const Entry &e = entries[index];
    report(Stage::Copy, index, e.member->name, e.member->originalSize, 0);
    Member m = *e.member;
    const uint64_t start = out.position();
    e.reader->copyRaw(m, out);
    m.dataOffset = start + (m.dataOffset - m.headerOffset);
    m.headerOffset = start;
    return m;
}

Member ArchiveWriter::Impl::writeDirectory(std::size_t index) {
    const Entry &e = entries[index];
    report(Stage::Begin, index, e.info.name, 0, 0);
    header::Fields f = fieldsFor(e);
    f.attributes = static_cast<uint8_t>((f.attributes & ~header::kAttributeArchive) | header::kAttributeDirectory);
    const uint64_t start = out.position();
    const std::vector<uint8_t> bytes = header::encode(f);
    out.write(bytes.data(), bytes.size());
    return memberFromHeader(f, start, bytes.size());
}

void ArchiveWriter::Impl::fillReadAhead() {
    while (inFlight < window) {
        while (readCursor < entries.size()) {
            const Entry &e = entries[readCursor];
            if (e.kind == Entry::Kind::Data && !e.storeDirectly && !e.inputDone) break;
            ++readCursor;
        }
        if (readCursor == entries.size()) return;
        readChunk(entries[readCursor]);
    }
}

void ArchiveWriter::Impl::readChunk(Entry &e) {
    auto chunk = std::make_shared<Chunk>();
    if (options.method == Method::Gzip) {
        chunk->input = std::make_unique_for_overwrite<uint8_t[]>(kGzipChunk);
        const std::size_t n = readFull(*e.source, chunk->input.get(), kGzipChunk);
        chunk->inputSize = n;
        e.inputSize += n;
        if (n < kGzipChunk) e.inputDone = true;
        if (n == 0) return;
        chunk->dictionary = e.carry;
        // The next chunk's dictionary: the last 32 KiB read so far.
        const uint8_t *end = chunk->input.get() + n;
        if (n >= kGzipDictionary) {
            e.carry.assign(end - kGzipDictionary, end);
        } else {
            e.carry.insert(e.carry.end(), end - n, end);
            if (e.carry.size() > kGzipDictionary)
                e.carry.erase(e.carry.begin(), e.carry.end() - static_cast<std::ptrdiff_t>(kGzipDictionary));
        }
    } else {
        const std::size_t capacity = bzip2ChunkCapacity(level);
        chunk->input = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        uint8_t *buffer = chunk->input.get();
        std::copy(e.carry.begin(), e.carry.end(), buffer);
        const std::size_t carried = e.carry.size();
        const std::size_t n = readFull(*e.source, buffer + carried, capacity - carried);
        e.inputSize += n;
        const std::size_t have = carried + n;
        const std::size_t fit = bzip2BlockFit(buffer, have, level);
        e.carry.assign(buffer + fit, buffer + have);
        if (have < capacity && e.carry.empty()) e.inputDone = true;
        chunk->inputSize = fit;
        if (fit == 0) return;
    }
    if (e.inputSize > UINT32_MAX) throw Error(ErrorKind::TooLarge, e.info.name, "a member must be smaller than 4 GiB");
    submit(e, std::move(chunk));
}

void ArchiveWriter::Impl::submit(Entry &e, std::shared_ptr<Chunk> chunk) {
    e.chunks.push_back(chunk);
    ++inFlight;
    const Method method = options.method;
    const int chunkLevel = level;
    Completion *done = &completion;
    pool->submit([chunk, method, chunkLevel, done] {
        CompressedChunk result;
        std::exception_ptr error;
        try {
            result = method == Method::Gzip ? deflateChunk(chunk->dictionary.data(), chunk->dictionary.size(),
                                                           chunk->input.get(), chunk->inputSize, chunkLevel)
                                            : bzip2Block(chunk->input.get(), chunk->inputSize, chunkLevel);
        } catch (...) {
            error = std::current_exception();
        }
        chunk->input.reset();
        chunk->dictionary = {};
        done->signal([&] {
            chunk->result = std::move(result);
            chunk->error = error;
            chunk->done = true;
        });
    });
}

uint64_t ArchiveWriter::Impl::copySource(std::size_t index, uint64_t size) {
    Entry &e = entries[index];
    std::vector<uint8_t> buffer(kCopyBuffer);
    uint64_t total = 0;
    while (const std::size_t n = readFull(*e.source, buffer.data(), buffer.size())) {
        total += n;
        if (total > UINT32_MAX) throw Error(ErrorKind::TooLarge, e.info.name, "a member must be smaller than 4 GiB");
        out.write(buffer.data(), n);
        report(Stage::InProcess, index, e.info.name, size, total);
    }
    return total;
}

Member ArchiveWriter::Impl::writeData(std::size_t index) {
    Entry &e = entries[index];
    const uint64_t expected = e.source->sizeHint();
    report(Stage::Begin, index, e.info.name, expected, 0);
    if (expected > UINT32_MAX) throw Error(ErrorKind::TooLarge, e.info.name, "a member must be smaller than 4 GiB");

    header::Fields f = fieldsFor(e);
    const uint64_t headerStart = out.position();
    const std::size_t headerSize = header::encode(f).size();
    {
        const std::vector<uint8_t> placeholder(headerSize);
        out.write(placeholder.data(), placeholder.size());
    }
    const uint64_t dataStart = out.position();

    bool stored = e.storeDirectly;
    uint64_t original = 0;
    uint64_t compressed = 0;
    if (!stored) {
        PayloadAssembler assembler(options.method, level, out);
        assembler.begin();
        uint64_t done = 0;
        for (;;) {
            fillReadAhead();
            if (e.chunks.empty()) break;  // the input is used up (fillReadAhead reads the head first)
            const std::shared_ptr<Chunk> chunk = e.chunks.front();
            completion.waitUntil([&] { return chunk->done; });
            e.chunks.pop_front();
            --inFlight;
            if (chunk->error) std::rethrow_exception(chunk->error);
            assembler.add(chunk->result);
            done += chunk->result.inputSize;
            report(Stage::InProcess, index, e.info.name, std::max(expected, done), done);
        }
        original = e.inputSize;
        compressed = assembler.end();
        // Data that does not shrink is stored instead, when the source can give it again.
        if (original == 0 || (compressed >= original && e.source->rewind())) {
            out.truncateTo(dataStart);
            stored = true;
        }
    }
    if (stored) {
        original = copySource(index, expected);
        compressed = original;
    }
    if (compressed > UINT32_MAX) throw Error(ErrorKind::TooLarge, e.info.name, "the member's data reaches 4 GiB");
    e.source.reset();  // closes the file

    f.compressedSize = static_cast<uint32_t>(compressed);
    f.originalSize = static_cast<uint32_t>(original);
    f.arcType = stored ? header::kArcTypeStored : header::kArcTypeCompressed;
    const std::vector<uint8_t> bytes = header::encode(f);
    out.patch(headerStart, bytes.data(), bytes.size());
    return memberFromHeader(f, headerStart, bytes.size());
}

}  // namespace mizuru::bga
