// The options every engine context keeps for a scan and for a clean share this base: the
// all-users flag, the owning context, and the rootkit flag.
#pragma once

#include "include/Qdte.h"

class DuviroDigineManager;

class DuviroDigineOptions {
 public:
  DuviroDigineOptions() = default;
  virtual ~DuviroDigineOptions() = default;
  DuviroDigineOptions(const DuviroDigineOptions&) = delete;
  DuviroDigineOptions& operator=(const DuviroDigineOptions&) = delete;

  virtual bool Create() = 0;
  virtual bool Dispose() = 0;
  virtual bool SetOption(QdfwScanOption option, bool value) = 0;
  virtual bool GetOption(QdfwScanOption option, bool* value) = 0;
  virtual void SetAllUsers(bool allUsers) { allUsers_ = allUsers; }
  virtual bool GetAllUsers() const { return allUsers_; }
  virtual void SetOwner(DuviroDigineManager* owner) { owner_ = owner; }
  virtual DuviroDigineManager* GetOwner() const { return owner_; }
  virtual void Reset() {
    allUsers_ = true;
    owner_ = nullptr;
    rootkit_ = false;
  }

 protected:
  bool allUsers_ = true;
  DuviroDigineManager* owner_ = nullptr;
  bool rootkit_ = false;
};
