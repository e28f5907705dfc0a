#pragma once

#include "engine/threat/Trace.h"

class MBRTrace : public Trace {
 public:
  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  bool ParseTraceInfo(CustomXMLParser* parser, XmlNode element) override;
  // Resets the MBR's own fields only: the Trace part keeps its values.
  void SetDefaults() override;

 protected:
  const TraceKindInfo& KindInfo() const override;
};
