#pragma once

#include <string>

namespace pelmo {

// The movies that the build generated for the player's tests.
inline std::string TestMovieFolder() {
    return PELMO_TEST_BINARY_DIR "/tests/player/movies";
}

} // namespace pelmo
