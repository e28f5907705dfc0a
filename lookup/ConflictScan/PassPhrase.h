// The list file's pass phrase: whoever encrypts incompats.dat derives the same key from it
// (SHA-1 of these 8 ASCII bytes, turned into a 3DES key as the provider derives keys).
#pragma once

namespace conflictscan {

inline constexpr char kPassPhrase[] = "Hw4rr0Wd";

}  // namespace conflictscan
