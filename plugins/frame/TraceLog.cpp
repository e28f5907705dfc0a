#include "plugins/frame/TraceLog.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <set>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/threads.h"
#include "plugins/frame/Diagnostics.h"

namespace {

const char* const kLogLevelNames[] = {"Mute", "Error", "Warn", "Diag", "Info"};
const char* const kTraceLevelNames[] = {"Mute", "Major", "Intermediate", "Minor"};

std::uint64_t NowNanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// What every log of the process shares when it formats a line, under its own lock.
struct LineClock {
  std::mutex lock;
  bool started = false;
  cTimer timer{3};
  std::uint64_t baseMicros = 0;
  char marker = ':';
};

LineClock& Clock() {
  static LineClock clock;
  return clock;
}

std::string Format(const char* format, std::va_list args) {
  char buffer[8192];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

}  // namespace

// ---- cTimer ----

cTimer::cTimer(int unit) : unit_(unit) {}

void cTimer::start() {
  start_ = NowNanoseconds();
  stop_ = 0;
  running_ = true;
}

void cTimer::stop() {
  stop_ = NowNanoseconds();
  running_ = false;
}

std::uint64_t cTimer::elapsed() const {
  const std::uint64_t ticks = (running_ ? NowNanoseconds() : stop_) - start_;
  switch (unit_) {
    case 0: return ticks;
    case 1: return ticks / 1000000000u;
    case 2: return ticks / 1000000u;
    case 3: return ticks / 1000u;
    case 4: return ticks;
    default: return 0;
  }
}

// ---- cTlDataSource ----

cTlDataSource::cTlDataSource(const std::string& name) { setSourceName(name); }

void cTlDataSource::setSourceName(const std::string& name) {
  if (name.empty()) return;
  const bool wasNamed = !name_.empty();
  name_ = name;
  if (owner != nullptr) owner->addSource(this, wasNamed);
}

bool cTlDataSource::setLogLevel(int level) {
  std::lock_guard guard(lock_);
  if (level >= 0 && level <= 4) logLevel_ = level;
  return logLevel_ == level;
}

bool cTlDataSource::setTraceLevel(int level) {
  std::lock_guard guard(lock_);
  if (level >= 0 && level <= 3) traceLevel_ = level;
  return traceLevel_ == level;
}

int cTlDataSource::logLevel() const {
  std::lock_guard guard(lock_);
  return logLevel_;
}

int cTlDataSource::traceLevel() const {
  std::lock_guard guard(lock_);
  return traceLevel_;
}

void cTlDataSource::enableLogging(bool on) {
  std::lock_guard guard(lock_);
  loggingEnabled_ = on;
}

void cTlDataSource::enableTracing(bool on) {
  std::lock_guard guard(lock_);
  tracingEnabled_ = on;
}

bool cTlDataSource::isLogEnabled(int level) const {
  std::lock_guard guard(lock_);
  return owner != nullptr && logLevel_ >= level && loggingEnabled_;
}

void cTlDataSource::log(const char* function, int level, const std::string& text) {
  if (!isLogEnabled(level)) return;
  owner->formatLine(this, level + 2, function, text, nullptr, 0x80, 0, nullptr);
}

void cTlDataSource::logFormat(const char* function, int level, const char* format, ...) {
  if (!isLogEnabled(level)) return;
  std::va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  owner->formatLine(this, level + 2, function, text, nullptr, 0xA0, 0, nullptr);
}

void cTlDataSource::dump() const {
  std::lock_guard guard(lock_);
  ublPrint("Dumping cTlDataSource '%s':\n", name_.c_str());
  ublPrint(" traceLog '%s'\n", owner != nullptr ? owner->name().c_str() : "");
  ublPrint(" logLevel %s\n", kLogLevelNames[logLevel_]);
  ublPrint(" traceLevel %s\n", kTraceLevelNames[traceLevel_]);
  ublPrint(" logging is %s\n", loggingEnabled_ ? "enabled" : "disabled");
  ublPrint(" tracing is %s\n", tracingEnabled_ ? "enabled" : "disabled");
  ublPrint("//------------------------\n");
}

// ---- cTraceLog ----

cTraceLog::cTraceLog(const std::string& name) : name_(name) {}

cTraceLog::~cTraceLog() {
  std::lock_guard guard(mLock);
  // Every source registered here goes with the log, once: one whose name a later source took
  // over is in the list but no longer in the map.
  std::set<cTlDataSource*> owned;
  for (cTlDataSource* s = sources_; s != nullptr && owned.insert(s).second; s = s->next) {
  }
  for (auto& [name, source] : names_) owned.insert(source);
  sources_ = nullptr;
  sinks_ = nullptr;
  target_ = nullptr;
  names_.clear();
  for (cTlDataSource* source : owned) delete source;
}

bool cTraceLog::addSource(cTlDataSource* source, bool rename) {
  if (source == nullptr || source->name().empty()) return false;
  std::lock_guard guard(mLock);
  if (rename) {
    for (auto it = names_.begin(); it != names_.end(); ++it) {
      if (it->second == source) {
        names_.erase(it);
        break;
      }
    }
    return names_.emplace(source->name(), source).second;
  }
  if (names_.count(source->name()) != 0) ublError("Duplicate name found during rename: %s\n", source->name().c_str());
  source->next = sources_;
  sources_ = source;
  names_[source->name()] = source;
  source->owner = this;
  return true;
}

bool cTraceLog::addSink(cTlSink* sink) {
  if (sink == nullptr) return false;
  std::lock_guard guard(mLock);
  sink->setNext(sinks_);
  sinks_ = sink;
  return true;
}

bool cTraceLog::forwardTo(cAbstractTraceLog* log) {
  if (log == nullptr || log == this) return false;
  {
    std::lock_guard guard(mLock);
    target_ = log;
  }
  log->addClient(this);
  return true;
}

cTlDataSource* cTraceLog::findSource(const std::string& name) {
  std::vector<cAbstractTraceLog*> asked;
  {
    std::lock_guard guard(mLock);
    const auto it = names_.find(name);
    if (it != names_.end()) return it->second;
    asked.assign(clients_.begin(), clients_.end());
  }
  for (cAbstractTraceLog* client : asked)
    if (cTlDataSource* found = client->findSource(name)) return found;
  return nullptr;
}

bool cTraceLog::setSourceLogLevel(const std::string& name, int level) {
  std::lock_guard guard(mLock);
  const auto it = names_.find(name);
  return it != names_.end() && it->second->setLogLevel(level);
}

bool cTraceLog::setSourceTraceLevel(const std::string& name, int level) {
  const auto it = names_.find(name);
  return it != names_.end() && it->second->setTraceLevel(level);
}

void cTraceLog::writeLine(int level, const std::string& text, bool takeLock) {
  if (takeLock) mLock.lock();
  if (target_ != nullptr) {
    target_->writeLine(level, text, true);
  } else if (callback_ != nullptr) {
    callback_(level, text.c_str());
  } else if (sinks_ != nullptr) {
    for (cTlSink* sink = sinks_; sink != nullptr; sink = sink->next()) sink->write(level, text);
  } else {
    platform::OutputDebugString(text);
  }
  if (takeLock) mLock.unlock();
}

void cTraceLog::addClient(cAbstractTraceLog* log) {
  std::lock_guard guard(mLock);
  clients_.push_back(log);
}

void cTraceLog::removeClient(cAbstractTraceLog* log) {
  std::lock_guard guard(mLock);
  clients_.remove(log);
}

void cTraceLog::stopForwarding() {
  cAbstractTraceLog* target = nullptr;
  {
    std::lock_guard guard(mLock);
    target = target_;
    target_ = nullptr;
  }
  try {
    if (target != nullptr) target->removeClient(this);
  } catch (...) {
  }
}

void cTraceLog::setName(const std::string& name) {
  std::lock_guard guard(mLock);
  if (!name.empty()) name_ = name;
}

void cTraceLog::setCallback(TraceLineCallback callback) {
  std::lock_guard guard(mLock);
  callback_ = callback;
}

bool cTraceLog::setAllLogLevels(int level) {
  std::lock_guard guard(mLock);
  for (cTlDataSource* s = sources_; s != nullptr; s = s->next)
    if (!s->setLogLevel(level)) return false;
  for (cAbstractTraceLog* client : clients_)
    if (!client->setAllLogLevels(level)) return false;
  return true;
}

bool cTraceLog::setAllTraceLevels(int level) {
  std::lock_guard guard(mLock);
  for (cTlDataSource* s = sources_; s != nullptr; s = s->next)
    if (!s->setTraceLevel(level)) return false;
  for (cAbstractTraceLog* client : clients_)
    if (!client->setAllTraceLevels(level)) return false;
  return true;
}

void cTraceLog::enableTracing(bool on, bool propagate) {
  std::lock_guard guard(mLock);
  tracingEnabled_ = on;
  for (cTlDataSource* s = sources_; s != nullptr; s = s->next) s->enableTracing(on);
  for (cTlSink* sink = sinks_; sink != nullptr; sink = sink->next()) sink->enableTracing(on);
  if (propagate)
    for (cAbstractTraceLog* client : clients_) client->enableTracing(on, propagate);
}

void cTraceLog::enableLogging(bool on, bool propagate) {
  std::lock_guard guard(mLock);
  loggingEnabled_ = on;
  for (cTlDataSource* s = sources_; s != nullptr; s = s->next) s->enableLogging(on);
  for (cTlSink* sink = sinks_; sink != nullptr; sink = sink->next()) sink->enableLogging(on);
  if (propagate)
    for (cAbstractTraceLog* client : clients_) client->enableLogging(on, propagate);
}

void cTraceLog::dumpSources(const std::string& prefix) {
  const std::string joined = prefix + "\\" + name_;
  for (cTlDataSource* s = sources_; s != nullptr; s = s->next)
    ublPrint("Source: %s:%s\n", joined.c_str(), s->name().c_str());
  for (cAbstractTraceLog* client : clients()) client->dumpSources(prefix);
}

std::vector<cAbstractTraceLog*> cTraceLog::clients() {
  std::lock_guard guard(mLock);
  return {clients_.begin(), clients_.end()};
}

void cTraceLog::dump() {
  std::lock_guard guard(mLock);
  ublPrint("Dumping cTraceLog '%s':\n", name_.c_str());
  ublPrint(" Logging is %s\n", loggingEnabled_ ? "enabled" : "disabled");
  ublPrint(" Tracing is %s\n", tracingEnabled_ ? "enabled" : "disabled");
  ublPrint(" data sources:\n");
  if (sources_ == nullptr) ublPrint(" [none]\n");
  for (cTlDataSource* s = sources_; s != nullptr; s = s->next) s->dump();
  ublPrint(" data sinks:\n");
  if (sinks_ == nullptr) ublPrint(" [none]\n");
  for (cTlSink* sink = sinks_; sink != nullptr; sink = sink->next()) sink->dump();
  ublPrint(" name map:\n");
  for (const auto& [name, source] : names_) ublPrint("  %s -> '%s'\n", name.c_str(), source->name().c_str());
  if (target_ != nullptr) {
    ublPrint(" This instance IS forwarded to '%s'\n", target_->name().c_str());
  } else {
    ublPrint(" This instance NOT forwarded\n");
  }
}

void cTraceLog::formatLine(cTlDataSource* source, int level, const char* function, const std::string& message,
                           const char* text, std::uint32_t flags, std::int32_t number, const char* string) {
  const bool traceLine = (flags & 0x07) != 0;
  if (!traceLine && (flags & 0x80) == 0) return;
  std::lock_guard guard(mLock);
  // The time base and the marker are the process's; each line is built in its own buffer.
  std::uint64_t micros = 0;
  char marker = ':';
  {
    LineClock& clock = Clock();
    std::lock_guard clockGuard(clock.lock);
    if (!clock.started) {
      clock.timer.start();
      clock.baseMicros = static_cast<std::uint64_t>(platform::NowUnixMillis()) * 1000u;
      clock.started = true;
    }
    micros = clock.baseMicros + clock.timer.elapsed();
    if (flags & 0x01) {
      clock.marker = '>';
    } else if (flags & 0x04) {
      clock.marker = '=';
    } else if (flags & 0x02) {
      clock.marker = '<';
    }
    marker = clock.marker;
  }
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000u);
  std::tm local{};
  localtime_r(&seconds, &local);
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "[%d][%02i/%02i %02i:%02i:%02i.%06u]",
                static_cast<int>(platform::GetCurrentThreadId()), local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<unsigned>(micros % 1000000u));
  std::string line = prefix;
  line += marker;
  const std::string sourceName = source != nullptr ? source->name() : std::string();
  line += function != nullptr ? "[" + sourceName + ":" + function + "] " : "[" + sourceName + "] ";
  line += message;
  if (text != nullptr) line += std::string(" ") + text;
  std::string value;
  if (flags & 0x40) {
    value = number != 0 ? "true" : "false";
  } else if (flags & 0x10) {
    value = std::to_string(number);
  } else if (flags & 0x08) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(number));
    value = hex;
  } else if ((flags & 0x20) && string != nullptr) {
    value = string;
  }
  if (!value.empty()) line += " " + value;
  if (traceLine) {
    line += "\n";
  } else if (!line.empty() && line.back() == '\n') {
    // A log line ends in CR LF; a last character that is not a line feed stays.
    line.back() = '\r';
    line += '\n';
  } else {
    line += "\r\n";
  }
  writeLine(level, line, false);
}

bool cThreadedTraceLog::removeSink(cTlSink* sink) {
  std::lock_guard guard(mLock);
  for (cTlSink *s = sinks_, *before = nullptr; s != nullptr; before = s, s = s->next()) {
    if (s != sink) continue;
    if (before == nullptr) {
      sinks_ = s->next();
    } else {
      before->setNext(s->next());
    }
    return true;
  }
  return false;
}

// ---- the default log ----

namespace {

struct UblSingleton {
  cThreadedTraceLog log{"ubl"};
  cTlDataSource* source = nullptr;
  UblSingleton() {
    source = new cTlDataSource("ubl");
    log.addSource(source, false);
    source->setLogLevel(2);
    source->setTraceLevel(0);
    log.enableTracing(true, false);
    log.enableLogging(true, false);
    source->log("UblSingleton::UblSingleton", 3, "default logger initialization complete!!");
  }
};

// Built at first use, destroyed when the library unloads (or the process ends).
UblSingleton& Singleton() {
  static UblSingleton singleton;
  return singleton;
}

}  // namespace

cThreadedTraceLog* ublDefaultLog() { return &Singleton().log; }
cTlDataSource* ublDefaultSource() { return Singleton().source; }

void ublPrint(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  std::fwrite(text.data(), 1, text.size(), stdout);
}
