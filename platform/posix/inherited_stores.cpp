#include "platform/inherited_stores.h"

#include "platform/posix/metadata_store.h"
#include "platform/posix/registry_store.h"

namespace platform {

// Every inherited connection goes before any store opens a new one: a new connection
// would share SQLite's record of the inherited locks and take no lock of its own.
void DropInheritedStores() {
  RegistryStore::DropConnections();
  MetadataStore::DropConnections();
}

}  // namespace platform
