#pragma once
// Message boxes and dialogs (dialog.hpp) as an interface. The back end is chosen at first use:
//   QV_UI unset, a display present ($DISPLAY or $WAYLAND_DISPLAY)
//               windows: the window library beside the module (libqvui_qt.so, Qt Widgets),
//               loaded at run time and shared by every module of the process. Its UI thread
//               holds every window; a caller on any thread waits for the answer. When the
//               library cannot be loaded or the display cannot be opened: stderr.
//   QV_UI unset, no display; or QV_UI=stderr
//               stderr: prints the box, answers its default button at once; a dialog is
//               printed and cancelled at once
//   script:FILE the scripted back end: lines are read from FILE in order. A box takes one as
//               its answer ("ok", "cancel", "yes", "no", "retry", "ignore", "abort" or a
//               number). A dialog takes one per step until it ends:
//                 tab N            shows tab page N
//                 text ID VALUE    sets a control's text (VALUE runs to the end of the line)
//                 check ID 0|1     sets a check box (a change is a click)
//                 pos ID N         moves a trackbar
//                 press ID         clicks a button
//                 key NAME         a key: enter, tab, escape, f1..f12, or a number
//                 an answer word   presses that button ("ok" presses 1, "cancel" 2)
//               IDs name the control on the visible page first, then the dialog's own. A
//               dialog still open when the script ends is cancelled.
//               Each box and each step appends one line to FILE.log, UTF-8:
//                 box:  caption<TAB>text<TAB>answer
//                 step: caption<TAB>the script line<TAB>what it showed ("ID=value" of the
//                       control it changed, of every control of the page for "tab", the
//                       button's text for "press", "?" for a line that fit nothing)
//               The count of lines in FILE.log chooses the next line, so every module of a
//               process (each with its own copy of this layer) and every process share one
//               cursor.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::ui {

class Dialog;
class DialogProc;

// Flags and answers keep the Windows values, which the system's code compares against.
enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40, MB_DEFBUTTON2 = 0x100,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

class MessageBackend {
public:
    virtual ~MessageBackend() = default;
    virtual int show(std::string_view text, std::string_view caption, unsigned flags) = 0;
    // Runs a dialog whose init has run; returns its end code. The default cancels it at once.
    virtual int dialog(Dialog& d, DialogProc& proc);
};

// Shows a box (text and caption in UTF-8) and returns the answer.
int message_box(std::string_view text, std::string_view caption, unsigned flags = MB_OK);
// Installs a back end for this module (nullptr: back to what QV_UI says). Not owned.
void set_message_backend(MessageBackend* b);
// The default answer of a box: its first button (OK, Abort, Yes or Retry), or the second with MB_DEFBUTTON2.
int default_answer(unsigned flags);

// The host's window (an X11 window id, 0 for none) that this module's windows are transient for.
void set_owner_window(uintptr_t window);
uintptr_t owner_window();

// Which back end QV_UI and the display chose for this module: "windows", "stderr" or "script".
std::string backend_name();
// Programs and tests outside the program folder name the window library's path before the
// first box (the default is the module's own folder).
void set_windows_library(const std::string& path);

}  // namespace qv::ui
