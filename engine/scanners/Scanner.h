#pragma once

#include "engine/results/StatsSummary.h"

class Scanner {
 public:
  virtual ~Scanner() = default;

  ScannerStatsSummary* scannerStats = nullptr;
};
