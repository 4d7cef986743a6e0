/*
 * Resetting, copying, looking up and listing an option set all run off one table, which
 * OptionProperties builds on first use. An entry pairs a name and a kind with a pointer to member,
 * and the loops switch on the kind to know which pointer may be followed. The kinds without a
 * pointer name their member directly. A member added to the class but not to the table would be
 * neither reset, copied, found by name nor stored.
 */
#include "archives/ArchiverOptions.h"

#include "platform/Errors.h"

namespace mizuru {

// The fallback for a source whose values cannot be taken: it always raises, naming the source's
// class first and the target's second.
void TPersistent::Assign(const TPersistent& source) {
    throw platform::EAssignError(source.ClassName(), ClassName());
}

TArchiverOptions::TArchiverOptions() { Reset(); }

// Reset runs first because the int8_t members have no initialisers and would otherwise start
// indeterminate; Assign then overwrites every property in the table.
TArchiverOptions::TArchiverOptions(const TArchiverOptions& other) : TPersistent() {
    Reset();
    Assign(other);
}

TArchiverOptions& TArchiverOptions::operator=(const TArchiverOptions& other) {
    Assign(other);
    return *this;
}

void TArchiverOptions::Reset() {
    for (const auto& property : OptionProperties()) {
        switch (property.kind) {
            case TOptionProperty::Kind::Number: this->*property.number = NotGiven; break;
            case TOptionProperty::Kind::Text: this->*property.text = UnsetString; break;
            case TOptionProperty::Kind::PlainText: this->*property.text = std::string(); break;
            case TOptionProperty::Kind::List: jx.Clear(); break;
            case TOptionProperty::Kind::PackFilter: PackFilter = pfComponent; break;
            case TOptionProperty::Kind::ResFileUsage:
                // ruOnUpdate stays out of the default set: the three uses give bits 1, 2 and 4, so
                // Bits() is 7 and the update bit, 8, is clear.
                ResFileUsage = {ruOnPack, ruOnUnpack, ruOnRemoveItem};
                break;
        }
    }
}

// Accepts any source that is a TArchiverOptions or derives from it. The cast is checked before
// anything is copied, so a refused source leaves this object unchanged.
void TArchiverOptions::Assign(const TPersistent& source) {
    auto* other = dynamic_cast<const TArchiverOptions*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    // Self-assignment ends here, so jx is never assigned from itself.
    if (other == this) return;
    for (const auto& property : OptionProperties()) {
        switch (property.kind) {
            case TOptionProperty::Kind::Number:
                this->*property.number = other->*property.number;
                break;
            case TOptionProperty::Kind::Text:
            case TOptionProperty::Kind::PlainText:
                this->*property.text = other->*property.text;
                break;
            case TOptionProperty::Kind::List: jx.Assign(other->jx); break;
            case TOptionProperty::Kind::PackFilter: PackFilter = other->PackFilter; break;
            case TOptionProperty::Kind::ResFileUsage: ResFileUsage = other->ResFileUsage; break;
        }
    }
}

// The vector is a function-local static that is never changed after construction, so references
// and pointers to its entries stay valid until program exit. Its order decides the order of
// StoredOptionProperties' result.
const std::vector<TOptionProperty>& OptionProperties() {
    using K = TOptionProperty::Kind;
    using O = TArchiverOptions;
    // Each helper fills the one pointer that its kind uses and leaves the other null. An entry
    // whose kind and pointer disagree would make the loops dereference a null member pointer.
    auto number = [](const char* name, int8_t O::*member) {
        return TOptionProperty{name, K::Number, member, nullptr};
    };
    auto text = [](const char* name, std::string O::*member) {
        return TOptionProperty{name, K::Text, nullptr, member};
    };
    auto plainText = [](const char* name, std::string O::*member) {
        return TOptionProperty{name, K::PlainText, nullptr, member};
    };
    static const std::vector<TOptionProperty> properties = {
        number("a", &O::a),
        number("c", &O::c),
        number("e", &O::e),
        number("f", &O::f),
        number("h", &O::h),
        number("i", &O::i),
        number("l", &O::l),
        number("m", &O::m),
        number("n", &O::n),
        number("o", &O::o),
        number("p", &O::p),
        number("r", &O::r),
        number("s", &O::s),
        number("t", &O::t),
        number("u", &O::u),
        text("w", &O::w),
        number("x", &O::x),
        number("y", &O::y),
        number("z", &O::z),
        number("jc", &O::jc),
        number("jd", &O::jd),
        number("je", &O::je),
        number("jf", &O::jf),
        number("jh", &O::jh),
        number("ji", &O::ji),
        number("jm", &O::jm),
        number("jn", &O::jn),
        text("jo", &O::jo),
        text("job", &O::job),
        number("jp", &O::jp),
        number("jr", &O::jr),
        number("jss", &O::jss),
        number("jw", &O::jw),
        TOptionProperty{"jx", K::List},
        number("jyc", &O::jyc),
        number("jyd", &O::jyd),
        number("jyk", &O::jyk),
        number("jyn", &O::jyn),
        number("jyo", &O::jyo),
        text("jz", &O::jz),
        number("ga", &O::ga),
        number("gd", &O::gd),
        number("ge", &O::ge),
        number("gf", &O::gf),
        number("gj", &O::gj),
        number("gm", &O::gm),
        number("gn", &O::gn),
        number("go", &O::go),
        number("gp", &O::gp),
        text("gr", &O::gr),
        number("gs", &O::gs),
        number("gu", &O::gu),
        number("gw", &O::gw),
        plainText("UserOptions", &O::UserOptions),
        plainText("UserFileList", &O::UserFileList),
        TOptionProperty{"PackFilter", K::PackFilter},
        plainText("ResFileName", &O::ResFileName),
        TOptionProperty{"ResFileUsage", K::ResFileUsage},
    };
    return properties;
}

// The result points into the shared table, not into an option set; apply its member pointer to a
// particular TArchiverOptions to reach the value.
const TOptionProperty* FindOptionProperty(const std::string& name) {
    for (const auto& property : OptionProperties())
        if (name == property.name) return &property;
    return nullptr;
}

// A freshly reset set yields w, jo, job, jyc, jz, gr and ResFileUsage: the five switch texts hold
// UnsetString, jyc and ResFileUsage are written regardless, and the rest are at their defaults.
std::vector<std::string> StoredOptionProperties(const TArchiverOptions& options) {
    std::vector<std::string> stored;
    for (const auto& property : OptionProperties()) {
        bool write = false;
        switch (property.kind) {
            case TOptionProperty::Kind::Number:
                // jyc declares no default, so a store always writes it.
                write = std::string_view(property.name) == "jyc" ||
                        options.*property.number != NotGiven;
                break;
            case TOptionProperty::Kind::Text:
            // The test is for emptiness, not for IsUnset: UnsetString has length one, so a text
            // that is not given is still listed, while a given empty text is not.
            case TOptionProperty::Kind::PlainText: write = !(options.*property.text).empty(); break;
            case TOptionProperty::Kind::List: write = options.jx.Count() > 0; break;
            case TOptionProperty::Kind::PackFilter:
                write = options.PackFilter != pfComponent;
                break;
            case TOptionProperty::Kind::ResFileUsage: write = true; break;
        }
        if (write) stored.emplace_back(property.name);
    }
    return stored;
}

}  // namespace mizuru
