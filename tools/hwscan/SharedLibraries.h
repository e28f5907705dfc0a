// The libraries the engine's core and the platform load by name on their first use, each
// process for itself. The scan processes of --jobs are forked from one parent: loaded there
// once, before the fork, each finds them loaded (a load by a name already loaded searches
// and relocates nothing) instead of searching for, mapping and relocating them itself.
#pragma once

namespace hwscan {

// Loads them for the process's life. One that cannot be loaded is left to its user, which
// fails and says so when it needs it, as it would without this.
void LoadSharedLibraries();

}  // namespace hwscan
