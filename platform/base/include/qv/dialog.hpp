#pragma once
// Dialogs as data. A module describes its dialog the way a resource template does (caption,
// size and controls in dialog units, tab pages) and hands it, with a procedure that reacts to
// the user, to the UI layer; the back end that QV_UI selects shows it (see msgbox.hpp):
//   windows   the window library (Qt), on its UI thread; the caller waits for the end
//   script    driven by the script's lines, one line per step, each logged
//   stderr    the caption is printed and the dialog is cancelled at once
// The procedure works only on the dialog's state (texts, lists, checks, positions), never on
// widgets, so the same code runs under every back end and under tests without a screen.
//
// Controls are named by their id within their page: the pages of a tab control are child
// dialogs of their own and may reuse ids; page -1 is the dialog itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui {

enum class Kind {
    Button,     // push button; a click sends command(id)
    DefButton,  // the default push button (Enter presses it)
    Edit,       // one-line text
    DropList,   // drop-down list: its text is the selected entry's, or "" with none selected
    DropCombo,  // drop-down combo box: any text may be typed, entries may be picked
    Check,      // check box; a click toggles it, then sends command(id)
    Trackbar,   // slider over a range of integers
    Static,     // label
    Group,      // group box with a title
    Tabs,       // the tab control whose pages hold the controls with page >= 0
};

// Dialog units, as a template gives them: x counts quarters of the dialog font's average
// character width, y eighths of its height.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct ControlDef {
    Kind kind;
    int id;  // -1 for labels and boxes that nothing addresses
    std::string text;
    Rect rect;  // within its page for page >= 0 (the page's client area)
    int page = -1;
};

struct DialogDef {
    std::string caption;
    int width = 0, height = 0;  // dialog units
    std::vector<std::string> pages;  // tab titles, in order, when there is a Tabs control
    std::vector<ControlDef> controls;  // in tab order
    // Centred on this screen point (pixels) when given, else on the screen or the owner.
    int centre_x = -1, centre_y = -1;
};

// Windows virtual-key codes of the keys a procedure may see.
enum : int { VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_F1 = 0x70, VK_F10 = 0x79, VK_F11 = 0x7A };

class Dialog {
public:
    struct State {
        std::string text;
        std::vector<std::string> items;
        int selection = -1;
        bool checked = false;
        int pos = 0, low = 0, high = 100;
        bool enabled = true;
    };

    explicit Dialog(DialogDef def);
    const DialogDef& def() const { return def_; }

    // Index of the control in def().controls, or -1. Page -1 also finds the dialog's own
    // controls from a page.
    int find(int id, int page = -1) const;

    std::string text(int id, int page = -1) const;
    // Edit, DropCombo, Static, Group, buttons: the text as given. DropList: selects the entry
    // equal to it (case ignored); with none, no selection and an empty text. DropCombo also
    // marks the equal entry selected, or none.
    void set_text(int id, std::string_view text, int page = -1);
    const std::vector<std::string>& items(int id, int page = -1) const;
    void set_items(int id, std::vector<std::string> items, int page = -1);
    int selection(int id, int page = -1) const;
    // Selects entry `index` and takes its text; -1 or out of range clears both.
    void select(int id, int index, int page = -1);
    bool checked(int id, int page = -1) const;
    void set_checked(int id, bool on, int page = -1);
    int pos(int id, int page = -1) const;
    void set_pos(int id, int pos, int page = -1);  // held to the range
    void set_range(int id, int low, int high, int page = -1);
    bool enabled(int id, int page = -1) const;
    void enable(int id, bool on, int page = -1);

    // The visible tab page (0 when there is no tab control).
    int page() const { return page_; }
    void set_page(int page);
    // The control with the keyboard focus, as an index into def().controls, or -1.
    int focus() const { return focus_; }
    void set_focus(int id, int page = -1);
    void set_focus_index(int index) { focus_ = index; }

    void end(int code) {
        ended_ = true;
        result_ = code;
    }
    bool ended() const { return ended_; }
    int result() const { return result_; }

    State& state(int index) { return states_[static_cast<size_t>(index)]; }
    const State& state(int index) const { return states_[static_cast<size_t>(index)]; }
    // What the control shows, in one text: the text, "0"/"1" for a check box, the position
    // of a trackbar.
    std::string value(int index) const;

private:
    State* at(int id, int page);
    const State* at(int id, int page) const;

    DialogDef def_;
    std::vector<State> states_;
    int page_ = 0;
    int focus_ = -1;
    bool ended_ = false;
    int result_ = 0;
};

// What a dialog does with the user's actions. Every call comes from one thread at a time
// (the back end's), while the caller of run_dialog waits.
class DialogProc {
public:
    virtual ~DialogProc() = default;
    // Before the dialog shows: fill lists, set texts (on the caller's thread).
    virtual void init(Dialog&) {}
    // A button or check box was clicked. OK (1) and Cancel (2) end the dialog unless the
    // procedure takes them; Escape and the close box send Cancel.
    virtual void command(Dialog& d, int id);
    // The user chose another tab page (already set in d.page()).
    virtual void page_changed(Dialog&) {}
    // A key pressed anywhere in the dialog, before its control sees it. True: handled, the
    // control never sees it.
    virtual bool key(Dialog&, int /*vk*/) { return false; }
};

// Runs the dialog modally with the back end of this module (see msgbox.hpp) and returns the
// code it ended with. The procedure's init runs first, on this thread.
int run_dialog(Dialog& d, DialogProc& proc);

}  // namespace qv::ui
