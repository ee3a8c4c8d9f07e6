#pragma once
// What the program may do with a file named by a row's RecordPath. The path comes from the
// shared database, so it is trusted only inside the recordings folder.
#include <functional>
#include <string>

namespace dialwise {

using Log = std::function<void(const std::string&)>;

// Deletes the recording when it lies inside `folder` (after resolving ".." and links); a file
// elsewhere is left in place and logged. An empty path or a file already gone is no failure.
void remove_recording(const std::string& folder, const std::string& record_path, const Log& log);

// True when the recording can be handed to a player: a regular file (not a link) named *.wav,
// inside `folder`.
bool playable_recording(const std::string& folder, const std::string& record_path);

}  // namespace dialwise
