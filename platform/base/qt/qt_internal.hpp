#pragma once
// Inside the window library: runs on its UI thread only.
#include <cstdint>
#include <string_view>

class QWidget;

namespace qv::ui {
class Dialog;
class DialogProc;

namespace qt {

// Makes the window transient for the top-level window that holds `owner` (an X11 window id),
// where the platform has such windows.
void set_owner(QWidget* window, uintptr_t owner);
// X11 without Qt (their headers do not mix): whether $DISPLAY can be opened, and the
// top-level window that holds a window (0 when there is none).
bool x_display_reachable();
unsigned long x_top_level(unsigned long window);

// Ends the UI thread at exit before what Qt has made so far is destroyed (called as each
// window closes).
void stop_at_exit();
int show_message(std::string_view text, std::string_view caption, unsigned flags, uintptr_t owner);
int show_dialog(Dialog& d, DialogProc& proc, uintptr_t owner);

}  // namespace qt
}  // namespace qv::ui
