// Live protection looks over every process it can see, stops one whose program no open of
// its saw, and kills one its test refuses. A live test gives it a pid namespace of its own,
// with /proc its own, so that it sees the test's processes alone, never those of the
// machine the test runs on.
#pragma once

namespace qdapifsm::testing {

// Runs this program again in a new pid and mount namespace (as that namespace's first
// process, which ends every process left in it when it ends); this process only waits and
// ends with its exit status. For root only (the live tests skip otherwise): a program
// that cannot move ends at once rather than run its tests over the machine's processes.
// Called before main, while the program has one thread.
void EnterOwnPidNamespace();

}  // namespace qdapifsm::testing
