// Which back-end serves which archive type, and the probes of type detection. Each back-end
// unit registers itself here; a type without a registered back-end behaves as one whose
// library is missing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "archives/Archiver.h"
#include "archives/ArchiverTypes.h"

namespace mizuru {

using TArchiverFactory = std::function<std::unique_ptr<TArchiver>()>;
// A probe answers the type it recognises, or atNone; it must not raise (a raise counts as
// a refusal anyway).
using TArchiveProbe = std::function<TArchiverType(const std::string& fileName)>;

// The order in which DetectArchiverType asks the probes.
enum class TProbeOrder { Tar, Rar, Arj, Zip, Bga, Cab, Lha, Count };

bool RegisterBackend(TArchiverType type, TArchiverFactory factory);
bool RegisterProbe(TProbeOrder order, TArchiveProbe probe);
// A probe that says yes or no for one type: yes answers the type, no answers atNone.
bool RegisterProbe(TProbeOrder order, TArchiverType type,
                   bool (*accepts)(const std::string& fileName));

// A new back-end object for the type (its library loaded), or EArchiver with the type's
// missing-library message when no back-end is registered.
std::unique_ptr<TArchiver> CreateBackend(TArchiverType type);
bool HasBackend(TArchiverType type);
// The registered probe answers in order, atNone when none accepts.
TArchiverType ProbeArchive(const std::string& fileName);

// Registers a back-end class at load time: MIZURU_REGISTER_BACKEND(atLha, TLha32).
#define MIZURU_REGISTER_BACKEND(type, Class)                                                 \
    static const bool mizuruBackendRegistered_##Class = ::mizuru::RegisterBackend(type, [] { \
        return std::unique_ptr<::mizuru::TArchiver>(::mizuru::TArchiver::Create<Class>());   \
    })

// Registers a yes-or-no probe at load time: MIZURU_REGISTER_PROBE(TProbeOrder::Lha, atLha,
// ProbeLhaArchive).
#define MIZURU_REGISTER_PROBE(order, type, probe)                      \
    [[maybe_unused]] static const bool mizuruProbeRegistered_##probe = \
        ::mizuru::RegisterProbe(order, type, probe)

}  // namespace mizuru
