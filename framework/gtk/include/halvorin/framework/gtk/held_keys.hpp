#pragma once
// Which key presses are a person's new input. A key held down sends its press
// again and again (the keyboard's auto-repeat) with one release at the end: only
// its first press is new. Pressed again after a release, it counts again.

#include <algorithm>
#include <vector>

namespace halvorin::framework::gtk {

class HeldKeys {
public:
    // True when the key (its hardware code) was not held: a new press.
    bool press(unsigned code) {
        if (std::find(down_.begin(), down_.end(), code) != down_.end()) return false;
        down_.push_back(code);
        return true;
    }
    void release(unsigned code) { down_.erase(std::remove(down_.begin(), down_.end(), code), down_.end()); }
    // The window lost the keyboard: releases made elsewhere are never seen.
    void clear() { down_.clear(); }

private:
    std::vector<unsigned> down_;
};

}  // namespace halvorin::framework::gtk
