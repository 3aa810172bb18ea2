/*
 * Records the dialogs it is asked to show and answers them from queues filled beforehand. Each
 * request takes one answer from the front of its queue, so answers have to be queued before the
 * dialog and in the same order. Callbacks run after mutex_ is released, which lets them open
 * another dialog.
 */
#include "halvorin/framework/headless/dialogs.hpp"

namespace halvorin::framework::headless {

// Answered at once, in the caller's turn, as a person who had already decided.
void HeadlessDialogs::message(const MessageDialog& dialog, MessageAnswer answer) {
    // A failure leaves the dialog unrecorded and the queued answers in place for the next call.
    if (auto failure = failures_.take("message")) {
        answer(error(*failure));
        return;
    }
    std::optional<std::size_t> chosen;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(dialog);
        if (!message_answers_.empty()) {
            chosen = message_answers_.front();
            message_answers_.pop_front();
        }
    }
    // A dialog that lists no buttons counts as having one, so index 0 holds and index 1 does not.
    std::size_t buttons = dialog.buttons.empty() ? 1 : dialog.buttons.size();
    // A scripted index the dialog does not have is a closed dialog.
    if (chosen && *chosen >= buttons) chosen.reset();
    answer(chosen);
}

void HeadlessDialogs::save_file(const SaveDialog& dialog, SaveAnswer answer) {
    if (auto failure = failures_.take("save")) {
        answer(error(*failure));
        return;
    }
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(mutex_);
        saves_.push_back(dialog);
        if (!save_answers_.empty()) {
            chosen = save_answers_.front();
            save_answers_.pop_front();
        }
    }
    answer(std::move(chosen));
}

void HeadlessDialogs::answer_message(std::optional<std::size_t> button) {
    std::lock_guard lock(mutex_);
    message_answers_.push_back(button);
}

// A queued nullopt answers just as an empty queue does, but uses up one turn.
void HeadlessDialogs::answer_save(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    save_answers_.push_back(std::move(path));
}

std::vector<MessageDialog> HeadlessDialogs::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<SaveDialog> HeadlessDialogs::saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

}  // namespace halvorin::framework::headless
