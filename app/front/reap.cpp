#include "reap.hpp"

#include <sys/wait.h>

#include <cerrno>

namespace halvorin::front {

int wait_reaping_others(pid_t child) {
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == child) return status;
        if (ended >= 0 || errno == EINTR) continue;
        // No child left to wait for (someone else reaped it): a plain wait says so.
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return status;
        }
        return status;
    }
}

}  // namespace halvorin::front
