// A process forked from one that had the machine's stores open inherits their database
// connections. Those must never be used, or even closed as usual, in the child: its file
// locks are not the parent's, and both would drive one connection's state.
#pragma once

namespace platform {

// Call in the child right after fork(), before it uses the registry or the file metadata,
// when no other thread of the parent was inside a store call at the fork (fork from a
// single-threaded point). Drops every connection to the machine's stores that the process
// inherited, without a checkpoint or a write; each store opens a connection of its own on
// its next use. A process that never forks needs no call.
void DropInheritedStores();

}  // namespace platform
