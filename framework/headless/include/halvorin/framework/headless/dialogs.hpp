#pragma once
// Dialogs without a screen: every dialog is recorded and answered at once from
// a script (by default as closed without an answer).

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "halvorin/framework/dialogs.hpp"
#include "halvorin/framework/headless/script.hpp"

namespace halvorin::framework::headless {

class HeadlessDialogs : public Dialogs {
public:
    void message(const MessageDialog& dialog, MessageAnswer answer) override;
    void save_file(const SaveDialog& dialog, SaveAnswer answer) override;

    // Answers for the next dialogs of each kind, in order.
    void answer_message(std::optional<std::size_t> button);
    void answer_save(std::optional<std::string> path);
    // Ops: "message", "save".
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

    std::vector<MessageDialog> messages() const;
    std::vector<SaveDialog> saves() const;

private:
    mutable std::mutex mutex_;
    std::vector<MessageDialog> messages_;
    std::vector<SaveDialog> saves_;
    std::deque<std::optional<std::size_t>> message_answers_;
    std::deque<std::optional<std::string>> save_answers_;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
