#pragma once
// What the window library (libqvui_qt.so) offers the UI layer of each module: one object for
// the process, found by its entry point. Both sides are built from this header in one build;
// the version number keeps a stale library from being used.
#include <cstdint>
#include <string_view>

namespace qv::ui {

class Dialog;
class DialogProc;

inline constexpr int kWindowsAbi = 1;
inline constexpr const char* kWindowsLibrary = "libqvui_qt.so";
inline constexpr const char* kWindowsEntry = "qvui_windows";

class WindowsBackend {
public:
    // Both run the window on the library's UI thread and return when it closes; a call from
    // that thread itself (a box shown by a dialog's procedure) runs nested. `owner`: the host's
    // X11 window that the window is transient for, or 0.
    virtual int message(std::string_view text, std::string_view caption, unsigned flags,
                        uintptr_t owner) noexcept = 0;
    virtual int dialog(Dialog& d, DialogProc& proc, uintptr_t owner) noexcept = 0;

protected:
    ~WindowsBackend() = default;
};

// The entry point: the process's back end, or null when the version differs or no display
// can be opened.
using WindowsEntry = WindowsBackend*(int abi);

}  // namespace qv::ui
