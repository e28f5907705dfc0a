#pragma once

#include "engine/threat/Trace.h"

class BufferTrace : public Trace {
 public:
  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  bool ParseTraceInfo(CustomXMLParser* parser, XmlNode element) override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
