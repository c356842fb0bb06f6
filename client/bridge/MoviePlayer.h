#pragma once

#include <string>

namespace pelmo {

// The player as the bridge sees it: the host-call half of the channel.
// Movie calls come in through OnMovieCall; their replies go back as its result.
class IMoviePlayer {
public:
    virtual ~IMoviePlayer() = default;

    // Runs the movie's published function; the answer is the movie's text.
    virtual std::string CallFunction(const std::string& request) = 0;
};

} // namespace pelmo
