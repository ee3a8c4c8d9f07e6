#pragma once
// Where the audio classes write their log lines: the device binds this to the library's
// logger; tests keep the lines. Levels: 1 trace, 3 warning, 4 error, 5 failure.
#include <functional>
#include <string>

namespace linebox::audio {

using LogFn = std::function<void(int level, const std::string& text)>;

constexpr int kTrace = 1;
constexpr int kWarn = 3;
constexpr int kError = 4;
constexpr int kFault = 5;

}  // namespace linebox::audio
