#pragma once

#include "engine/threat/Trace.h"
#include "platform/win_types.h"

// A threat in a block of memory a host handed over in place of a file. The caller's
// bytes are borrowed for the length of the export call that made the trace; the
// disinfected copy is owned until the export hands it to the caller.
class BufferTrace : public Trace {
 public:
  BufferTrace();
  ~BufferTrace() override;
  BufferTrace(const BufferTrace&) = delete;
  BufferTrace& operator=(const BufferTrace&) = delete;

  std::unique_ptr<Trace> Clone() const override;
  bool AddTraceInfoToXML(CustomXMLParser* parser, XmlNode element) const override;
  bool ParseTraceInfo(CustomXMLParser* parser, XmlNode element) override;
  // Its path is an element's text, which attributes alone never carry: always false.
  bool ParseTraceInfo(const TraceAttributes& attributes) override;
  bool IsFalsePositive(DuviroDigineUtils* /*utils*/) override { return false; }
  int Quarantine() override;
  void SetDefaults() override;
  // Buffers are never counted in the scan statistics.
  std::uint32_t GetScannedCount() const override { return 0; }
  std::uint32_t GetFoundCount() const override { return 0; }
  void IncScannedCount() override {}
  void IncFoundCount() override {}

  void Init(const char* name, const BYTE* bytes, DWORD length);
  // The export's return: the caller's bytes are no longer ours to read.
  void ReleaseBorrowedBuffer();
  // Hands the disinfected copy over (the caller frees it with free); null and 0 when
  // there is none or it was taken already.
  void TakeCleanBuffer(BYTE*& copy, DWORD& length);

  const BYTE* buffer;
  DWORD bufferLength;
  BYTE* cleanBuffer;
  DWORD cleanLength;

 protected:
  const TraceKindInfo& KindInfo() const override;

 private:
  void FreeCleanBuffer();
};
