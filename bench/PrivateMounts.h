// Drives as they are in use: a file system of their own, mounted, so the filter watches
// them through mount marks as it does the host's root. The benchmark moves into a mount
// namespace of its own first (the host sees none of it; its children, the timed opener
// among them, see the same).
#pragma once

#include <string>
#include <vector>

// An empty file system in memory mounted on folder (made when missing); false when it
// cannot be had (not root, no namespaces).
bool MountPrivateFolder(const std::string& folder);
void UnmountPrivateFolder(const std::string& folder);

// Such a folder with count small files holding text; their paths. mounted turns false when
// the folder could not be mounted.
std::vector<std::string> MountFolderOfFiles(const std::string& folder, int count, const std::string& text,
                                            bool& mounted);
