#pragma once

#include "engine/threat/Trace.h"

// A browser cookie file the definitions match; cleaning moves the file into quarantine.
class CookieTrace : public Trace {
 public:
  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  using Trace::ParseTraceInfo;
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  int Quarantine() override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
