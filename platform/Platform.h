// The platform layer in one include.
#pragma once

#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Directory.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/FileNames.h"
#include "platform/FileSearch.h"
#include "platform/FileStream.h"
#include "platform/Messages.h"
#include "platform/Program.h"
#include "platform/StringList.h"
