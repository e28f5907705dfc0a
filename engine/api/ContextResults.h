// The results back-end of an engine context: its detected threats and the results
// document written from them and read back into them.
#pragma once

#include <string>
#include <string_view>

#include "engine/api/EngineBackEnds.h"

class DuviroDigineManager;

class ContextResults final : public ResultsBackEnd {
 public:
  explicit ContextResults(DuviroDigineManager& context) : context_(context) {}

  void AttachScanner(Scanner& scanner) override;
  void Reset() override;
  void Cleanup() override;
  const std::string* ToXML() override;
  bool LoadDocument(std::string_view document) override;

 private:
  DuviroDigineManager& context_;
  std::string text_;
};

ResultsBackEnd* MakeContextResults(DuviroDigineManager& context);
