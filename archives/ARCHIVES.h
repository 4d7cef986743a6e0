// The archive component: option set, back-end base class, command-text builder, the
// component itself and archive type detection.
#pragma once

#include "archives/ArchiveFile.h"
#include "archives/Archiver.h"
#include "archives/ArchiverMessages.h"
#include "archives/ArchiverOptions.h"
#include "archives/ArchiverTypes.h"
#include "archives/BackendRegistry.h"
#include "archives/CmdOpt.h"
#include "archives/FileList.h"
