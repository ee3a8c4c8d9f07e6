#pragma once
// The per-user registry store: what the system kept under the user's registry hive, held in
// one text file under the user's config folder. Keys are paths separated by '\' and matched
// without regard to case (their spelling is kept); each key holds named values, text or
// 32-bit numbers. Every change is read-modify-write of the whole file under the sidecar lock
// "<file>.lock" and replaces the file atomically. A file that cannot be parsed is reported,
// read as holding nothing and never overwritten.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct RegValue {
    enum class Type { text, dword };
    std::string name;  // "" is the key's default value
    Type type = Type::text;
    std::string text;
    uint32_t dword = 0;
};

class Registry {
public:
    // user_config_dir()/qelvanto/registry
    static std::string default_file();
    explicit Registry(std::string file = default_file());
    const std::string& file() const { return file_; }

    bool key_exists(std::string_view key) const;
    std::optional<RegValue> get(std::string_view key, std::string_view name) const;
    // Only a value of that type.
    std::optional<std::string> get_string(std::string_view key, std::string_view name) const;
    std::optional<uint32_t> get_dword(std::string_view key, std::string_view name) const;
    std::vector<RegValue> values(std::string_view key) const;
    std::vector<std::string> subkeys(std::string_view key) const;  // direct children's names

    // Creates the key and every missing key above it.
    bool create_key(std::string_view key, std::string* error = nullptr);
    // Creates the key when missing; replaces a value of the same name whatever its type.
    bool set_string(std::string_view key, std::string_view name, std::string_view value,
                    std::string* error = nullptr);
    bool set_dword(std::string_view key, std::string_view name, uint32_t value, std::string* error = nullptr);
    bool delete_value(std::string_view key, std::string_view name, std::string* error = nullptr);
    // Removes the key with everything below it.
    bool delete_key(std::string_view key, std::string* error = nullptr);

    // Changes collected and written together: commit() applies them to the file's current
    // content and writes once, or, when one of them fails, writes nothing at all.
    class Batch {
    public:
        explicit Batch(Registry& reg) : reg_(reg) {}
        Batch& create_key(std::string_view key);
        Batch& set_string(std::string_view key, std::string_view name, std::string_view value);
        Batch& set_dword(std::string_view key, std::string_view name, uint32_t value);
        Batch& delete_value(std::string_view key, std::string_view name);
        Batch& delete_key(std::string_view key);
        bool commit(std::string* error = nullptr);
        struct Tree;

    private:
        Registry& reg_;
        std::vector<std::function<bool(Tree&, std::string*)>> ops_;
    };
    Batch batch() { return Batch(*this); }

private:
    std::string file_;
};

}  // namespace qv
