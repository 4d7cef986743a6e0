// Archives with members of any name, kind and content, written by libzip directly: how a
// hostile archive would be made (the engine never writes such names).
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace mizuru::ziptest {

struct CraftedMember {
    std::string name;
    std::string content;
    uint32_t unixMode = 0100644;
};

inline void Craft(const std::string &archive, const std::vector<CraftedMember> &members) {
    int err = 0;
    zip_t *za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const auto &m : members) {
        // libzip takes the copy and frees it, except for empty data, which it never looks at.
        char *copy = m.content.empty() ? nullptr : static_cast<char *>(malloc(m.content.size()));
        if (copy) memcpy(copy, m.content.data(), m.content.size());
        zip_source_t *src = zip_source_buffer(za, copy, m.content.size(), copy != nullptr);
        zip_int64_t index = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << m.name;
        zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, m.unixMode << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}

}  // namespace mizuru::ziptest
