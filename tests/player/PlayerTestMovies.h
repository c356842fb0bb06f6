#pragma once

#include <string>
#include <vector>

namespace pelmo {

// The movies that the build made for the player's tests: the shared ones
// and the player's own.
inline std::vector<std::string> TestMovieFolders() {
    return {PELMO_TEST_BINARY_DIR "/tests/movies", PELMO_TEST_BINARY_DIR "/tests/player/movies"};
}

} // namespace pelmo
