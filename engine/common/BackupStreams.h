// The reading loop of FileUtils::ListADS over an open file, kept apart so that backup
// records of any shape can be fed to it directly (its fuzz target does).
#pragma once

#include <string>

#include "engine/common/FileUtils.h"

// Reads file's backup records with the listing's backup calls and calls its
// callback(fileName, stream name, size, context) for each named stream, skipping over
// every stream's data; stops when the callback answers 0. Records that cannot be read,
// names longer than 259 characters (518 bytes) and failed seeks are reported as engine
// error 6 with path. The backup context is released at the end.
void ListBackupStreams(HANDLE file, const std::string& path, const char* fileName, const StreamListing& listing);
