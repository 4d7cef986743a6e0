// The archive component: one archive file, its option set, its type and the back-end that
// knows that type's library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archives/Archiver.h"
#include "archives/ArchiverOptions.h"
#include "archives/ArchiverTypes.h"
#include "archives/FileList.h"

namespace mizuru {

class TProgressRelay;

class TArchiveFile {
public:
    explicit TArchiveFile(void* owner = nullptr);
    ~TArchiveFile();
    TArchiveFile(const TArchiveFile&) = delete;
    TArchiveFile& operator=(const TArchiveFile&) = delete;

    // Setting the name chooses the type from its extension and creates that type's back-end;
    // an extension that names no type keeps the current type and back-end.
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& value);

    TArchiverType ArchiverType() const { return archiverType_; }
    void SetArchiverType(TArchiverType value);

    // The output buffer handed to the library; its length is the buffer size.
    int32_t OutputSize() const { return static_cast<int32_t>(output_.size()); }
    void SetOutputSize(int32_t size);
    std::string& Output() { return output_; }
    const std::string& Output() const { return output_; }

    TArchiverOptions& Options() { return *options_; }
    const TArchiverOptions& Options() const { return *options_; }

    TArchiverProgressEvent OnProgress;

    const std::string& LastCommand() const { return lastCommand_; }
    TArchiver* Archiver() const { return archiver_.get(); }
    // The hidden window that receives the library's progress while a pack runs with OnProgress
    // assigned: made at the first such pack, kept until the component goes; 0 before.
    HWND ProgressWindow() const;

    // Packs Files into FileName: the library's result, 0 when nothing was to be packed, 32800
    // when the listing was aborted. options may be null for the component's own set.
    int32_t PackFiles(HWND ownerWindow, const TArchiverOptions* options, const std::string& baseDir,
                      const TFileList& files);

    // Relays a progress notification to OnProgress.
    void DoProgress(int32_t state, MZ_EXTRACTINGINFOEX* lpEis, bool& abort);

    // While stored settings are being applied, types without a back-end are stored rather
    // than refused.
    void BeginReadingSettings() { readingSettings_ = true; }
    void EndReadingSettings() { readingSettings_ = false; }
    bool ReadingSettings() const { return readingSettings_; }

    void* Owner() const { return owner_; }

private:
    int32_t PackStep(HWND ownerWindow, TArchiverOptions& options, const std::string& baseDir,
                     const TFileList& files);

    void* owner_;
    TArchiverType archiverType_ = atAutoDetect;
    std::unique_ptr<TArchiver> archiver_;
    std::unique_ptr<TArchiverOptions> options_;
    std::string fileName_ = UnsetString;
    std::string lastCommand_;
    std::string output_;
    std::unique_ptr<TProgressRelay> progressRelay_;
    bool readingSettings_ = false;
};

// The type of an archive by its name's extension (".exe" by probing), or by asking every
// back-end's probe in turn (the last one that accepts wins). Never raises for probing.
TArchiverType DetectArchiverType(const std::string& fileName, bool byExtension);

}  // namespace mizuru
