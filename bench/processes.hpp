#pragma once
// What the benchmarks read of running processes under /proc: the tree below
// a process, a process's memory figures and its threads' wake-ups.

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace halvorin::bench {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every process below `root`, the root left out.
inline std::set<pid_t> processes_below(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = read_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::set<pid_t> below;
    for (const auto& [pid, ppid] : parent) {
        pid_t at = ppid;
        while (at > 1 && at != root) at = parent.count(at) ? parent[at] : 0;
        if (at == root) below.insert(pid);
    }
    return below;
}

// One figure of the process's smaps_rollup in KiB (`field` as "Pss:"); 0 when
// it is not there.
inline long rollup_kib(pid_t pid, const std::string& field) {
    std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return 0;
}

// Every thread of this process, as "tid name", with its voluntary context
// switches so far.
inline std::map<std::string, long> voluntary_switches_by_thread() {
    std::map<std::string, long> switches;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = read_text(task.path() / "comm");
        if (!name.empty()) name.pop_back();
        std::istringstream status(read_text(task.path() / "status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                switches[task.path().filename().string() + " " + name] = std::stol(line.substr(24));
            }
        }
    }
    return switches;
}

}  // namespace halvorin::bench
