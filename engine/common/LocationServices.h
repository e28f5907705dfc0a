// What the rootkit-engine queries and the COM and registry location resolution of
// DuviroDigineUtils borrow from the rest of their engine context: the service object's
// resolution of registered server paths, the special-folder model's resolution of a
// service's image path, and the all-users flag of the CLSID lookups. The defaults stand
// for a context that has none of them: the file utilities' path resolution, and all users.
#pragma once

#include <string>

class LocationServices {
 public:
  virtual ~LocationServices() = default;
  // A path as the registry or a process list holds it, turned into a real file path, or
  // empty when no file is found.
  virtual std::string& ResolvePathEx(const char* path, std::string& out);
  // A service's ImagePath (relative to the system folders, "\SystemRoot\..." and the
  // like), turned into a file path, or empty.
  virtual std::string& ResolveImagePath(const char* imagePath, std::string& out);
  // Whether the CLSID lookups visit every user's classes as well as the machine's.
  virtual bool AllUsers() { return true; }
};
