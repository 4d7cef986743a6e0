// The one option set of all back-ends. Each property is named after the library switch it
// stands for; -1 (numbers) and the unset string (w, jo, job, jz, gr) mean "not given".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archives/ArchiverTypes.h"
#include "platform/StringList.h"

namespace mizuru {

// Objects whose values can be copied with Assign; Assign from an object of a class it cannot
// take values from raises the platform's EAssignError.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const = 0;
    virtual void Assign(const TPersistent& source);
};

class TArchiverOptions : public TPersistent {
public:
    TArchiverOptions();
    TArchiverOptions(const TArchiverOptions& other);
    TArchiverOptions& operator=(const TArchiverOptions& other);

    const char* ClassName() const override { return "TArchiverOptions"; }
    // Copies every property from another option set; jx gets a copy of its lines.
    void Assign(const TPersistent& source) override;
    // Every property back to its default; jx loses its lines but stays the same list.
    void Reset();

    // The 58 properties, in declaration order.
    int8_t a, c, e, f, h, i, l, m, n, o, p, r, s, t, u;
    std::string w;
    int8_t x, y, z;
    int8_t jc, jd, je, jf, jh, ji, jm, jn;
    std::string jo;
    std::string job;
    int8_t jp, jr, jss, jw;
    platform::TStringList jx;  // exclusion patterns, owned by the option set
    int8_t jyc, jyd, jyk, jyn, jyo;
    std::string jz;
    int8_t ga, gd, ge, gf, gj, gm, gn, go, gp;
    std::string gr;
    int8_t gs, gu, gw;
    std::string UserOptions;
    std::string UserFileList;
    TPackFilter PackFilter;
    std::string ResFileName;
    TResFileUsage ResFileUsage;
};

// Describes one property, for setting options by name, for stored settings and for the
// back-ends that turn every switch property into its switch.
struct TOptionProperty {
    // Number, Text and List stand for library switches (a to gw): a number at -1 and a text
    // holding the unset string are not given. PlainText, PackFilter and ResFileUsage are the
    // component's own properties; a plain text starts empty.
    enum class Kind { Number, Text, List, PlainText, PackFilter, ResFileUsage };
    const char* name;
    Kind kind;
    int8_t TArchiverOptions::*number = nullptr;
    std::string TArchiverOptions::*text = nullptr;
};

// All 58 properties in declaration order, which is also the order of the LHA library's
// switches.
const std::vector<TOptionProperty>& OptionProperties();
// The property of that name (case-sensitive: x and X would differ), or nullptr.
const TOptionProperty* FindOptionProperty(const std::string& name);

// The properties a settings store writes for this option set: a number when it differs from
// -1 (jyc always, since it declares no default), PackFilter when not pfComponent, a text when
// not empty, jx when it has lines, ResFileUsage always. In declaration order.
std::vector<std::string> StoredOptionProperties(const TArchiverOptions& options);

}  // namespace mizuru
