/*
 * Turns the parsed fields of a member header into a Member: copies them, decodes the name and
 * records the first reason found why the member cannot be extracted. memberFromHeader handles a
 * single header, with the encoding it is given or one chosen from that name alone. decodeNames can
 * then redo a whole list with one common encoding, which works because decoding reads the stored
 * name bytes and leaves them unchanged.
 */
#include "plugins/bga/Member.h"

#include "plugins/common/MemberRecord.h"

namespace mizuru::bga {

std::time_t Member::modified() const noexcept { return plugin::fromDosDateTime(dosDate, dosTime); }

// Rebuilds just the part of header::Fields that bears on the name; the sizes and attributes go
// along with the bytes, and the remaining fields keep their defaults.
void decodeName(Member &m, plugin::NameEncoding encoding) {
    header::Fields fields;
    fields.directoryBytes = m.directoryBytes;
    fields.fileBytes = m.fileBytes;
    fields.attributes = m.attributes;
    fields.compressedSize = m.compressedSize;
    fields.originalSize = m.originalSize;
    header::DecodedName decoded = header::decodeName(fields, encoding);
    m.name = std::move(decoded.name);
    m.directory = std::move(decoded.directory);
    m.file = std::move(decoded.file);
    m.nameConverted = decoded.converted;
    m.isDirectory = decoded.isDirectory;
}

void decodeNames(std::vector<Member> &members) {
    std::vector<std::string> names;
    for (const Member &m : members) names.push_back(m.nameBytes());
    const plugin::NameEncoding encoding = plugin::chooseNameEncoding(names);
    if (encoding == plugin::NameEncoding::Utf8) return;  // as memberFromHeader decoded them
    for (Member &m : members) decodeName(m, encoding);
}

Member memberFromHeader(const header::Fields &fields, uint64_t headerOffset, std::size_t headerSize,
                        std::optional<plugin::NameEncoding> encoding) {
    Member m;
    m.headerOffset = headerOffset;
    m.dataOffset = headerOffset + headerSize;
    m.methodTag = fields.method;
    m.method = header::methodOf(fields.method);
    m.stored = header::isStored(fields);
    m.compressedSize = fields.compressedSize;
    m.originalSize = fields.originalSize;
    m.dosDate = fields.dosDate;
    m.dosTime = fields.dosTime;
    m.attributes = fields.attributes;
    m.headerType = fields.headerType;
    m.arcType = fields.arcType;
    m.directoryBytes = fields.directoryBytes;
    m.fileBytes = fields.fileBytes;
    // The name bytes, attributes and sizes must already be in m, since decodeName reads them from
    // there and not from fields.
    decodeName(m, encoding.value_or(plugin::chooseNameEncoding({m.nameBytes()})));

    // Errors need something to identify the member by even when its name is empty, hence the
    // offset.
    const std::string subject = m.name.empty() ? "member at offset " + std::to_string(headerOffset) : m.name;
    // Only the first match is kept, so the order decides what is reported: a member with both an
    // unknown method and no name gets ErrorKind::Method. Stored data is the file itself, so 90
    // bytes of data for an original size of 100 is a contradiction.
    if (fields.headerType != header::kKnownHeaderType)
        m.problem = Error(ErrorKind::HeaderType, subject, "unknown header type " + std::to_string(fields.headerType));
    else if (!m.method)
        m.problem = Error(ErrorKind::Method, subject, "unknown method \"" + m.methodText() + "\"");
    else if (m.name.empty() || m.name == "/")
        m.problem = Error(ErrorKind::BadName, subject, "the member has no name");
    else if (m.name.find('\0') != std::string::npos)
        m.problem = Error(ErrorKind::BadName, subject, "the name holds a NUL byte");
    else if (m.stored && !m.isDirectory && m.compressedSize != m.originalSize)
        m.problem = Error(ErrorKind::HeaderBroken, subject,
                          "a stored member of " + std::to_string(m.originalSize) + " bytes has " +
                              std::to_string(m.compressedSize) + " bytes of data");
    return m;
}

}  // namespace mizuru::bga
