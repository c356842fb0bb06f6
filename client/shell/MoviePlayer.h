#pragma once

#include <string>

namespace pelmo {

// The movie player control as the start-up drives it.
class IMoviePlayer {
public:
    virtual ~IMoviePlayer() = default;

    // Loads the movie at the address into the layer (0: the main movie).
    virtual void LoadMovie(int layer, const std::string& address) = 0;
    virtual void Play() = 0;
};

} // namespace pelmo
