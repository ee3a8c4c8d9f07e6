#pragma once
// What the exported functions are built on, for tests that drive them with their own
// manager (the export layer compiled into the test program).
#include <functional>
#include <memory>

#include "linebox/device/tlink_manager.hpp"

namespace tlink {

// Makes the manager that tlink_open publishes; the argument is the system's major version.
using ManagerFactory = std::function<std::shared_ptr<IManager>(int os_major_version)>;
void set_manager_factory(ManagerFactory f);  // empty: the library's own manager
std::shared_ptr<IManager> make_default_manager(int os_major_version);
// tlink_close under another scope name (the unload path uses it too).
void close_library(const char* scope_name);

}  // namespace tlink
