// The frame's trace log: named sources of lines, a log that formats them and hands them to
// a callback, to a chain of sinks, to another log it forwards to, or to the debugger
// output; and the default log that the diagnostics channel writes through.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// An unnamed mutex and the error of its creation (0: it worked).
class UblMutex {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  std::uint32_t error() const { return 0; }

 private:
  std::recursive_mutex mutex_;
};

// A high-resolution timer; unit 0 ticks (nanoseconds here), 1 s, 2 ms, 3 us, 4 ns.
class cTimer {
 public:
  explicit cTimer(int unit);
  void start();
  void stop();
  std::uint64_t elapsed() const;

 private:
  int unit_;
  std::uint64_t start_ = 0;
  std::uint64_t stop_ = 0;
  bool running_ = false;
};

class cAbstractTraceLog;

// Receives formatted lines; chained one after another.
class cTlSink {
 public:
  virtual ~cTlSink() = default;
  virtual void setNext(cTlSink* next) = 0;
  virtual cTlSink* next() const = 0;
  virtual void dump() = 0;
  virtual void enableTracing(bool on) = 0;
  virtual void enableLogging(bool on) = 0;
  virtual void write(int level, const std::string& text) = 0;
};

// A named producer of lines. Log levels 0 "Mute" to 4 "Info", trace levels 0 to 3.
class cTlDataSource {
 public:
  explicit cTlDataSource(const std::string& name);
  virtual ~cTlDataSource() = default;

  void setSourceName(const std::string& name);
  const std::string& name() const { return name_; }
  bool setLogLevel(int level);
  bool setTraceLevel(int level);
  int logLevel() const;
  int traceLevel() const;
  void enableLogging(bool on);
  void enableTracing(bool on);
  bool isLogEnabled(int level) const;
  // Writes text as a log line of level (the owner sees level + 2).
  void log(const char* function, int level, const std::string& text);
  void logFormat(const char* function, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void dump() const;

  cAbstractTraceLog* owner = nullptr;
  cTlDataSource* next = nullptr;

 private:
  std::string name_;
  int logLevel_ = 0;
  int traceLevel_ = 0;
  bool loggingEnabled_ = false;
  bool tracingEnabled_ = false;
  mutable std::mutex lock_;
};

using TraceLineCallback = void (*)(int level, const char* text);

class cAbstractTraceLog {
 public:
  virtual ~cAbstractTraceLog() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual bool addSource(cTlDataSource* source, bool rename) = 0;
  virtual bool addSink(cTlSink* sink) = 0;
  virtual bool forwardTo(cAbstractTraceLog* log) = 0;
  virtual cTlDataSource* findSource(const std::string& name) = 0;
  virtual bool setSourceLogLevel(const std::string& name, int level) = 0;
  virtual bool setSourceTraceLevel(const std::string& name, int level) = 0;
  virtual void writeLine(int level, const std::string& text, bool takeLock) = 0;
  virtual void addClient(cAbstractTraceLog* log) = 0;
  virtual void removeClient(cAbstractTraceLog* log) = 0;
  virtual void stopForwarding() = 0;
  virtual void setName(const std::string& name) = 0;
  virtual std::string name() = 0;
  virtual void setCallback(TraceLineCallback callback) = 0;
  virtual bool setAllLogLevels(int level) = 0;
  virtual bool setAllTraceLevels(int level) = 0;
  virtual void enableTracing(bool on, bool propagate) = 0;
  virtual void enableLogging(bool on, bool propagate) = 0;
  virtual cTlDataSource* firstSource() = 0;
  virtual cTlSink* firstSink() = 0;
  virtual bool isForwarded() = 0;
  virtual void dumpSources(const std::string& prefix) = 0;
  virtual std::vector<cAbstractTraceLog*> clients() = 0;
  virtual void dump() = 0;
  virtual void formatLine(cTlDataSource* source, int level, const char* function, const std::string& message,
                          const char* text, std::uint32_t flags, std::int32_t number, const char* string) = 0;
};

class cTraceLog : public cAbstractTraceLog {
 public:
  explicit cTraceLog(const std::string& name);
  ~cTraceLog() override;

  void lock() override { mLock.lock(); }
  void unlock() override { mLock.unlock(); }
  bool addSource(cTlDataSource* source, bool rename) override;
  bool addSink(cTlSink* sink) override;
  bool forwardTo(cAbstractTraceLog* log) override;
  cTlDataSource* findSource(const std::string& name) override;
  bool setSourceLogLevel(const std::string& name, int level) override;
  bool setSourceTraceLevel(const std::string& name, int level) override;
  void writeLine(int level, const std::string& text, bool takeLock) override;
  void addClient(cAbstractTraceLog* log) override;
  void removeClient(cAbstractTraceLog* log) override;
  void stopForwarding() override;
  void setName(const std::string& name) override;
  std::string name() override { return name_; }
  void setCallback(TraceLineCallback callback) override;
  bool setAllLogLevels(int level) override;
  bool setAllTraceLevels(int level) override;
  void enableTracing(bool on, bool propagate) override;
  void enableLogging(bool on, bool propagate) override;
  cTlDataSource* firstSource() override { return sources_; }
  cTlSink* firstSink() override { return sinks_; }
  bool isForwarded() override { return target_ != nullptr; }
  void dumpSources(const std::string& prefix) override;
  std::vector<cAbstractTraceLog*> clients() override;
  void dump() override;
  void formatLine(cTlDataSource* source, int level, const char* function, const std::string& message, const char* text,
                  std::uint32_t flags, std::int32_t number, const char* string) override;

 protected:
  UblMutex mLock;
  cTlSink* sinks_ = nullptr;

 private:
  std::string name_;
  cTlDataSource* sources_ = nullptr;
  std::map<std::string, cTlDataSource*> names_;
  cAbstractTraceLog* target_ = nullptr;
  std::list<cAbstractTraceLog*> clients_;
  TraceLineCallback callback_ = nullptr;
  bool loggingEnabled_ = false;
  bool tracingEnabled_ = false;
};

class cThreadedTraceLog : public cTraceLog {
 public:
  using cTraceLog::cTraceLog;
  virtual bool removeSink(cTlSink* sink);
};

// The process's default log, its source "ubl" (log level 2, warnings and errors), built
// at first use and kept for the life of the process.
cThreadedTraceLog* ublDefaultLog();
cTlDataSource* ublDefaultSource();

// Prints to the console stream (standard output); used by the dump operations.
void ublPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
