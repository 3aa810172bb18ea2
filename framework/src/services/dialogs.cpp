/*
 * Turns dialogs that answer through a callback into calls that block until the answer comes.
 */
#include "halvorin/framework/dialogs.hpp"

#include <future>
#include <memory>

namespace halvorin::framework {

namespace {

template <class T, class Show>
Result<T> wait_for_answer(Show show) {
    // Shared because a promise cannot be copied, while std::function needs a copyable callback.
    // The dialog must answer once: a second set_value throws.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answered = promise->get_future();
    show([promise](Result<T> answer) { promise->set_value(std::move(answer)); });
    // Blocks the calling thread, so it must not be the thread that has to deliver the answer.
    return answered.get();
}

}  // namespace

Result<std::optional<std::size_t>> message_and_wait(Dialogs& dialogs, const MessageDialog& dialog) {
    return wait_for_answer<std::optional<std::size_t>>(
        [&](MessageAnswer answer) { dialogs.message(dialog, std::move(answer)); });
}

Result<std::optional<std::string>> save_file_and_wait(Dialogs& dialogs, const SaveDialog& dialog) {
    return wait_for_answer<std::optional<std::string>>(
        [&](SaveAnswer answer) { dialogs.save_file(dialog, std::move(answer)); });
}

}  // namespace halvorin::framework
