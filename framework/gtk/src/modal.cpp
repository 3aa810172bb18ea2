#include "modal.hpp"

#include <atomic>
#include <utility>
#include <vector>

namespace halvorin::framework::gtk {

namespace {

struct Modal {
    unsigned long id;
    std::function<void()> cancel;
};

std::vector<Modal>& open_modals() {
    static std::vector<Modal> modals;
    return modals;
}

unsigned long next_id = 0;
std::atomic<bool> closed{false};

}  // namespace

OpenModal::OpenModal(std::function<void()> cancel) : id_(++next_id) {
    open_modals().push_back({id_, std::move(cancel)});
}

OpenModal::~OpenModal() {
    auto& modals = open_modals();
    for (auto at = modals.begin(); at != modals.end(); ++at) {
        if (at->id == id_) {
            modals.erase(at);
            break;
        }
    }
}

bool modals_closed() { return closed.load(); }

void close_modals() {
    closed = true;
    // A cancel only asks its loop to return; the loops unwind once the caller
    // gets back to them, so none of these is removed meanwhile.
    auto modals = open_modals();
    for (auto at = modals.rbegin(); at != modals.rend(); ++at) at->cancel();
}

void reopen_modals() { closed = false; }

}  // namespace halvorin::framework::gtk
