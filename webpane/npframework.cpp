// The entry points a browser calls and the bridge from its script-object calls to the
// registered script object. No C++ exception leaves here.
#include "npframework.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>

#define WEBPANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace webpane {

struct ScriptRecord : NPObject {
    std::unique_ptr<TNPScriptObject> object;
    TPlugin* plugin = nullptr;  // cleared when either side goes first
};

namespace {

// The table as the browser gave it; size 0 means none.
NPNetscapeFuncs g_funcs;
bool g_have_funcs = false;

struct Registry {
    PluginClass plugin = [](NPP npp, NPSavedData* saved, const TParamList& params, uint16_t mode) {
        return std::make_unique<TPlugin>(npp, saved, params, mode);
    };
    ScriptClass script;
    FormClass form;
    FormCreated form_created;
};

Registry& registry() {
    static Registry r;
    return r;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = ascii_lower(c);
    return out;
}

void detach(ScriptRecord* rec) {
    if (rec->plugin && rec->plugin->scriptable == rec) rec->plugin->scriptable = nullptr;
    rec->plugin = nullptr;
}

// The identifier's text; the browser's copy is given back.
bool name_of(NPIdentifier id, std::string* out) {
    if (!g_have_funcs || !g_funcs.utf8fromidentifier || !id) return false;
    NPUTF8* s = g_funcs.utf8fromidentifier(id);
    if (!s) return false;
    out->assign(s);
    if (g_funcs.memfree) g_funcs.memfree(s);
    return true;
}

NPObject* rec_allocate(NPP npp, NPClass*) {
    try {
        if (!registry().script) return nullptr;
        auto rec = std::make_unique<ScriptRecord>();
        rec->object = registry().script();
        if (!rec->object) return nullptr;
        rec->plugin = npp ? static_cast<TPlugin*>(npp->pdata) : nullptr;
        return rec.release();
    } catch (...) {
        return nullptr;
    }
}

void rec_deallocate(NPObject* o) {
    auto* rec = static_cast<ScriptRecord*>(o);
    detach(rec);
    try {
        delete rec;
    } catch (...) {
    }
}

void rec_invalidate(NPObject* o) { detach(static_cast<ScriptRecord*>(o)); }

bool rec_has_method(NPObject* o, NPIdentifier id) {
    try {
        std::string n;
        return name_of(id, &n) && static_cast<ScriptRecord*>(o)->object->HasMethod(n);
    } catch (...) {
        return false;
    }
}

bool rec_invoke(NPObject* o, NPIdentifier id, const NPVariant* args, uint32_t count, NPVariant* result) {
    try {
        std::string n;
        return name_of(id, &n) && static_cast<ScriptRecord*>(o)->object->Invoke(n, args, count, result);
    } catch (...) {
        return false;
    }
}

bool rec_invoke_default(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

bool rec_has_property(NPObject* o, NPIdentifier id) {
    try {
        std::string n;
        return name_of(id, &n) && static_cast<ScriptRecord*>(o)->object->HasProperty(n);
    } catch (...) {
        return false;
    }
}

bool rec_get_property(NPObject*, NPIdentifier, NPVariant*) { return false; }
bool rec_set_property(NPObject*, NPIdentifier, const NPVariant*) { return false; }
bool rec_remove_property(NPObject*, NPIdentifier) { return false; }

NPClass g_record_class = {1,
                          rec_allocate,
                          rec_deallocate,
                          rec_invalidate,
                          rec_has_method,
                          rec_invoke,
                          rec_invoke_default,
                          rec_has_property,
                          rec_get_property,
                          rec_set_property,
                          rec_remove_property,
                          nullptr,
                          nullptr};

TPlugin* plugin_of(NPP instance) { return instance ? static_cast<TPlugin*>(instance->pdata) : nullptr; }

NPError npp_new(NPMIMEType, NPP instance, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                NPSavedData* saved) {
    try {
        if (!instance || !registry().plugin) return NPERR_GENERIC_ERROR;
        TParamList list;
        for (int16_t i = 0; i < argc && argn; ++i) {
            std::string name = argn[i] ? argn[i] : "";
            if (name.size() > 255) name.resize(255);
            list.Add(name + "=" + ((argv && argv[i]) ? argv[i] : ""));
        }
        auto plugin = registry().plugin(instance, saved, list, mode);
        if (!plugin) return NPERR_GENERIC_ERROR;
        instance->pdata = plugin.release();
        return NPERR_NO_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

NPError npp_destroy(NPP instance, NPSavedData** save) {
    if (save) *save = nullptr;
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return NPERR_NO_ERROR;
    instance->pdata = nullptr;
    // The browser may still hold the script object; it must not reach the freed plug-in.
    if (plugin->scriptable) detach(plugin->scriptable);
    try {
        delete plugin;
        return NPERR_NO_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

NPError npp_set_window(NPP instance, NPWindow* window) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return NPERR_GENERIC_ERROR;
    try {
        return plugin->SetWindow(window);
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

NPError npp_new_stream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable, uint16_t* stype) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return NPERR_GENERIC_ERROR;
    try {
        return plugin->NewStream(type, stream, seekable, stype);
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

NPError npp_destroy_stream(NPP instance, NPStream* stream, NPReason reason) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return NPERR_GENERIC_ERROR;
    try {
        return plugin->DestroyStream(stream, reason);
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

void npp_stream_as_file(NPP instance, NPStream* stream, const char* fname) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return;
    try {
        plugin->StreamAsFile(stream, fname ? fname : "");
    } catch (...) {
    }
}

int32_t npp_write_ready(NPP instance, NPStream* stream) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return 1;
    try {
        return plugin->WriteReady(stream);
    } catch (...) {
        return 1;
    }
}

int32_t npp_write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return 1;
    try {
        return plugin->Write(stream, offset, len, buffer);
    } catch (...) {
        return 1;
    }
}

void npp_print(NPP instance, NPPrint* print) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return;
    try {
        plugin->Print(print);
    } catch (...) {
    }
}

void npp_url_notify(NPP instance, const char* url, NPReason reason, void* data) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return;
    try {
        plugin->URLNotify(url ? url : "", reason, data);
    } catch (...) {
    }
}

NPError npp_get_value(NPP instance, NPPVariable variable, void* value) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin || !value) return NPERR_GENERIC_ERROR;
    try {
        return plugin->GetValue(variable, value);
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

NPError npp_set_value(NPP instance, NPNVariable variable, void* value) {
    TPlugin* plugin = plugin_of(instance);
    if (!plugin) return NPERR_NO_ERROR;
    try {
        plugin->SetValue(variable, value);
    } catch (...) {
    }
    return NPERR_NO_ERROR;
}

// Sets one entry of the browser's table only when the table is long enough to hold it.
template <typename T>
void put(NPPluginFuncs* f, T NPPluginFuncs::*field, T value) {
    const auto* base = reinterpret_cast<const char*>(f);
    const auto* at = reinterpret_cast<const char*>(&(f->*field));
    if (static_cast<size_t>(at - base) + sizeof(T) <= f->size) f->*field = value;
}

}  // namespace

// ---- the framework's objects ------------------------------------------------------------

int TParamList::IndexOfName(const std::string& name) const {
    const std::string want = lower(name);
    for (size_t i = 0; i < items_.size(); ++i) {
        const std::string& t = items_[i];
        if (lower(t.substr(0, t.find('='))) == want) return static_cast<int>(i);
    }
    return -1;
}

std::string TParamList::Value(const std::string& name) const {
    int i = IndexOfName(name);
    if (i < 0) return "";
    const std::string& t = items_[static_cast<size_t>(i)];
    auto eq = t.find('=');
    return eq == std::string::npos ? "" : t.substr(eq + 1);
}

TPlugin::TPlugin(NPP inst, NPSavedData*, const TParamList& p, uint16_t) : instance(inst), params(p) {}

TPlugin::~TPlugin() {
    if (scriptable) detach(scriptable);
}

NPError TPlugin::SetWindow(const NPWindow* w) {
    const auto handle = w ? reinterpret_cast<uintptr_t>(w->window) : 0;
    width = w ? w->width : 0;
    height = w ? w->height : 0;
    if (handle != window) {
        DetachWindow();
        window = handle;
        AttachWindow();
    }
    WindowResized();
    return NPERR_NO_ERROR;
}

NPError TPlugin::GetValue(NPPVariable variable, void* value) {
    switch (variable) {
    case NPPVpluginNeedsXEmbed:
        // The browser then gives the window as an XEmbed socket, which the pane plugs into.
        *static_cast<NPBool*>(value) = 1;
        return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject: {
        if (!registry().script || !g_have_funcs || !g_funcs.createobject || !g_funcs.retainobject)
            return NPERR_GENERIC_ERROR;
        if (!scriptable) {
            // The new object's one reference is the caller's.
            NPObject* o = g_funcs.createobject(instance, &g_record_class);
            if (!o) return NPERR_GENERIC_ERROR;
            scriptable = static_cast<ScriptRecord*>(o);
            scriptable->plugin = this;
        } else {
            g_funcs.retainobject(scriptable);
        }
        *static_cast<NPObject**>(value) = scriptable;
        return NPERR_NO_ERROR;
    }
    default: return NPERR_GENERIC_ERROR;
    }
}

TPluginFormShell::~TPluginFormShell() {
    DetachWindow();
    form_.reset();
}

void TPluginFormShell::AttachWindow() {
    if (!window || !registry().form) return;
    try {
        form_.reset();
        form_ = registry().form();
        if (!form_) return;
        if (registry().form_created) registry().form_created(*form_, *this);
        form_->borderless = true;
        form_->SetParentWindow(window);
        ResizeForm();
        form_->Show();
    } catch (...) {
        form_.reset();
    }
}

void TPluginFormShell::WindowResized() {
    if (form_) ResizeForm();
}

void TPluginFormShell::ResizeForm() {
    if (form_) form_->SetBounds(0, 0, width, height);
}

// X11 has no window procedure to take over and give back: the window stays the browser's.
void TPluginFormShell::DetachWindow() {}

bool TNPScriptObject::Invoke(const std::string& name, const NPVariant* args, uint32_t count, NPVariant* result) {
    auto it = methods_.find(lower(name));
    return it != methods_.end() && it->second(args, count, result);
}

bool TNPScriptObject::HasMethod(const std::string& name) { return methods_.count(lower(name)) != 0; }

void TNPScriptObject::RegisterMethod(const std::string& name, Handler handler) {
    methods_[lower(name)] = std::move(handler);
}

void SetPluginClass(PluginClass cls) { registry().plugin = std::move(cls); }
void SetScriptClass(ScriptClass cls) { registry().script = std::move(cls); }

void RegisterPluginForm(FormClass cls, FormCreated callback) {
    registry().form = std::move(cls);
    registry().form_created = std::move(callback);
    registry().plugin = [](NPP npp, NPSavedData* saved, const TParamList& params, uint16_t mode) {
        return std::make_unique<TPluginFormShell>(npp, saved, params, mode);
    };
}

std::string VariantToText(const NPVariant& v) {
    switch (v.type) {
    case NPVariantType_Bool: return v.value.boolValue ? "True" : "False";
    case NPVariantType_Int32: return std::to_string(v.value.intValue);
    case NPVariantType_Double: {
        // Fixed point with eight decimals, in no locale's notation but the script's own.
        std::string s(400, '\0');
        auto r = std::to_chars(s.data(), s.data() + s.size(), v.value.doubleValue, std::chars_format::fixed, 8);
        s.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - s.data()) : 0);
        if (s.find('.') != std::string::npos) {
            while (!s.empty() && s.back() == '0') s.pop_back();
            if (!s.empty() && s.back() == '.') s.pop_back();
        }
        if (s == "-0") s = "0";
        return s;
    }
    case NPVariantType_String:
        if (!v.value.stringValue.UTF8Characters) return "";
        return std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
    default: return "Unknown";
    }
}

void SetStringResult(NPVariant* result, const std::string& text) {
    if (!result || !g_have_funcs || !g_funcs.memalloc) return;
    auto* mem = static_cast<NPUTF8*>(g_funcs.memalloc(static_cast<uint32_t>(text.size() ? text.size() : 1)));
    if (!mem) return;
    std::memcpy(mem, text.data(), text.size());
    result->type = NPVariantType_String;
    result->value.stringValue.UTF8Characters = mem;
    result->value.stringValue.UTF8Length = static_cast<uint32_t>(text.size());
}

const NPNetscapeFuncs* BrowserFuncs() { return g_have_funcs ? &g_funcs : nullptr; }

}  // namespace webpane

using namespace webpane;

WEBPANE_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* f) {
    // 60 bytes: the table through its last entry that this plug-in fills, as 32-bit browsers
    // passed it. Entries that a shorter table has no room for are left alone.
    if (!f || f->size < 60) return NPERR_INVALID_FUNCTABLE_ERROR;
    f->version = 0x0100;
    put(f, &NPPluginFuncs::newp, npp_new);
    put(f, &NPPluginFuncs::destroy, npp_destroy);
    put(f, &NPPluginFuncs::setwindow, npp_set_window);
    put(f, &NPPluginFuncs::newstream, npp_new_stream);
    put(f, &NPPluginFuncs::destroystream, npp_destroy_stream);
    put(f, &NPPluginFuncs::asfile, npp_stream_as_file);
    put(f, &NPPluginFuncs::writeready, npp_write_ready);
    put(f, &NPPluginFuncs::write, npp_write);
    put(f, &NPPluginFuncs::print, npp_print);
    put<NPP_HandleEventProcPtr>(f, &NPPluginFuncs::event, nullptr);
    put(f, &NPPluginFuncs::urlnotify, npp_url_notify);
    put<void*>(f, &NPPluginFuncs::javaClass, nullptr);
    put(f, &NPPluginFuncs::getvalue, npp_get_value);
    put(f, &NPPluginFuncs::setvalue, npp_set_value);
    return NPERR_NO_ERROR;
}

// The Unix form: the browser's table in, the plug-in's table out in the same call.
WEBPANE_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin) {
    if (!browser) return NPERR_INVALID_FUNCTABLE_ERROR;
    std::memset(&g_funcs, 0, sizeof g_funcs);
    std::memcpy(&g_funcs, browser, std::min<size_t>(browser->size, sizeof g_funcs));
    g_funcs.size = static_cast<uint16_t>(std::min<size_t>(browser->size, sizeof g_funcs));
    g_have_funcs = true;
    if (browser->version >= 0x0200) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    return plugin ? NP_GetEntryPoints(plugin) : NPERR_NO_ERROR;
}

WEBPANE_EXPORT NPError NP_Shutdown(void) {
    g_have_funcs = false;
    std::memset(&g_funcs, 0, sizeof g_funcs);
    return NPERR_NO_ERROR;
}

WEBPANE_EXPORT const char* NP_GetMIMEDescription(void) { return "application/webpane:txt:FileOpenName"; }

WEBPANE_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    if (!value) return NPERR_GENERIC_ERROR;
    switch (variable) {
    case NPPVpluginNameString: *static_cast<const char**>(value) = "ProductName"; return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString: *static_cast<const char**>(value) = "FileDescription"; return NPERR_NO_ERROR;
    default: return NPERR_GENERIC_ERROR;
    }
}
