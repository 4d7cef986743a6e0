/*
 * Supplies what a back-end inherits when it does not override an operation, and the helpers for
 * building command lines. Operations that change, test or unpack an archive raise EArchiver, while
 * the listing calls report failure through their return values. The helpers add the archive name,
 * base folder and file list to a TCmdOpt; BaseDirFor and AddFileList share one test for response
 * files, so both make the same choice for a given command.
 */
#include "archives/Archiver.h"

#include "archives/ArchiverMessages.h"
#include "archives/ArchiverTypes.h"

namespace mizuru {

void TArchiver::LoadDLL() { throw EArchiver(messages::AbstractLoadDLL); }
void TArchiver::FreeDLL() { throw EArchiver(messages::AbstractFreeDLL); }

// Without an override, opening gives a zero handle and both find calls give -1, so a loop that
// goes on while the result is 0 ends at once. Closing reports 0.
MZ_HARC TArchiver::OpenArchive(HWND, const std::string&, uint32_t) { return 0; }
int32_t TArchiver::FindFirst(MZ_HARC, void*, const std::string&) { return -1; }
int32_t TArchiver::FindNext(MZ_HARC, void*) { return -1; }
int32_t TArchiver::CloseArchive(MZ_HARC) { return 0; }

int32_t TArchiver::Pack(HWND, const std::string&, TArchiverOptions&, const std::string&,
                        const TFileList&, bool, std::string&) {
    throw EArchiver(messages::PackNotSupported);
}
int32_t TArchiver::Delete(HWND, const std::string&, TArchiverOptions&, const std::string&,
                          const TFileList&, bool, std::string&) {
    throw EArchiver(messages::DeleteNotSupported);
}
int32_t TArchiver::Update(HWND, const std::string&, TArchiverOptions&, const std::string&,
                          const TFileList&, bool, std::string&) {
    throw EArchiver(messages::UpdateNotSupported);
}
int32_t TArchiver::MakeSfx(HWND, const std::string&, TArchiverOptions&, const std::string&,
                           std::string&) {
    throw EArchiver(messages::SfxNotSupported);
}
int32_t TArchiver::ExtractMem(HWND, const std::string&, TArchiverOptions&, const std::string&,
                              void*, uint32_t, uint32_t*) {
    throw EArchiver(messages::ExtractMemNotSupported);
}
int32_t TArchiver::CheckArchive(const std::string&, int32_t, int32_t) {
    throw EArchiver(messages::CheckNotSupported);
}

// The window is remembered, but false is returned because nothing has been registered with a
// library here.
bool TArchiver::SetOwnerWindow(HWND window, void*) {
    OwnerWindow = window;
    return false;
}

bool TArchiver::KillOwnerWindow(HWND) {
    OwnerWindow = 0;
    return false;
}

// A back-end that needs something else for packing can override this alone;
// TArchiveFile::PackFiles calls it before each pack.
void TArchiver::LoadPackDLL() { LoadDLL(); }

int32_t TArchiver::GetMemberInfo64(MZ_HARC, MZ_MEMBERINFO64&) { return MZ_ERROR_NOT_SUPPORT; }

// "-a.lzh" is written as "./-a.lzh", which names the same file; other names pass unchanged. The
// archive comes before the base folder on the command line.
void TArchiver::AddArchiveAndDir(TCmdOpt& cmd, const std::string& archiveName,
                                 const std::string& baseDir) {
    // An archive name that begins with '-' would be read as a switch.
    cmd.AddQuoted(
        "", !archiveName.empty() && archiveName.front() == '-' ? "./" + archiveName : archiveName);
    cmd.AddPath("", TCmdOpt::NeutralizeLeadingAt(baseDir));
}

// All three must hold: the caller asks for a response file, its name has been set, and that name
// is not empty.
bool TArchiver::UsesResponseFile(const TArchiverOptions& options, bool useResFile) {
    return useResFile && !IsUnset(options.ResFileName) && !options.ResFileName.empty();
}

// A base folder given by the caller is returned as it is. Otherwise "./" is supplied only if the
// command takes a base folder, no response file is used and the first name ends in '/'. So
// "docs/", "a.txt" gives "./", while "a.txt", "docs/" or an empty list gives back the empty or
// unset value.
std::string TArchiver::BaseDirFor(const std::string& baseDir, const TArchiverOptions& options,
                                  const TFileList& files, bool useResFile, TBaseDirUse use) {
    if (!baseDir.empty() && !IsUnset(baseDir)) return baseDir;
    if (use == TBaseDirUse::NotTaken || UsesResponseFile(options, useResFile)) return baseDir;
    bool first = true, endsWithSlash = false;
    ForEachFileName(files, [&](const std::string& name) {
        // Only the first name decides; the later ones are visited without effect.
        if (first) endsWithSlash = !name.empty() && name.back() == '/';
        first = false;
    });
    return endsWithSlash ? "./" : baseDir;
}

void TArchiver::AddFileList(TCmdOpt& cmd, const TArchiverOptions& options, const TFileList& files,
                            bool useResFile) {
    if (UsesResponseFile(options, useResFile))
        cmd.AddResponseFile(files, options.ResFileName);
    else
        cmd.AddFiles("", files);
    // The user's own list is added after the files in both cases, so it adds to them and does not
    // replace them.
    cmd.Add(options.UserFileList);
}

// Never returns null: a missing entry raises EArchiver naming the library file and the entry, so
// callers need no check of their own.
void* GetDLLProc(platform::HMODULE module, const char* entryName) {
    if (void* address = platform::GetProcAddress(module, entryName)) return address;
    throw EArchiver(platform::GetModuleFileName(module) + messages::EntryInfix + entryName +
                    messages::EntrySuffix);
}

}  // namespace mizuru
