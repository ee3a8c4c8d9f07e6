// The page-script language of the page host.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "pagehost/pagehost.hpp"

namespace pagehost {

std::vector<Value> parse_args(const std::string& text) {
    std::vector<Value> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) break;
        if (text[i] == '"') {
            std::string s;
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    char c = text[++i];
                    s.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
                } else {
                    s.push_back(text[i]);
                }
                ++i;
            }
            ++i;  // the closing quote
            out.push_back(Value::str(s));
            continue;
        }
        size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::string word = text.substr(start, i - start);
        if (word == "true" || word == "false") {
            out.push_back(Value::boolean(word == "true"));
            continue;
        }
        if (word == "null") {
            Value v;
            v.type = Value::Type::Null;
            out.push_back(v);
            continue;
        }
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(word.c_str(), &end, 10);
        if (!word.empty() && *end == 0 && errno == 0 && n >= INT32_MIN && n <= INT32_MAX &&
            (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-'))
            out.push_back(Value::integer(static_cast<int32_t>(n)));
        else
            out.push_back(Value::str(word));
    }
    return out;
}

namespace {

// Words of an embed line: separated by blanks; "..." keeps blanks inside a word.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (any) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word.push_back(c);
            any = true;
        }
    }
    if (any) out.push_back(word);
    return out;
}

}  // namespace

int run_script(Host& host, std::istream& in, std::ostream& out) {
    host.on_event([&out, &host](const EventRecord& r) {
        out << "event ";
        if (host.instance_count() > 1) out << "[" << r.instance << "] ";
        out << r.event << "(";
        for (size_t i = 0; i < r.args.size(); ++i) out << (i ? ", " : "") << r.args[i].text();
        out << ")" << std::endl;
    });
    int rc = 0;
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#') continue;
        line = line.substr(b);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        std::istringstream words(line);
        std::string cmd, name;
        words >> cmd >> name;
        std::string rest;
        std::getline(words, rest);
        if (cmd == "get" && !name.empty()) {
            Value v;
            std::string ex;
            if (host.get(name, &v, &ex))
                out << name << " = " << v.text() << std::endl;
            else
                out << name << " failed" << (ex.empty() ? "" : ": " + ex) << std::endl;
        } else if (cmd == "call" && !name.empty()) {
            auto args = parse_args(rest);
            std::string shown;
            for (size_t i = 0; i < args.size(); ++i) shown += (i ? ", " : "") + args[i].text();
            Value v;
            std::string ex;
            if (host.call(name, args, &v, &ex))
                out << name << "(" << shown << ") = " << v.text() << std::endl;
            else
                out << name << "(" << shown << ") failed" << (ex.empty() ? "" : ": " + ex) << std::endl;
        } else if ((cmd == "on" || cmd == "listen") && !name.empty()) {
            bool ok = cmd == "on" ? host.on(name) : host.listen(name, name);
            if (!ok) {
                out << cmd << " " << name << " failed" << std::endl;
                rc = 2;
            }
        } else if (cmd == "wait" && !name.empty()) {
            long ms = std::atol(rest.c_str());
            if (!host.wait(name, ms)) {
                out << "timeout " << name << std::endl;
                return 2;
            }
        } else if (cmd == "embed") {
            // Another object on the page; it becomes the current one.
            auto words = words_of(line.substr(cmd.size()));
            std::string mime;
            std::vector<std::pair<std::string, std::string>> attrs;
            for (size_t i = 0; i < words.size(); ++i) {
                auto eq = words[i].find('=');
                if (eq == std::string::npos && i == 0)
                    mime = words[i];
                else
                    attrs.emplace_back(words[i].substr(0, eq),
                                       eq == std::string::npos ? "" : words[i].substr(eq + 1));
            }
            if (!host.embed(mime, attrs) || !host.scriptable()) {
                out << "embed failed" << std::endl;
                return 2;
            }
            out << "embedded " << host.instance() << std::endl;
        } else if (cmd == "use" && !name.empty()) {
            if (!host.select(std::strtoul(name.c_str(), nullptr, 10)) || !host.embedded()) {
                out << "no object " << name << std::endl;
                return 2;
            }
        } else if (cmd == "destroy") {
            host.destroy();
            out << "destroyed " << host.instance() << std::endl;
        } else if (cmd == "window") {
            std::istringstream size(line.substr(cmd.size()));
            long w = 400, h = 300;
            if (!name.empty() && !(size >> w >> h)) w = -1;
            std::string err = "bad size";
            if (w <= 0 || h <= 0 || w > 16384 || h > 16384 ||
                !host.show_window(static_cast<uint32_t>(w), static_cast<uint32_t>(h), &err)) {
                out << "window failed: " << err << std::endl;
                return 2;
            }
            out << "window " << w << "x" << h << std::endl;
        } else if (cmd == "pump") {
            host.pump(std::atol(name.c_str()));
        } else {
            out << "unknown command: " << line << std::endl;
            return 2;
        }
    }
    host.pump(0);
    return rc;
}

}  // namespace pagehost
