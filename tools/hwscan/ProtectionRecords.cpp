// The query goes through the system's bus library, loaded only when a bus is there to ask:
// with the libraries it pulls in, linking it cost every start more than the rest of a scan
// of an empty folder. Its calls are bound by their C names under the search a link would
// have made.
#include "tools/hwscan/ProtectionRecords.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace hwscan {

namespace {

struct Bus;
struct BusMessage;
struct BusError {
  const char* name = nullptr;
  const char* message = nullptr;
  int needFree = 0;
};

struct BusCalls {
  int (*openSystem)(Bus**) = nullptr;
  Bus* (*flushCloseUnref)(Bus*) = nullptr;
  int (*newMethodCall)(Bus*, BusMessage**, const char*, const char*, const char*, const char*) = nullptr;
  int (*call)(Bus*, BusMessage*, std::uint64_t, BusError*, BusMessage**) = nullptr;
  int (*readStrv)(BusMessage*, char***) = nullptr;
  BusMessage* (*messageUnref)(BusMessage*) = nullptr;
  void (*errorFree)(BusError*) = nullptr;
};

template <typename F>
bool Bind(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(::dlsym(library, name));
  return to != nullptr;
}

// Bound once; null when the library cannot be loaded.
const BusCalls* TheBusCalls() {
  static std::once_flag once;
  static BusCalls calls;
  static bool bound = false;
  std::call_once(once, [] {
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    bound = Bind(library, "sd_bus_open_system", calls.openSystem) &&
            Bind(library, "sd_bus_flush_close_unref", calls.flushCloseUnref) &&
            Bind(library, "sd_bus_message_new_method_call", calls.newMethodCall) &&
            Bind(library, "sd_bus_call", calls.call) && Bind(library, "sd_bus_message_read_strv", calls.readStrv) &&
            Bind(library, "sd_bus_message_unref", calls.messageUnref) &&
            Bind(library, "sd_bus_error_free", calls.errorFree);
  });
  return bound ? &calls : nullptr;
}

// Without an address named in the environment the bus is the system's socket; where that
// is missing no connection can be made, and nothing is loaded to find it out.
bool NoSystemBus() {
  if (std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr) return false;
  return ::access("/run/dbus/system_bus_socket", F_OK) != 0 && errno == ENOENT;
}

constexpr std::uint64_t kCallMicroseconds = 5'000'000;

}  // namespace

std::optional<std::vector<std::string>> ProtectionQuarantineRecords() {
  if (NoSystemBus()) return std::nullopt;
  const BusCalls* bus = TheBusCalls();
  if (bus == nullptr) return std::nullopt;
  Bus* connection = nullptr;
  if (bus->openSystem(&connection) < 0) return std::nullopt;
  BusMessage* request = nullptr;
  BusMessage* reply = nullptr;
  BusError error;
  char** texts = nullptr;
  const bool answered =
      bus->newMethodCall(connection, &request, "org.harrowind.HarrowindAPSvc", "/org/harrowind/HwQuarantineControl",
                         "org.harrowind.IHwQuarantineControl", "GetQurantinedRecords") >= 0 &&
      bus->call(connection, request, kCallMicroseconds, &error, &reply) >= 0 && bus->readStrv(reply, &texts) >= 0;
  std::optional<std::vector<std::string>> records;
  if (answered) records.emplace();
  for (char** text = texts; text != nullptr && *text != nullptr; ++text) {
    records->emplace_back(*text);
    std::free(*text);
  }
  std::free(texts);
  bus->errorFree(&error);
  if (reply != nullptr) bus->messageUnref(reply);
  if (request != nullptr) bus->messageUnref(request);
  bus->flushCloseUnref(connection);
  return records;
}

}  // namespace hwscan
