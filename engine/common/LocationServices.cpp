#include "engine/common/LocationServices.h"

#include "engine/common/FileUtils.h"

std::string& LocationServices::ResolvePathEx(const char* path, std::string& out) {
  return FileUtils::ResolvePathEx(path, out, false);
}

std::string& LocationServices::ResolveImagePath(const char* imagePath, std::string& out) {
  return FileUtils::ResolvePathEx(imagePath, out, false);
}
