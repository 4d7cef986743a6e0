#include "backends/LibraryBinding.h"

#include "archives/Archiver.h"

namespace mizuru {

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
        case TArchiverEntry::Count: break;
    }
    return "";
}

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
    if (module_ == 0) module_ = platform::LoadLibrary(libraryName_);
    return module_ != 0;
}

void TLibraryModule::Unload() {
    if (module_ == 0) return;
    platform::FreeLibrary(module_);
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
    entries_.fill(nullptr);
    module_.Unload();
}

void* TLibraryBinding::Entry(TArchiverEntry entry) {
    if (EntryLoadsFirst(entry)) Load();
    void*& cached = entries_[static_cast<std::size_t>(entry)];
    if (!cached) cached = module_.GetProc(prefix_ + EntrySuffix(entry));
    return cached;
}

int32_t TLibraryBinding::Command(HWND window, const std::string& command, std::string& output) {
    return CallCommand(Entry(TArchiverEntry::Command), window, command, output);
}
MZ_HARC TLibraryBinding::OpenArchive(HWND window, const std::string& archiveName, uint32_t mode) {
    return CallOpenArchive(Entry(TArchiverEntry::OpenArchive), window, archiveName, mode);
}
int32_t TLibraryBinding::CloseArchive(MZ_HARC handle) {
    return CallCloseArchive(Entry(TArchiverEntry::CloseArchive), handle);
}
int32_t TLibraryBinding::FindFirst(MZ_HARC handle, const std::string& wildName, void* info) {
    return CallFindFirst(Entry(TArchiverEntry::FindFirst), handle, wildName, info);
}
int32_t TLibraryBinding::FindNext(MZ_HARC handle, void* info) {
    return CallFindNext(Entry(TArchiverEntry::FindNext), handle, info);
}
int32_t TLibraryBinding::ExtractMem(HWND window, const std::string& command, void* buffer,
                                    uint32_t size, uint32_t* writtenSize) {
    return CallExtractMem(Entry(TArchiverEntry::ExtractMem), window, command, buffer, size, writtenSize);
}
int32_t TLibraryBinding::CheckArchive(const std::string& archiveName, int32_t mode) {
    return CallCheckArchive(Entry(TArchiverEntry::CheckArchive), archiveName, mode);
}
int32_t TLibraryBinding::SetOwnerWindowEx(HWND window, void* callback) {
    return CallSetOwnerWindowEx(Entry(TArchiverEntry::SetOwnerWindowEx), window, callback);
}
int32_t TLibraryBinding::KillOwnerWindowEx(HWND window) {
    return CallKillOwnerWindowEx(Entry(TArchiverEntry::KillOwnerWindowEx), window);
}
int32_t TLibraryBinding::GetArchiveType(const std::string& archiveName) {
    auto proc = reinterpret_cast<MZ_GETARCHIVETYPE_PROC>(Entry(TArchiverEntry::GetArchiveType));
    return proc(archiveName.c_str());
}

// --- typed calls ----------------------------------------------------------------------------

int32_t CallCommand(void* entry, HWND window, const std::string& command, std::string& output) {
    auto proc = reinterpret_cast<MZ_COMMAND_PROC>(entry);
    char* buffer = output.empty() ? nullptr : output.data();
    return proc(window, command.c_str(), buffer, static_cast<uint32_t>(output.size()));
}

MZ_HARC CallOpenArchive(void* entry, HWND window, const std::string& archiveName, uint32_t mode) {
    return reinterpret_cast<MZ_OPENARCHIVE_PROC>(entry)(window, archiveName.c_str(), mode);
}

int32_t CallCloseArchive(void* entry, MZ_HARC handle) {
    return reinterpret_cast<MZ_CLOSEARCHIVE_PROC>(entry)(handle);
}

int32_t CallFindFirst(void* entry, MZ_HARC handle, const std::string& wildName, void* info) {
    return reinterpret_cast<MZ_FINDFIRST_PROC>(entry)(handle, wildName.c_str(), info);
}

int32_t CallFindNext(void* entry, MZ_HARC handle, void* info) {
    return reinterpret_cast<MZ_FINDNEXT_PROC>(entry)(handle, info);
}

int32_t CallExtractMem(void* entry, HWND window, const std::string& command, void* buffer,
                       uint32_t size, uint32_t* writtenSize) {
    return reinterpret_cast<MZ_EXTRACTMEM_PROC>(entry)(window, command.c_str(), buffer, size,
                                                       nullptr, nullptr, writtenSize);
}

int32_t CallCheckArchive(void* entry, const std::string& archiveName, int32_t mode) {
    return reinterpret_cast<MZ_CHECKARCHIVE_PROC>(entry)(archiveName.c_str(), mode);
}

int32_t CallSetOwnerWindowEx(void* entry, HWND window, void* callback) {
    return reinterpret_cast<MZ_SETOWNERWINDOWEX_PROC>(entry)(window, callback);
}

int32_t CallKillOwnerWindowEx(void* entry, HWND window) {
    return reinterpret_cast<MZ_KILLOWNERWINDOWEX_PROC>(entry)(window);
}

}  // namespace mizuru
