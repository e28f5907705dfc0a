// The next-boot lists of the engine utilities, reached from a translation unit that sees
// the traces' cleaning interface (which declares its own RebootCleanerSetup until the two
// are joined).
#pragma once

#include <string>

class DuviroDigineUtils;
class SystemData;

bool CreateNextBootLists(DuviroDigineUtils& utils, SystemData* data);
bool OpenNextBootLists(DuviroDigineUtils& utils);
// Closes the lists and gives the next-boot delete list's text.
std::string CloseNextBootLists(DuviroDigineUtils& utils);
