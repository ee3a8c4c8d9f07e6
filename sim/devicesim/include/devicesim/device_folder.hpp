#pragma once
// What the three stand-in device libraries share: the folder that holds a simulated device
// (under QV_DEVICE_SIM), its KEY=VALUE files, forced results and the call log.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace devsim {

// $QV_DEVICE_SIM/<device>, read once per library; "" when the variable is unset (no device).
std::string device_dir(const char* device);

// KEY=VALUE lines of a file, values as raw bytes (a line's CR dropped); nullopt when the
// file cannot be read. Lines without '=' and lines starting with '#' are skipped.
std::optional<std::map<std::string, std::string>> read_keys(const std::string& path);

// The result that the folder's "results" file forces on a function (NAME=CODE), if any.
std::optional<int> forced_result(const std::string& dir, std::string_view function);

// Appends "<ms> <text>" to the folder's calls.log; ms is the simulated monotonic clock.
void log_call(const std::string& dir, std::string_view text);

// Logs "<call> = <result>" (nothing without a device folder) and gives back the result.
int log_result(const std::string& dir, const std::string& call, int result);

// Runs f; a failure inside answers `inside`, logged, so that nothing is thrown to the caller.
template <class F>
int guarded(const std::string& dir, const char* name, int inside, F&& f) {
    try {
        return f();
    } catch (...) {
        return log_result(dir, name, inside);
    }
}

// Bytes of hex (nullopt for odd length or other letters); the other way is qv::to_hex.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace devsim
