#pragma once
// The sample's CA folders, one per process under <run>/ca/<pid>. A process
// that hands its launch to a running shell ends without its exit handlers and
// leaves its CA behind; the next start removes such leftovers.

#include <filesystem>

namespace halvorin::sample {

// Removes every folder under `ca_root` named by the id of a process that is no
// longer running; anything else there is left alone.
void remove_stale_ca_folders(const std::filesystem::path& ca_root);

}  // namespace halvorin::sample
