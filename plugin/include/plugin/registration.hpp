#pragma once
// The module's registration: the per-user keys under which browsers and the class registry
// find the plug-in, and the link in the user's browser plug-in folder.
#include <string>
#include <vector>

namespace qelvanto {

struct RegRow {
    std::string key;    // under the user's hive, '\'-separated
    std::string name;   // "" is the key's default value; key-only rows have is_key set
    std::string value;
    bool is_key = false;
};

// The rows that registration writes for the module at module_path, in order.
std::vector<RegRow> registration_rows(const std::string& module_path);
// The top keys that unregistration removes (with everything below them).
std::vector<std::string> registration_roots();
// $HOME/.mozilla/plugins
std::string browser_plugin_dir();

// All or nothing: the keys and the link, or nothing of them. Returns 0 or a failure code.
int register_module(const std::string& module_path, std::string* error = nullptr);
int unregister_module(const std::string& module_path, std::string* error = nullptr);

}  // namespace qelvanto
