#pragma once
// Message boxes as an interface. QV_UI selects the back end at first use:
//   unset       the process default (stderr: prints the box, answers its default button at once;
//               a module with windows installs the Qt back end instead)
//   script:FILE the scripted back end: answers are read from FILE, one a line, in order
//               ("ok", "cancel", "yes", "no", "retry", "ignore", "abort" or a number), and each
//               box is appended to FILE.log as "caption<TAB>text<TAB>answer" (UTF-8). The count of
//               lines in FILE.log chooses the next answer, so every module of a process (each with
//               its own copy of this layer) and every process share one cursor.
#include <string>
#include <string_view>

namespace qv::ui {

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
};

// Shows a box (text and caption in UTF-8) and returns the answer.
int message_box(std::string_view text, std::string_view caption, unsigned flags = MB_OK);
// Installs a back end for this module (nullptr: back to what QV_UI says). Not owned.
void set_message_backend(MessageBackend* b);
// The default answer of a box: its first button (OK, Abort, Yes or Retry), or the second with MB_DEFBUTTON2.
int default_answer(unsigned flags);

}  // namespace qv::ui
