/*
 * Keeps two tables, factories by archive type and probes by position, which back-end units fill
 * through the registration functions. CreateBackend and ProbeArchive then read them to build a
 * back-end or to recognise a file.
 */
#include "archives/BackendRegistry.h"

#include <array>
#include <map>

#include "archives/ArchiverMessages.h"

namespace mizuru {
namespace {

// A function-local static is constructed on first call, so registrations made by static
// initialisers in other units find a ready map whatever their order.
std::map<TArchiverType, TArchiverFactory>& Factories() {
    static std::map<TArchiverType, TArchiverFactory> factories;
    return factories;
}

std::array<TArchiveProbe, static_cast<std::size_t>(TProbeOrder::Count)>& Probes() {
    static std::array<TArchiveProbe, static_cast<std::size_t>(TProbeOrder::Count)> probes;
    return probes;
}

// What creating a back-end says when its library is missing; a type whose back-end is not
// part of this build says the same.
const char* MissingLibraryMessage(TArchiverType type) {
    switch (type) {
        case atLha: return messages::LhaLibraryMissing;
        case atZip: return messages::ZipLibrariesMissing;
        case atCab: return messages::CabLibraryMissing;
        case atArj: return messages::ArjLibraryMissing;
        case atTar:
        case atTgz:
        case atBZ2: return messages::TarLibraryMissing;
        case atRar: return messages::RarLibraryMissing;
        case atBga: return messages::BgaLibraryMissing;
        default: return messages::CannotIdentifyType;
    }
}

}  // namespace

bool RegisterBackend(TArchiverType type, TArchiverFactory factory) {
    // A second registration for the same type replaces the first.
    Factories()[type] = std::move(factory);
    return true;
}

bool RegisterProbe(TProbeOrder order, TArchiveProbe probe) {
    // The order is used as an array index, so it must be below TProbeOrder::Count.
    Probes()[static_cast<std::size_t>(order)] = std::move(probe);
    return true;
}

bool RegisterProbe(TProbeOrder order, TArchiverType type, bool (*accepts)(const std::string&)) {
    return RegisterProbe(order, [type, accepts](const std::string& fileName) {
        return accepts(fileName) ? type : atNone;
    });
}

bool HasBackend(TArchiverType type) { return Factories().count(type) > 0; }

std::unique_ptr<TArchiver> CreateBackend(TArchiverType type) {
    auto it = Factories().find(type);
    if (it == Factories().end()) throw EArchiver(MissingLibraryMessage(type));
    return it->second();
}

TArchiverType ProbeArchive(const std::string& fileName) {
    TArchiverType result = atNone;
    for (const auto& probe : Probes()) {
        // A position nobody registered holds an empty function, and calling that would throw.
        if (!probe) continue;
        try {
            TArchiverType answer = probe(fileName);
            // The loop goes on after a match, so the last accepting probe wins: if Tar and Lha
            // both accept a file, the answer is atLha.
            if (answer != atNone) result = answer;
        } catch (...) {
            // A probe that fails has refused the file.
        }
    }
    return result;
}

}  // namespace mizuru
