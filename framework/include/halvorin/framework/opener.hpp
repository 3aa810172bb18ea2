#pragma once
// Opening a URL with the desktop's default application for it (https: the
// person's browser), without waiting for the page and without a shell. The
// opener prints nothing: what a failure means is the caller's to say.

#include <functional>
#include <string>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

// Gets the outcome of one launch, exactly once: success once the application
// is started, else the error.
using OpenDone = std::function<void(Result<void>)>;

class Opener {
public:
    virtual ~Opener() = default;
    // Opens and reports the outcome. On the main thread, which must not wait, the
    // launch is only started: a failure after its start is not seen here (use
    // open_url_async there).
    virtual Result<void> open_url(const std::string& url) = 0;
    // Starts opening and returns; `done` gets the outcome. Started on the main
    // thread, `done` runs there once the launch ends; elsewhere (and for a
    // failure known at once) it may run before this returns.
    virtual void open_url_async(const std::string& url, OpenDone done) = 0;
};

}  // namespace halvorin::framework
