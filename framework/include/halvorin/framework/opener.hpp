#pragma once
// Opening a URL with the desktop's default application for it (https: the
// person's browser). The call returns once the application is started, without
// waiting for the page; no shell is involved.

#include <string>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

class Opener {
public:
    virtual ~Opener() = default;
    virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace halvorin::framework
