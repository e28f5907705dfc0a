// The control device's answer to one request packet (the wire of TisRecords.h), apart from
// the socket that carries it: a packet of any length and content is answered as the
// device does, and nothing is read past the packet nor written past the answer's room.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/qdtis/TisDriver.h"

namespace qdtis {

// Writes the answer to packet (size bytes) into answer and returns its length; 0 when
// answerRoom cannot hold the largest answer. fds receives the descriptors the answer
// carries (fdCount of them), which stay the driver's.
std::size_t TisAnswerRequest(TisDriver& driver, const std::uint8_t* packet, std::size_t size, std::uint8_t* answer,
                             std::size_t answerRoom, int (&fds)[3], int& fdCount);

}  // namespace qdtis
