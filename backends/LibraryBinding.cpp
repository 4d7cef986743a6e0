/*
 * Binds the functions of an archiver library by name at run time and calls them through typed
 * pointers. A typed call in TArchiverEntries asks the virtual Entry for an address, casts it to
 * that entry's procedure type and passes its arguments on. TLibraryBinding answers from its cache,
 * or builds the name from prefix and suffix and looks it up in its module. Cached addresses are
 * valid only while the module stays loaded, so the two are dropped together.
 */
#include "backends/LibraryBinding.h"

#include "archives/Archiver.h"
#include "platform/Messages.h"

namespace mizuru {

// With the prefix "Tar", CheckArchive becomes "TarCheckArchive" and Command is plain "Tar". An
// enumerator without a case here would end at the final "" and be bound to the command's function
// under the wrong type.
const char* EntrySuffix(TArchiverEntry entry) {
    switch (entry) {
        case TArchiverEntry::Command: return "";
        case TArchiverEntry::OpenArchive: return "OpenArchive";
        case TArchiverEntry::CloseArchive: return "CloseArchive";
        case TArchiverEntry::FindFirst: return "FindFirst";
        case TArchiverEntry::FindNext: return "FindNext";
        case TArchiverEntry::ExtractMem: return "ExtractMem";
        case TArchiverEntry::CheckArchive: return "CheckArchive";
        case TArchiverEntry::SetOwnerWindowEx: return "SetOwnerWindowEx";
        case TArchiverEntry::KillOwnerWindowEx: return "KillOwnerWindowEx";
        case TArchiverEntry::GetArchiveType: return "GetArchiveType";
        case TArchiverEntry::GetMemberInfo64: return "GetMemberInfo64";
        // Count is the size of the entry table, not an entry. It is listed in place of a default,
        // so a compiler that checks enum switches can report a missing enumerator.
        case TArchiverEntry::Count: break;
    }
    return "";
}

// An entry not listed here falls to the default, and its caller must have loaded the library
// beforehand.
bool EntryLoadsFirst(TArchiverEntry entry) {
    switch (entry) {
        case TArchiverEntry::Command:
        case TArchiverEntry::OpenArchive:
        case TArchiverEntry::CloseArchive:
        case TArchiverEntry::FindFirst:
        case TArchiverEntry::CheckArchive:
        case TArchiverEntry::GetArchiveType: return true;
        default: return false;
    }
}

// --- TLibraryModule -------------------------------------------------------------------------

bool TLibraryModule::TryLoad() {
    // The single FreeLibrary in Unload balances one load, so a module already held is not loaded
    // again.
    if (module_ == 0) module_ = platform::LoadLibrary(libraryName_);
    return module_ != 0;
}

void TLibraryModule::Unload() {
    if (module_ == 0) return;
    platform::FreeLibrary(module_);
    // Makes IsLoaded false and a second Unload harmless, and lets TryLoad start afresh.
    module_ = 0;
}

void* TLibraryModule::GetProc(const std::string& entryName) const {
    return GetDLLProc(module_, entryName.c_str());
}

// --- TLibraryBinding ------------------------------------------------------------------------

void TLibraryBinding::Load() {
    if (!module_.TryLoad()) throw EArchiver(missingMessage_);
}

void TLibraryBinding::Release() {
    // The addresses point into the module. Left in place, they would be returned by Entry without
    // a lookup, even after the library had been loaded again elsewhere in memory.
    entries_.fill(nullptr);
    module_.Unload();
}

void* TLibraryBinding::Entry(TArchiverEntry entry) {
    if (EntryLoadsFirst(entry)) Load();
    // A reference to the table slot, so the assignment below fills the cache itself. When GetProc
    // raises, the slot stays null and the next call looks again.
    void*& cached = entries_[static_cast<std::size_t>(entry)];
    if (!cached) cached = module_.GetProc(prefix_ + EntrySuffix(entry));
    return cached;
}

bool TLibraryBinding::HasEntry(TArchiverEntry entry) {
    void*& cached = entries_[static_cast<std::size_t>(entry)];
    // GetProcAddress is used instead of GetProc because a missing entry is a normal answer here. A
    // miss is not stored, so it is looked up again next time.
    if (!cached && module_.IsLoaded())
        cached = platform::GetProcAddress(module_.Module(), (prefix_ + EntrySuffix(entry)).c_str());
    return cached != nullptr;
}

// --- typed calls ----------------------------------------------------------------------------

namespace {

// Calls an entry that may send progress messages while it runs. An error that the progress
// handler raised could not cross the library, which was told to stop instead: it is raised
// here, once the library has cleaned up and returned.
template <class Proc, class... Args>
int32_t CallSendingProgress(Proc proc, Args... args) {
    // Drops an error left over from earlier, so that the check after the call concerns this call
    // alone. When that check raises, the library's result code is lost to the caller.
    platform::DiscardWindowError();
    const int32_t result = proc(args...);
    platform::RaiseWindowError();
    return result;
}

}  // namespace

// The caller must size output beforehand: a string of 1024 characters offers 1024 bytes. It is not
// shortened afterwards, so its length does not tell how much text was written.
int32_t TArchiverEntries::Command(HWND window, const std::string& command, std::string& output) {
    auto proc = reinterpret_cast<MZ_COMMAND_PROC>(Entry(TArchiverEntry::Command));
    // data() of an empty string is not null, so the null buffer has to be chosen explicitly.
    char* buffer = output.empty() ? nullptr : output.data();
    return CallSendingProgress(proc, window, command.c_str(), buffer,
                               static_cast<uint32_t>(output.size()));
}

MZ_HARC TArchiverEntries::OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) {
    auto proc = reinterpret_cast<MZ_OPENARCHIVE_PROC>(Entry(TArchiverEntry::OpenArchive));
    return proc(window, archiveName.c_str(), mode);
}

int32_t TArchiverEntries::CloseArchive(MZ_HARC handle) {
    return reinterpret_cast<MZ_CLOSEARCHIVE_PROC>(Entry(TArchiverEntry::CloseArchive))(handle);
}

int32_t TArchiverEntries::FindFirst(MZ_HARC handle, const std::string& wildName, void* info) {
    auto proc = reinterpret_cast<MZ_FINDFIRST_PROC>(Entry(TArchiverEntry::FindFirst));
    return proc(handle, wildName.c_str(), info);
}

int32_t TArchiverEntries::FindNext(MZ_HARC handle, void* info) {
    return reinterpret_cast<MZ_FINDNEXT_PROC>(Entry(TArchiverEntry::FindNext))(handle, info);
}

int32_t TArchiverEntries::ExtractMem(HWND window, const std::string& command, void* buffer,
                                     uint32_t size, uint32_t* writtenSize) {
    auto proc = reinterpret_cast<MZ_EXTRACTMEM_PROC>(Entry(TArchiverEntry::ExtractMem));
    // The two null pointers fill parameters this method does not offer. The cast gives the
    // template a pointer type to deduce, which a plain 0 would not.
    return CallSendingProgress(proc, window, command.c_str(), buffer, size,
                               static_cast<void*>(nullptr), static_cast<void*>(nullptr),
                               writtenSize);
}

int32_t TArchiverEntries::CheckArchive(const std::string& archiveName, int32_t mode) {
    auto proc = reinterpret_cast<MZ_CHECKARCHIVE_PROC>(Entry(TArchiverEntry::CheckArchive));
    return proc(archiveName.c_str(), mode);
}

int32_t TArchiverEntries::SetOwnerWindowEx(HWND window, void* callback) {
    auto proc = reinterpret_cast<MZ_SETOWNERWINDOWEX_PROC>(Entry(TArchiverEntry::SetOwnerWindowEx));
    return proc(window, callback);
}

int32_t TArchiverEntries::KillOwnerWindowEx(HWND window) {
    auto proc =
        reinterpret_cast<MZ_KILLOWNERWINDOWEX_PROC>(Entry(TArchiverEntry::KillOwnerWindowEx));
    return proc(window);
}

int32_t TArchiverEntries::GetArchiveType(const std::string& archiveName) {
    auto proc = reinterpret_cast<MZ_GETARCHIVETYPE_PROC>(Entry(TArchiverEntry::GetArchiveType));
    return proc(archiveName.c_str());
}

// Entry raises when the name is missing; TLibraryBinding::HasEntry is the test that does not.
int32_t TArchiverEntries::GetMemberInfo64(MZ_HARC handle, MZ_MEMBERINFO64& info) {
    auto proc = reinterpret_cast<MZ_GETMEMBERINFO64_PROC>(Entry(TArchiverEntry::GetMemberInfo64));
    return proc(handle, &info);
}

}  // namespace mizuru
