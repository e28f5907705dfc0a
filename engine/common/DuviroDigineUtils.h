// The per-context engine service object.
#pragma once

#include <string>

class DuviroDigineUtils {
 public:
  // out = the current UTC time as "%Y-%m-%dT%H:%M:%S", no zone suffix; returns out.
  static const std::string& GetCurrentDateTimeStampUTC(std::string& out);
};
