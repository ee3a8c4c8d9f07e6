#include "qv/msgbox.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "qv/fs.hpp"
#include "qv/text.hpp"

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

class StderrBackend final : public MessageBackend {
public:
    int show(std::string_view text, std::string_view caption, unsigned flags) override {
        int answer = default_answer(flags);
        std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
        return answer;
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

class ScriptBackend final : public MessageBackend {
public:
    explicit ScriptBackend(std::string file) : file_(std::move(file)) {}
    int show(std::string_view text, std::string_view caption, unsigned flags) override {
        std::lock_guard<std::mutex> g(m_);
        FileLock lock(file_ + ".lock");
        std::string log = read_file(file_ + ".log").value_or("");
        size_t shown = 0;
        for (char c : log)
            if (c == '\n') ++shown;
        std::string answers = read_file(file_).value_or("");
        std::istringstream in(answers);
        std::string line;
        int answer = default_answer(flags);
        for (size_t i = 0; std::getline(in, line); ++i)
            if (i == shown) { answer = parse_answer(line, answer); break; }
        auto flat = [](std::string_view s) {
            std::string o(s);
            for (char& c : o)
                if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            return o;
        };
        std::string entry = flat(caption) + "\t" + flat(text) + "\t" + std::to_string(answer) + "\n";
        if (FILE* f = std::fopen((file_ + ".log").c_str(), "a")) {
            std::fwrite(entry.data(), 1, entry.size(), f);
            std::fclose(f);
        }
        return answer;
    }

private:
    std::string file_;
    std::mutex m_;
};

MessageBackend& env_backend() {
    // Static objects, not heap ones: a module that is unloaded must leave nothing behind.
    static StderrBackend stderr_backend;
    static ScriptBackend script_backend([] {
        const char* ui = std::getenv("QV_UI");
        std::string_view v = ui ? ui : "";
        return v.substr(0, 7) == "script:" ? std::string(v.substr(7)) : std::string();
    }());
    static MessageBackend* b = [] () -> MessageBackend* {
        const char* ui = std::getenv("QV_UI");
        std::string_view v = ui ? ui : "";
        if (v.substr(0, 7) == "script:") return &script_backend;
        return &stderr_backend;
    }();
    return *b;
}

std::atomic<MessageBackend*> g_backend{nullptr};

}  // namespace

int default_answer(unsigned flags) { return buttons_answer(flags, (flags & MB_DEFBUTTON2) ? 1 : 0); }

void set_message_backend(MessageBackend* b) { g_backend.store(b); }

int message_box(std::string_view text, std::string_view caption, unsigned flags) {
    MessageBackend* b = g_backend.load();
    return (b ? *b : env_backend()).show(text, caption, flags);
}

}  // namespace qv::ui
