/*
 * Works out how many bytes one command may write and stops the command once it goes past that. The
 * allowance is fixed when a guard is built, from the archive's size and the limit's ratio and
 * floor. After that, two separate running totals are held against it: the sizes that members
 * declare and the bytes written. Sums and products stop at UINT64_MAX instead of wrapping, so a
 * huge declared size cannot come out small.
 */
#include "plugins/common/ExpansionLimit.h"

#include <sys/stat.h>

#include <algorithm>

#include "mizuru/arcapi.h"
#include "plugins/common/ArchiverError.h"

namespace mizuru::plugin {
namespace {

uint64_t allowanceFor(uint64_t archiveBytes, const ExpansionLimit &limit) {
    if (limit.lifted) return UINT64_MAX;
    // With the ratio 10,000, an archive of 1 MiB may grow to 10,485,760,000 bytes; one of 1,000
    // bytes scales to only 10,000,000 and gets the 1 GiB floor.
    const uint64_t scaled =
        limit.ratio != 0 && archiveBytes > UINT64_MAX / limit.ratio ? UINT64_MAX : archiveBytes * limit.ratio;
    return std::max(limit.floor, scaled);
}

uint64_t sizeOnDisk(const std::vector<std::string> &paths) {
    uint64_t total = 0;
    for (const std::string &path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += static_cast<uint64_t>(info.st_size);
    }
    return total;
}

// a + b, at most UINT64_MAX.
uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

SwitchSpec noExpansionLimitSwitch() { return {std::string(kNoExpansionLimitSwitch), SwitchValue::None}; }

ExpansionLimit expansionLimitOf(const ParsedCommand &command) {
    ExpansionLimit limit;
    limit.lifted = command.has(kNoExpansionLimitSwitch);
    return limit;
}

ExpansionGuard::ExpansionGuard(uint64_t archiveBytes, const ExpansionLimit &limit)
    : allowance_(allowanceFor(archiveBytes, limit)), ratio_(limit.ratio), switchNamed_(limit.switchNamed) {}

ExpansionGuard::ExpansionGuard(const std::vector<std::string> &paths, const ExpansionLimit &limit)
    : ExpansionGuard(sizeOnDisk(paths), limit) {}

void ExpansionGuard::admit(const std::string &member, uint64_t declaredSize) {
    const uint64_t promised = saturatingAdd(promised_.load(), declaredSize);
    if (promised > allowance_) refuse(member);
    promised_ = promised;
}

void ExpansionGuard::count(const std::string &member, uint64_t bytes) {
    // fetch_add returns the total before this call, so each of several threads judges a sum that
    // includes its own bytes.
    const uint64_t before = written_.fetch_add(bytes);
    if (saturatingAdd(before, bytes) > allowance_) refuse(member);
}

void ExpansionGuard::refuse(const std::string &member) const {
    throw ArchiverError(MZ_ERROR_EXPANSION_LIMIT,
                        "extraction stopped at " + member + ": the archive would expand to more than " +
                            std::to_string(allowance_) + " bytes, more than " + std::to_string(ratio_) +
                            " times its size, as archives made to fill the disk do" +
                            (switchNamed_ ? "; the switch --no-expansion-limit lifts this limit" : ""));
}

}  // namespace mizuru::plugin
