// Deterministic image bytes, so that images of different releases differ and
// every image can be recognised again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/model.h"

namespace sim {

// `length` bytes: a text header naming the image ("QFMSIM <label>\n", cut
// when the image is shorter), then pseudo-random bytes drawn from `seed`.
std::string ImageBytes(std::string_view label, uint64_t length, uint64_t seed);

// The bytes of the image `file` of a model's release.
std::string ReleaseImage(Model model, std::string_view file, const Release &release, uint64_t length);

// A 64-bit FNV-1a hash.
uint64_t Fnv1a(std::string_view text, uint64_t hash = 0xcbf29ce484222325ULL);

}  // namespace sim
