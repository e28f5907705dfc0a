// The pattern matcher's library is bound when the automaton is first needed (a compile, or
// the first bytes to match), not when the core is loaded: an empty folder never matches,
// and loading the library costs more than the rest of a start-up. The definitions call the
// library by its own names; MatcherLibrary.cpp forwards each call to it.
#pragma once

#include <string>

namespace lurca {

// Binds the library on first use; false, with why in error, when it cannot be loaded. The
// forwarded calls then fail as the library's own would (HS_INVALID) and change nothing.
bool MatcherLibraryBound(std::string& error);

}  // namespace lurca
