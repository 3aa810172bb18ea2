#pragma once
// Opening URLs with the desktop's default handler (GIO). On the main thread the
// launch is started and the call returns at once; elsewhere it waits for the
// start of the handler (never for the page) and reports a failure.

#include "halvorin/framework/opener.hpp"

namespace halvorin::framework::gtk {

class GioOpener : public Opener {
public:
    Result<void> open_url(const std::string& url) override;
    void open_url_async(const std::string& url, OpenDone done) override;
};

}  // namespace halvorin::framework::gtk
