#pragma once

#include "engine/threat/Trace.h"

class FileTrace : public Trace {
 public:
  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  bool ParseTraceInfo(CustomXMLParser* parser, XmlNode element) override;
  // The file classes keep no second text.
  std::string GetTraceData() const override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
