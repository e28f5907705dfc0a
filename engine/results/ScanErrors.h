// Errors that the scan-engine core reported during a scan or a cleaning run; the
// results document lists them.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ScanError {
 public:
  ScanError() = default;
  ScanError(const ScanError&) = default;
  ScanError& operator=(const ScanError&) = default;
  virtual ~ScanError() = default;

  // Stores the three values and stamps the current UTC time.
  virtual void Set(int action, std::string_view item, int code);

  int GetAction() const { return action_; }
  const std::string& GetItem() const { return item_; }
  int GetCode() const { return code_; }
  const std::string& GetTime() const { return time_; }
  void SetAction(int action) { action_ = action; }
  void SetItem(std::string_view item) { item_.assign(item); }
  void SetCode(int code) { code_ = code; }
  void SetTime(std::string_view time) { time_.assign(time); }

 private:
  int action_ = 0;
  std::string item_;
  int code_ = 0;
  std::string time_;
};

class ScanErrors {
 public:
  ScanErrors() = default;
  virtual ~ScanErrors() = default;

  // Appends a time-stamped error unless one with the same action and the same item,
  // ignoring case, is already listed.
  void AddError(int action, std::string_view item, int code);
  // Appends a copy as it is, without looking for an equal one.
  void Append(const ScanError& error);
  void Clear() {
    errors_.clear();
    listed_.clear();
  }

  std::size_t Count() const { return errors_.size(); }
  const std::vector<ScanError>& Errors() const { return errors_; }

 private:
  std::vector<ScanError> errors_;
  // Action and upper-cased item of every entry: a scan of a large tree may list many
  // thousands, and each new one is looked up here rather than against the whole list.
  std::set<std::pair<int, std::string>> listed_;
};
