// Drives as they are in use: a file system of their own, mounted, so the filter watches
// them through mount marks as it does the host's root. The benchmark moves into a mount
// namespace of its own first (the host sees none of it; its children, the timed opener
// among them, see the same).
#pragma once

#include <string>

// An empty file system in memory mounted on folder (made when missing); false when it
// cannot be had (not root, no namespaces).
bool MountPrivateFolder(const std::string& folder);
void UnmountPrivateFolder(const std::string& folder);
