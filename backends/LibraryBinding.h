// How the back-ends reach their archiver libraries: module handles loaded by name, entry points
// bound at first use and cached until release, and the typed calls of the common entries.
//
// TArchiverEntries holds the typed calls once, over any source of entry addresses. A back-end
// over one library keeps one TLibraryBinding as a static object, so all objects of the class
// share it; a library stays loaded until Release (which nothing in the component calls). The
// ZIP back-end, whose entries come from any of three libraries, is a source of its own over
// three TLibraryModule handles.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <mizuru/arcapi.h>

#include "archives/ArchiverTypes.h"
#include "platform/DynamicLibrary.h"

namespace mizuru {

// The entries of an archiver library, named prefix + suffix ("Unlha", "UnlhaOpenArchive", ...).
enum class TArchiverEntry : uint8_t {
    Command,
    OpenArchive,
    CloseArchive,
    FindFirst,
    FindNext,
    ExtractMem,
    CheckArchive,
    SetOwnerWindowEx,
    KillOwnerWindowEx,
    GetArchiveType,  // the TAR library's own entry
    // Optional entries: bound where the library has them (TLibraryBinding::HasEntry), done
    // without elsewhere.
    GetMemberInfo64,
    Count
};

// "" for Command, "OpenArchive", ... appended to the family prefix.
const char* EntrySuffix(TArchiverEntry entry);

// Command, OpenArchive, CloseArchive, FindFirst, CheckArchive and GetArchiveType load the
// library before binding; FindNext, ExtractMem and the owner-window entries rely on the load
// done when the back-end was created.
bool EntryLoadsFirst(TArchiverEntry entry);

// One library's module handle. A failed load is not remembered: the next load tries again.
class TLibraryModule {
public:
    explicit TLibraryModule(std::string libraryName) : libraryName_(std::move(libraryName)) {}

    // Loads the library unless it is loaded; true when it is loaded afterwards.
    bool TryLoad();
    // Unloads it when it is loaded.
    void Unload();
    bool IsLoaded() const { return module_ != 0; }
    platform::HMODULE Module() const { return module_; }
    const std::string& LibraryName() const { return libraryName_; }
    // GetDLLProc on this module: raises EArchiver naming the module path and the entry when the
    // library lacks it (or is not loaded).
    void* GetProc(const std::string& entryName) const;

private:
    std::string libraryName_;
    platform::HMODULE module_ = 0;
};

// The typed calls of the common entries, over whatever finds the entries' addresses.
class TArchiverEntries {
public:
    // The entry's address, bound at first use; raises EArchiver when it cannot be bound.
    virtual void* Entry(TArchiverEntry entry) = 0;

    // A command's output buffer is the caller's string: its length is the size, and an empty
    // string gives a null buffer and size 0. Command and ExtractMem raise, after the library
    // has returned, an error that a progress handler raised while it ran (the library itself
    // was told to stop).
    int32_t Command(HWND window, const std::string& command, std::string& output);
    MZ_HARC OpenArchive(HWND window, const std::string& archiveName, uint32_t mode);
    int32_t CloseArchive(MZ_HARC handle);
    int32_t FindFirst(MZ_HARC handle, const std::string& wildName, void* info);
    int32_t FindNext(MZ_HARC handle, void* info);
    int32_t ExtractMem(HWND window, const std::string& command, void* buffer, uint32_t size,
                       uint32_t* writtenSize);
    int32_t CheckArchive(const std::string& archiveName, int32_t mode);
    int32_t SetOwnerWindowEx(HWND window, void* callback);
    int32_t KillOwnerWindowEx(HWND window);
    int32_t GetArchiveType(const std::string& archiveName);
    // The optional entry: call it only where the library has it.
    int32_t GetMemberInfo64(MZ_HARC handle, MZ_MEMBERINFO64& info);

protected:
    ~TArchiverEntries() = default;
};

// A library serving one back-end alone, with the back-end's message for a missing library.
class TLibraryBinding final : public TArchiverEntries {
public:
    TLibraryBinding(std::string libraryName, std::string prefix, std::string missingMessage)
        : module_(std::move(libraryName)),
          prefix_(std::move(prefix)),
          missingMessage_(std::move(missingMessage)) {}

    // Loads the library unless it is loaded; raises EArchiver with the missing message when it
    // cannot be loaded.
    void Load();
    // Forgets every cached entry, then unloads the library.
    void Release();
    bool IsLoaded() const { return module_.IsLoaded(); }
    platform::HMODULE Module() const { return module_.Module(); }

    // Loads first when the entry does (EntryLoadsFirst), then binds prefix + suffix at first use
    // and keeps it until Release. A missing entry raises and stays unbound.
    void* Entry(TArchiverEntry entry) override;
    // True when the library is loaded and has the entry (bound and kept as Entry would).
    // Neither loads nor raises: for an entry a back-end uses only where the library offers it.
    bool HasEntry(TArchiverEntry entry);

private:
    TLibraryModule module_;
    std::string prefix_;
    std::string missingMessage_;
    std::array<void*, static_cast<std::size_t>(TArchiverEntry::Count)> entries_{};
};

}  // namespace mizuru
