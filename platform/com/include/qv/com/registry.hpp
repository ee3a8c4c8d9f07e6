#pragma once
// The class registry: a text file, one line per class,
//     {CLSID} ProgID ThreadingModel /absolute/path/of/the/library.so
// at $QV_COM_REGISTRY, else <user config folder>/qelvanto/com-classes. Lines that do not parse
// are kept as they are by writers and skipped by readers. Every writer takes the sidecar lock
// "<file>.lock" and replaces the file atomically, so concurrent registrations lose nothing.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv/com/types.hpp"

namespace qv::com {

struct ClassRecord {
    CLSID clsid{};
    std::string progid;           // may be empty ("-" in the file)
    std::string threading_model;  // "Apartment", "Both", "Free"
    std::string path;             // absolute path of the server library
};

QV_COM_API std::string registry_path();
// Read afresh at each call (the parse is kept while the text is unchanged).
QV_COM_API bool registry_find(REFCLSID clsid, ClassRecord& out);
QV_COM_API bool registry_find_progid(std::string_view progid, ClassRecord& out);  // case-insensitive
QV_COM_API std::vector<ClassRecord> registry_list();
// Adds or replaces (same class id, or same ProgID) the given classes; other lines stay.
// REGDB_E_WRITEREGDB when the file cannot be written; E_INVALIDARG for a relative path or a
// ProgID or threading model with blanks.
QV_COM_API HRESULT registry_add(std::span<const ClassRecord> classes);
// Removes the lines of the given class ids; other lines stay. S_OK also when none was there.
QV_COM_API HRESULT registry_remove(std::span<const CLSID> classes);

}  // namespace qv::com
