#include "plugin/registration.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plugin/identity.hpp"
#include "qv/npapi/framework.hpp"
#include "qv/com/server.hpp"
#include "qv/fs.hpp"
#include "qv/paths.hpp"
#include "qv/registry.hpp"
#include "qv/text.hpp"

using qv::com::HRESULT;

namespace qelvanto {

namespace {

const std::string kClasses = "Software\\Classes\\";

std::string clsid_key() { return kClasses + "CLSID\\" + kClsid; }
std::string mime_key() { return kClasses + "MIME\\Database\\Content Type\\" + kMimeType; }
std::string mozilla_key() { return std::string("Software\\MozillaPlugins\\") + kMozillaPluginId; }

std::string link_path() { return qv::path_join(browser_plugin_dir(), kModuleFileName); }

std::string read_link(const std::string& path) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return "";
    buf[n] = 0;
    return buf;
}

bool is_symlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists_any(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Links the module into the browser's plug-in folder; an older link of ours is replaced, a
// file of someone else's is left alone and fails the registration.
bool make_link(const std::string& module_path, std::string* error) {
    std::string dir = browser_plugin_dir();
    if (!qv::make_dirs(dir)) {
        if (error) *error = "cannot create " + dir;
        return false;
    }
    std::string link = link_path();
    if (exists_any(link)) {
        if (!is_symlink(link)) {
            if (error) *error = link + " exists and is not a link";
            return false;
        }
        if (read_link(link) == module_path) return true;
    }
    std::string tmp = link + ".new";
    ::unlink(tmp.c_str());
    if (::symlink(module_path.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
        if (error) *error = "cannot link " + link + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void remove_link(const std::string& module_path) {
    std::string link = link_path();
    if (is_symlink(link) && read_link(link) == module_path) ::unlink(link.c_str());
}

}  // namespace

std::string browser_plugin_dir() {
    const char* home = std::getenv("HOME");
    return qv::path_join(home && *home ? home : "/", ".mozilla/plugins");
}

std::vector<RegRow> registration_rows(const std::string& module_path) {
    const std::string progid1 = kClasses + kProgIdVersioned;
    const std::string progid = kClasses + kProgId;
    const std::string clsid = clsid_key();
    const std::string mime = mime_key();
    return {
        {mozilla_key(), "Path", module_path},
        {progid1, "", kComDescription},
        {progid1 + "\\CLSID", "", kClsid},
        {progid, "", kComDescription},
        {progid + "\\CLSID", "", kClsid},
        {progid + "\\CurVer", "", kProgIdVersioned},
        {clsid, "", kComDescription},
        {clsid + "\\ProgID", "", kProgIdVersioned},
        {clsid + "\\VersionIndependentProgID", "", kProgId},
        {clsid + "\\Programmable", "", "", true},
        {clsid + "\\InprocServer32", "", module_path},
        {clsid + "\\InprocServer32", "ThreadingModel", kThreadingModel},
        {clsid, "AppID", kAppId},
        {clsid + "\\Control", "", "", true},
        {clsid + "\\MiscStatus", "", "0"},
        {clsid + "\\MiscStatus\\1", "", "131473"},
        {clsid + "\\TypeLib", "", kLibid},
        {clsid + "\\Version", "", kVersion},
        {mime, "", kComDescription},
        {mime, "Extension", kMimeExtension},
        {mime, "CLSID", kClsid},
    };
}

std::vector<std::string> registration_roots() {
    return {mozilla_key(), kClasses + kProgIdVersioned, kClasses + kProgId, clsid_key(), mime_key()};
}

int register_module(const std::string& module_path, std::string* error) {
    // The link first: it can be taken back exactly, the keys go in one write or not at all.
    std::string link = link_path();
    std::string previous = is_symlink(link) ? read_link(link) : "";
    if (!make_link(module_path, error)) return -1;
    qv::Registry reg;
    auto batch = reg.batch();
    for (const auto& row : registration_rows(module_path)) {
        if (row.is_key)
            batch.create_key(row.key);
        else
            batch.set_string(row.key, row.name, row.value);
    }
    if (!batch.commit(error)) {
        if (previous.empty() || previous == module_path) {
            if (previous.empty()) ::unlink(link.c_str());
        } else {
            std::string tmp = link + ".new";
            ::unlink(tmp.c_str());
            if (::symlink(previous.c_str(), tmp.c_str()) == 0) ::rename(tmp.c_str(), link.c_str());
        }
        return -1;
    }
    return 0;
}

int unregister_module(const std::string& module_path, std::string* error) {
    remove_link(module_path);
    qv::Registry reg;
    auto batch = reg.batch();
    for (const auto& key : registration_roots())
        if (reg.key_exists(key)) batch.delete_key(key);
    return batch.commit(error) ? 0 : -1;
}

}  // namespace qelvanto

namespace {

// The module's own file, whatever it is called and wherever it lies (links resolved).
std::string own_module_path() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&own_module_path), &info) || !info.dli_fname)
        return qv::path_join(qv::this_module_dir(), qelvanto::kModuleFileName);
    char buf[PATH_MAX];
    if (!::realpath(info.dli_fname, buf)) return info.dli_fname;
    return buf;
}

}  // namespace

// The ActiveX control has no host on this platform: no class is served.
extern "C" QV_COM_EXPORT HRESULT DllGetClassObject(qv::com::REFCLSID, qv::com::REFIID, void** ppv) {
    if (!ppv) return qv::com::E_POINTER;
    *ppv = nullptr;
    return qv::com::CLASS_E_CLASSNOTAVAILABLE;
}

// Not while a page still embeds the plug-in.
extern "C" QV_COM_EXPORT HRESULT DllCanUnloadNow() {
    return fb::live_instances() > 0 ? qv::com::S_FALSE : qv::com::can_unload_now();
}

extern "C" QV_COM_EXPORT HRESULT DllRegisterServer() {
    try {
        return qelvanto::register_module(own_module_path()) == 0 ? qv::com::S_OK : qv::com::SELFREG_E_CLASS;
    } catch (...) {
        return qv::com::E_UNEXPECTED;
    }
}

extern "C" QV_COM_EXPORT HRESULT DllUnregisterServer() {
    try {
        return qelvanto::unregister_module(own_module_path()) == 0 ? qv::com::S_OK : qv::com::SELFREG_E_CLASS;
    } catch (...) {
        return qv::com::E_UNEXPECTED;
    }
}

// The only store is the user's, so every command line registers per user ("user" in any case
// is the one the installer passes).
extern "C" QV_COM_EXPORT HRESULT DllInstall(int install, const char16_t* cmdline) {
    try {
        (void)cmdline;
        if (!install) return DllUnregisterServer();
        HRESULT hr = DllRegisterServer();
        if (qv::com::FAILED(hr)) DllUnregisterServer();
        return hr;
    } catch (...) {
        return qv::com::E_UNEXPECTED;
    }
}
