#pragma once
// The desktop's settings as the shell meets them: a stand-in for the settings
// portal on the session bus (it answers the appearance's colour scheme and
// announces its changes), and GTK's text scale.

#include <cstdint>
#include <memory>
#include <string>

namespace e2e {

class FakeSettingsPortal {
public:
    // 0 no preference, 1 prefers dark, 2 prefers light (the portal's values).
    enum Scheme : std::uint32_t { no_preference = 0, prefer_dark = 1, prefer_light = 2 };

    // Owns the portal's name on the session bus; nothing when there is no bus
    // or the name cannot be taken.
    static std::unique_ptr<FakeSettingsPortal> start(Scheme initial);
    ~FakeSettingsPortal();
    FakeSettingsPortal(const FakeSettingsPortal&) = delete;
    FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

    // The desktop's scheme changes: the new value is answered and announced.
    void change(Scheme scheme);

    struct State;

private:
    explicit FakeSettingsPortal(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The desktop's text scale changes, as GTK takes it from the desktop's settings
// ("gtk-xft-dpi", 96 dots per inch at 100 %). Waits until the main loop has
// taken it.
void set_text_scale(double factor);

// "dark" or "light": how the GTK window of that title draws its own chrome
// (its menu bar's background); empty when there is no such window.
std::string chrome_scheme(const std::string& title);

}  // namespace e2e
