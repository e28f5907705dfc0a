// The process-wide cleaner action per threat category, kept under the engine critical
// section. The results document writes the list and reads it back; the cleaner's options
// hand their category actions to this list.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ThreatCategoryActions {
 public:
  using Map = std::map<std::string, std::int16_t>;  // ordinal order of the category name

  // Sets the action of the category, keyed by its exact text. A null or empty category:
  // false with last error 16007, logged.
  static bool AddThreatCategoryAction(const char* category, int action);
  // A copy of the list.
  static void GetThreatCategoryActions(Map& actions);
  static void ClearThreatCategoryActions();
};
