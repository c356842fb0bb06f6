#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pelmo {

// A movie call: the request text that the player produced in, the reply
// text out; none leaves the movie's call undefined.
using MovieCallHandler = std::function<std::optional<std::string>(const std::string& request)>;

// The movie player as the client drives it. The web view implements it;
// tests stand in for it. Movie calls come in through OnMovieCall, and their
// replies go back as its result.
class IMoviePlayer {
public:
    virtual ~IMoviePlayer() = default;

    // Loads the movie at the address into the layer (0: the main movie).
    virtual void LoadMovie(int layer, const std::string& address) = 0;
    virtual void Play() = 0;

    // A host call: runs the movie's published function; the answer is the
    // movie's text.
    virtual std::string CallFunction(const std::string& request) = 0;
};

} // namespace pelmo
