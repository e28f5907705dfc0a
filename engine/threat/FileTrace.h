#pragma once

#include "engine/threat/Trace.h"

class FileTrace : public Trace {
 public:
  FileTrace();

  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  bool ParseTraceInfo(CustomXMLParser* parser, XmlNode element) override;
  // The file classes keep no second text.
  std::string GetTraceData() const override;
  void SetDefaults() override;

  // Fills the trace for one file: its long full path (the path as given when hidden or
  // missing), its length (measured when fileLength is negative), the CRC8 and its hex text,
  // the MD5 when asked (never for an archive member) and whether it is a folder's stream.
  void Init(const char* path, const QdfwCRC8* crc, std::int32_t fileLength, bool isHidden, bool computeMD5);

  bool isFolderADS;
  std::int32_t fileSize;

 protected:
  const TraceKindInfo& KindInfo() const override;
  // The file identity a clone of any file class carries.
  void CopyFileIdentity(FileTrace& copy) const;
};
