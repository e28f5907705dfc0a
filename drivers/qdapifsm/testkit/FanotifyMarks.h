// How many inode, mount and filesystem marks the fanotify groups of this process hold now,
// as the kernel lists them: what a live test reads of the protection source's marks.
#pragma once

namespace qdapifsm::testing {

int FanotifyMarkCount();

}  // namespace qdapifsm::testing
