#include "qv/msgbox.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "qv/dialog.hpp"
#include "qv/dynlib.hpp"
#include "qv/fs.hpp"
#include "qv/paths.hpp"
#include "qv/text.hpp"
#include "qv/windows_backend.hpp"

namespace qv::ui {
namespace {

int buttons_answer(unsigned flags, int which) {
    static const int table[6][3] = {{IDOK, IDOK, IDOK},       {IDOK, IDCANCEL, IDCANCEL},
                                    {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                    {IDYES, IDNO, IDNO},      {IDRETRY, IDCANCEL, IDCANCEL}};
    unsigned kind = flags & 0xF;
    if (kind > 5) kind = 0;
    return table[kind][which];
}

// A dialog that nobody drives ends as Cancel would end it.
int cancel_dialog(Dialog& d, DialogProc& proc) {
    if (!d.ended()) proc.command(d, IDCANCEL);
    if (!d.ended()) d.end(IDCANCEL);
    return d.result();
}

class StderrBackend final : public MessageBackend {
public:
    int show(std::string_view text, std::string_view caption, unsigned flags) override {
        int answer = default_answer(flags);
        std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
        return answer;
    }
    int dialog(Dialog& d, DialogProc& proc) override {
        const std::string& c = d.def().caption;
        std::fprintf(stderr, "[%s] dialog cancelled (no window back end)\n", c.c_str());
        return cancel_dialog(d, proc);
    }
};

int parse_answer(std::string_view word, int fallback) {
    word = trim(word);
    static const struct { const char* name; int id; } names[] = {
        {"ok", IDOK}, {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
        {"ignore", IDIGNORE}, {"yes", IDYES}, {"no", IDNO}};
    for (auto& n : names)
        if (iequals(word, n.name)) return n.id;
    if (!word.empty() && word[0] >= '0' && word[0] <= '9') return std::atoi(std::string(word).c_str());
    return fallback;
}

std::string flat(std::string_view s) {
    std::string o(s);
    for (char& c : o)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return o;
}

int key_code(std::string_view name) {
    static const struct { const char* name; int vk; } keys[] = {
        {"enter", VK_RETURN}, {"return", VK_RETURN}, {"tab", VK_TAB}, {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE}};
    for (auto& k : keys)
        if (iequals(name, k.name)) return k.vk;
    if (name.size() >= 2 && (name[0] == 'f' || name[0] == 'F')) {
        int n = std::atoi(std::string(name.substr(1)).c_str());
        if (n >= 1 && n <= 12) return VK_F1 + n - 1;
    }
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') return std::atoi(std::string(name).c_str());
    return -1;
}

// The default button of a dialog: its DefButton, else OK.
int default_button(const Dialog& d) {
    for (const ControlDef& c : d.def().controls)
        if (c.kind == Kind::DefButton && (c.page == -1 || c.page == d.page())) return c.id;
    return IDOK;
}

class ScriptBackend final : public MessageBackend {
public:
    explicit ScriptBackend(std::string file) : file_(std::move(file)) {}

    int show(std::string_view text, std::string_view caption, unsigned flags) override {
        std::lock_guard<std::mutex> g(m_);
        FileLock lock(file_ + ".lock");
        int answer = default_answer(flags);
        if (auto line = next_line()) answer = parse_answer(*line, answer);
        append(flat(caption) + "\t" + flat(text) + "\t" + std::to_string(answer) + "\n");
        return answer;
    }

    int dialog(Dialog& d, DialogProc& proc) override {
        const std::string caption = flat(d.def().caption);
        while (!d.ended()) {
            Action act;
            {
                // The step is logged before the procedure runs, so that a box it shows
                // reads the line after this one.
                std::lock_guard<std::mutex> g(m_);
                FileLock lock(file_ + ".lock");
                std::optional<std::string> line = next_line();
                if (!line) {
                    append(caption + "\t(script ended)\t" + std::to_string(IDCANCEL) + "\n");
                    act.kind = Action::Cancel;
                } else {
                    std::string shown = apply(d, std::string(trim(*line)), act);
                    append(caption + "\t" + flat(trim(*line)) + "\t" + flat(shown) + "\n");
                }
            }
            switch (act.kind) {
            case Action::None: break;
            case Action::Cancel: return cancel_dialog(d, proc);
            case Action::Page: proc.page_changed(d); break;
            case Action::Command: proc.command(d, act.value); break;
            case Action::Key:
                if (!proc.key(d, act.value)) {
                    if (act.value == VK_RETURN) proc.command(d, default_button(d));
                    else if (act.value == VK_ESCAPE) proc.command(d, IDCANCEL);
                }
                break;
            }
        }
        return d.result();
    }

private:
    struct Action {
        enum { None, Cancel, Page, Command, Key } kind = None;
        int value = 0;
    };

    // The script's line at the cursor (the count of logged lines), if any. Under the lock.
    std::optional<std::string> next_line() {
        std::string log = read_file(file_ + ".log").value_or("");
        size_t shown = 0;
        for (char c : log)
            if (c == '\n') ++shown;
        std::string answers = read_file(file_).value_or("");
        std::istringstream in(answers);
        std::string line;
        for (size_t i = 0; std::getline(in, line); ++i)
            if (i == shown) return line;
        return std::nullopt;
    }

    void append(const std::string& entry) {
        if (FILE* f = std::fopen((file_ + ".log").c_str(), "a")) {
            std::fwrite(entry.data(), 1, entry.size(), f);
            std::fclose(f);
        }
    }

    // Applies one script line to the dialog's state and says what the procedure must hear.
    static std::string apply(Dialog& d, const std::string& line, Action& act) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        word = to_lower_ascii(word);
        const bool tabs = !d.def().pages.empty();
        const int page = tabs ? d.page() : -1;
        auto control = [&](Kind want1, Kind want2, int& index) -> bool {
            int id;
            if (!(in >> id)) return false;
            index = d.find(id, page);
            if (index < 0) return false;
            Kind k = d.def().controls[static_cast<size_t>(index)].kind;
            return (k == want1 || k == want2) && d.state(index).enabled;
        };
        auto shown = [&](int index) {
            return std::to_string(d.def().controls[static_cast<size_t>(index)].id) + "=" + d.value(index);
        };
        int index = -1;
        if (word == "tab") {
            int n;
            if (!tabs || !(in >> n) || n < 0 || n >= static_cast<int>(d.def().pages.size())) return "?";
            d.set_page(n);
            act.kind = Action::Page;
            std::string out;
            for (size_t i = 0; i < d.def().controls.size(); ++i) {
                const ControlDef& c = d.def().controls[i];
                if (c.page != n || c.id == -1) continue;
                if (c.kind == Kind::Static || c.kind == Kind::Group || c.kind == Kind::Button ||
                    c.kind == Kind::DefButton)
                    continue;
                if (!out.empty()) out += ' ';
                out += shown(static_cast<int>(i));
            }
            return out;
        }
        if (word == "text") {
            int id;
            if (!(in >> id)) return "?";
            index = d.find(id, page);
            if (index < 0) return "?";
            Kind k = d.def().controls[static_cast<size_t>(index)].kind;
            if ((k != Kind::Edit && k != Kind::DropList && k != Kind::DropCombo) || !d.state(index).enabled) return "?";
            std::string rest;
            std::getline(in, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            d.set_text(id, rest, d.def().controls[static_cast<size_t>(index)].page);
            return shown(index);
        }
        if (word == "check") {
            int v;
            if (!control(Kind::Check, Kind::Check, index) || !(in >> v)) return "?";
            Dialog::State& s = d.state(index);
            if (s.checked != (v != 0)) {
                s.checked = v != 0;
                act.kind = Action::Command;
                act.value = d.def().controls[static_cast<size_t>(index)].id;
            }
            return shown(index);
        }
        if (word == "pos") {
            int v;
            if (!control(Kind::Trackbar, Kind::Trackbar, index) || !(in >> v)) return "?";
            const ControlDef& c = d.def().controls[static_cast<size_t>(index)];
            d.set_pos(c.id, v, c.page);
            return shown(index);
        }
        if (word == "press") {
            if (!control(Kind::Button, Kind::DefButton, index)) return "?";
            act.kind = Action::Command;
            act.value = d.def().controls[static_cast<size_t>(index)].id;
            return d.def().controls[static_cast<size_t>(index)].text;
        }
        if (word == "key") {
            std::string name;
            in >> name;
            int vk = key_code(name);
            if (vk < 0) return "?";
            act.kind = Action::Key;
            act.value = vk;
            return name;
        }
        int answer = parse_answer(line, 0);
        if (answer <= 0) return "?";
        index = d.find(answer, page);
        if (index >= 0) {
            const ControlDef& c = d.def().controls[static_cast<size_t>(index)];
            if ((c.kind != Kind::Button && c.kind != Kind::DefButton) || !d.state(index).enabled) return "?";
        } else if (answer != IDOK && answer != IDCANCEL) {
            return "?";
        }
        act.kind = Action::Command;
        act.value = answer;
        return index >= 0 ? d.def().controls[static_cast<size_t>(index)].text : std::to_string(answer);
    }

    std::string file_;
    std::mutex m_;
};

// The window library's object behind this module's interface.
class WindowsAdapter final : public MessageBackend {
public:
    explicit WindowsAdapter(WindowsBackend* b) : b_(b) {}
    int show(std::string_view text, std::string_view caption, unsigned flags) override {
        return b_->message(text, caption, flags, owner_window());
    }
    int dialog(Dialog& d, DialogProc& proc) override { return b_->dialog(d, proc, owner_window()); }

private:
    WindowsBackend* b_;
};

std::atomic<MessageBackend*> g_backend{nullptr};
std::atomic<uintptr_t> g_owner{0};
// Function statics: set_windows_library may be called while a program's statics are made.
struct Library {
    std::mutex m;
    std::string path;
};
Library& library() {
    static Library l;
    return l;
}

bool display_present() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* s = std::getenv(v);
        if (s && *s) return true;
    }
    return false;
}

// The window library of the process, loaded once per module and never unloaded: its UI
// thread outlives any one module.
WindowsBackend* load_windows() {
    std::string path;
    {
        std::lock_guard<std::mutex> lk(library().m);
        path = library().path.empty() ? path_join(this_module_dir(), kWindowsLibrary) : library().path;
    }
    static DynLib lib;
    if (!lib.open(path, true)) {
        std::fprintf(stderr, "windows: %s; boxes go to stderr\n", lib.error().c_str());
        return nullptr;
    }
    auto* entry = lib.function<WindowsEntry>(kWindowsEntry);
    WindowsBackend* b = entry ? entry(kWindowsAbi) : nullptr;
    if (!b) std::fprintf(stderr, "windows: %s gave no back end (display not reachable?); boxes go to stderr\n", path.c_str());
    return b;
}

struct Chosen {
    MessageBackend* backend;
    const char* name;
};

Chosen& env_backend() {
    // Static objects, not heap ones: a module that is unloaded must leave nothing behind.
    static StderrBackend stderr_backend;
    static Chosen chosen = []() -> Chosen {
        const char* ui = std::getenv("QV_UI");
        std::string_view v = ui ? ui : "";
        if (v.substr(0, 7) == "script:") {
            static ScriptBackend script_backend{std::string(v.substr(7))};
            return {&script_backend, "script"};
        }
        if (ui == nullptr && display_present()) {
            if (WindowsBackend* w = load_windows()) {
                static WindowsAdapter windows_backend(w);
                return {&windows_backend, "windows"};
            }
        }
        return {&stderr_backend, "stderr"};
    }();
    return chosen;
}

MessageBackend& backend() {
    MessageBackend* b = g_backend.load();
    return b ? *b : *env_backend().backend;
}

}  // namespace

int MessageBackend::dialog(Dialog& d, DialogProc& proc) { return cancel_dialog(d, proc); }

int default_answer(unsigned flags) { return buttons_answer(flags, (flags & MB_DEFBUTTON2) ? 1 : 0); }

void set_message_backend(MessageBackend* b) { g_backend.store(b); }

int message_box(std::string_view text, std::string_view caption, unsigned flags) {
    return backend().show(text, caption, flags);
}

void set_owner_window(uintptr_t window) { g_owner.store(window); }
uintptr_t owner_window() { return g_owner.load(); }

std::string backend_name() { return g_backend.load() ? "installed" : env_backend().name; }

void set_windows_library(const std::string& path) {
    std::lock_guard<std::mutex> lk(library().m);
    library().path = path;
}

int run_dialog(Dialog& d, DialogProc& proc) {
    proc.init(d);
    if (d.ended()) return d.result();
    backend().dialog(d, proc);
    if (!d.ended()) d.end(IDCANCEL);
    return d.result();
}

}  // namespace qv::ui
