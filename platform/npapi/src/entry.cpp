// The entry points a Linux browser calls, the instance functions, and the bridge from the
// browser's script-object calls to the script object base. No C++ exception leaves here.
#include <atomic>
#include <cstring>
#include <new>
#include <strings.h>

#include "qv/npapi/framework.hpp"

namespace fb {
void drop_all_pending();

namespace {

NPNetscapeFuncs g_funcs;
bool g_have_funcs = false;
// Read by DllCanUnloadNow, which may come on any thread.
std::atomic<int> g_instances{0};

struct Instance {
    std::unique_ptr<PluginCore> core;
    std::shared_ptr<BrowserHost> host;
    NPObject* scriptable = nullptr;  // our own reference
};

Instance* instance_of(NPP npp) { return npp ? static_cast<Instance*>(npp->pdata) : nullptr; }

bool name_of(NPIdentifier id, std::string* out) {
    if (!id || !g_funcs.identifierisstring(id)) return false;
    NPUTF8* s = g_funcs.utf8fromidentifier(id);
    if (!s) return false;
    out->assign(s);
    g_funcs.memfree(s);
    return true;
}

// The browser's view of a script object.
struct ScriptObject : NPObject {
    std::shared_ptr<JSAPI> api;
};

ScriptObject* as_script(NPObject* o) { return static_cast<ScriptObject*>(o); }

NPObject* so_allocate(NPP, NPClass*) {
    try {
        return new ScriptObject();
    } catch (...) {
        return nullptr;
    }
}
void so_deallocate(NPObject* o) { delete as_script(o); }
void so_invalidate(NPObject* o) {
    try {
        auto* so = as_script(o);
        if (so->api) so->api->invalidate();
        so->api.reset();
    } catch (...) {
    }
}

bool is_listener_method(const std::string& n) {
    return n == "addEventListener" || n == "removeEventListener";
}

bool so_has_method(NPObject* o, NPIdentifier id) {
    try {
        std::string n;
        auto* so = as_script(o);
        return so->api && so->api->valid() && name_of(id, &n) && (so->api->HasMethod(n) || is_listener_method(n));
    } catch (...) {
        return false;
    }
}

bool fail(NPObject* o, const char* message) {
    g_funcs.setexception(o, message);
    return false;
}

bool so_invoke(NPObject* o, NPIdentifier id, const NPVariant* args, uint32_t argc, NPVariant* result) {
    try {
        auto* so = as_script(o);
        std::string n;
        if (!so->api) return fail(o, "the plug-in object is no longer valid");
        if (!name_of(id, &n)) return false;
        VariantList list;
        for (uint32_t i = 0; i < argc; ++i) list.push_back(from_npvariant(args[i]));
        if (is_listener_method(n)) {
            if (list.size() < 2 || !list[1].is_object()) return fail(o, "expected an event name and a function");
            const auto& handler = std::get<ObjectRef>(list[1].value());
            if (n == "addEventListener")
                so->api->addEventListener(list[0].as_string(), handler);
            else
                so->api->removeEventListener(list[0].as_string(), handler);
            result->type = NPVariantType_Void;
            return true;
        }
        Variant r = so->api->Invoke(n, list);
        to_npvariant(r, result);
        return true;
    } catch (const std::exception& e) {
        return fail(o, e.what());
    } catch (...) {
        return fail(o, "plug-in error");
    }
}

bool so_invoke_default(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }
bool so_construct(NPObject*, const NPVariant*, uint32_t, NPVariant*) { return false; }

bool so_has_property(NPObject* o, NPIdentifier id) {
    try {
        std::string n;
        auto* so = as_script(o);
        return so->api && so->api->valid() && name_of(id, &n) && so->api->HasProperty(n);
    } catch (...) {
        return false;
    }
}

bool so_get_property(NPObject* o, NPIdentifier id, NPVariant* result) {
    try {
        std::string n;
        auto* so = as_script(o);
        if (!so->api || !name_of(id, &n) || !so->api->HasProperty(n)) return false;
        to_npvariant(so->api->GetProperty(n), result);
        return true;
    } catch (const std::exception& e) {
        return fail(o, e.what());
    } catch (...) {
        return false;
    }
}

bool so_set_property(NPObject* o, NPIdentifier id, const NPVariant* value) {
    try {
        std::string n;
        auto* so = as_script(o);
        if (!so->api || !name_of(id, &n) || !so->api->HasEvent(n)) return false;
        so->api->SetProperty(n, from_npvariant(*value));
        return true;
    } catch (const std::exception& e) {
        return fail(o, e.what());
    } catch (...) {
        return false;
    }
}

bool so_remove_property(NPObject*, NPIdentifier) { return false; }

bool so_enumerate(NPObject* o, NPIdentifier** value, uint32_t* count) {
    try {
        auto* so = as_script(o);
        if (!so->api) return false;
        auto names = so->api->names();
        auto* ids = static_cast<NPIdentifier*>(g_funcs.memalloc(sizeof(NPIdentifier) * (names.size() + 1)));
        if (!ids) return false;
        for (size_t i = 0; i < names.size(); ++i) ids[i] = g_funcs.getstringidentifier(names[i].c_str());
        *value = ids;
        *count = static_cast<uint32_t>(names.size());
        return true;
    } catch (...) {
        return false;
    }
}

NPClass g_script_class = {NP_CLASS_STRUCT_VERSION, so_allocate,       so_deallocate,   so_invalidate,
                          so_has_method,           so_invoke,         so_invoke_default, so_has_property,
                          so_get_property,         so_set_property,   so_remove_property, so_enumerate,
                          so_construct};

NPError npp_new(NPMIMEType type, NPP npp, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
    if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
    if (!g_have_funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
    std::string mime = type ? type : module_info().mime_type;
    // Only the type this module was registered for.
    if (strcasecmp(mime.c_str(), module_info().mime_type) != 0) return NPERR_INVALID_PLUGIN_ERROR;
    const bool first = g_instances == 0;
    NPError result = NPERR_GENERIC_ERROR;
    try {
        if (first) global_plugin_initialize();
        auto inst = std::make_unique<Instance>();
        inst->core = create_main_plugin(mime);
        if (inst->core) {
            inst->host = std::make_shared<BrowserHost>(npp, &g_funcs);
            inst->core->SetHost(inst->host);
            inst->core->mime_type = mime;
            for (int16_t i = 0; i < argc; ++i)
                if (argn && argn[i]) inst->core->params[argn[i]] = (argv && argv[i]) ? argv[i] : "";
            npp->pdata = inst.release();
            ++g_instances;
            return NPERR_NO_ERROR;
        }
    } catch (const std::bad_alloc&) {
        result = NPERR_OUT_OF_MEMORY_ERROR;
    } catch (...) {
    }
    if (first) {
        try {
            global_plugin_deinitialize();
        } catch (...) {
        }
    }
    return result;
}

NPError npp_destroy(NPP npp, NPSavedData** save) {
    if (save) *save = nullptr;
    Instance* inst = instance_of(npp);
    if (!inst) return NPERR_INVALID_INSTANCE_ERROR;
    try {
        inst->core->shutdown();
    } catch (...) {
    }
    try {
        inst->core->detach_window();
        if (inst->core->has_root()) inst->core->getRootJSAPI()->invalidate();
        inst->host->shutdown();
        if (inst->scriptable) g_funcs.releaseobject(inst->scriptable);
        inst->scriptable = nullptr;
    } catch (...) {
    }
    npp->pdata = nullptr;
    try {
        delete inst;
    } catch (...) {
    }
    if (g_instances.fetch_sub(1) == 1) {
        try {
            global_plugin_deinitialize();
        } catch (...) {
        }
    }
    return NPERR_NO_ERROR;
}

NPError npp_set_window(NPP npp, NPWindow* window) {
    Instance* inst = instance_of(npp);
    if (!inst) return NPERR_INVALID_INSTANCE_ERROR;
    try {
        if (!window || !window->window)
            inst->core->detach_window();
        else
            inst->core->attach_window(reinterpret_cast<uintptr_t>(window->window), window->width, window->height);
        return NPERR_NO_ERROR;
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

NPError npp_new_stream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*) { return NPERR_GENERIC_ERROR; }
NPError npp_destroy_stream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }
void npp_stream_as_file(NPP, NPStream*, const char*) {}
int32_t npp_write_ready(NPP, NPStream*) { return 0; }
int32_t npp_write(NPP, NPStream*, int32_t, int32_t, void*) { return -1; }
void npp_print(NPP, NPPrint*) {}
void npp_url_notify(NPP, const char*, NPReason, void*) {}
NPError npp_set_value(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

int16_t npp_handle_event(NPP npp, void* event) {
    Instance* inst = instance_of(npp);
    if (!inst || !event) return 0;
    try {
        PluginEvent ev;
        int xtype;
        std::memcpy(&xtype, event, sizeof xtype);
        switch (xtype) {
        case NP_X11_ButtonPress: ev.type = EventType::MouseDown; break;
        case NP_X11_ButtonRelease: ev.type = EventType::MouseUp; break;
        case NP_X11_MotionNotify: ev.type = EventType::MouseMove; break;
        default: ev.type = EventType::Other; break;
        }
        PluginWindow* w = inst->core->GetWindow();
        if (!w) return 0;
        return inst->core->dispatch(ev, w) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

NPError module_value(NPPVariable variable, void* value) {
    switch (variable) {
    case NPPVpluginNameString: *static_cast<const char**>(value) = module_info().name; return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
        *static_cast<const char**>(value) = module_info().description;
        return NPERR_NO_ERROR;
    default: return NPERR_INVALID_PARAM;
    }
}

NPError npp_get_value(NPP npp, NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    try {
        if (variable == NPPVpluginNameString || variable == NPPVpluginDescriptionString)
            return module_value(variable, value);
        Instance* inst = instance_of(npp);
        if (!inst) return NPERR_INVALID_INSTANCE_ERROR;
        switch (variable) {
        case NPPVpluginNeedsXEmbed: *static_cast<NPBool*>(value) = 1; return NPERR_NO_ERROR;
        case NPPVpluginScriptableNPObject: {
            if (!inst->scriptable) {
                auto api = inst->core->getRootJSAPI();
                if (!api) return NPERR_GENERIC_ERROR;
                NPObject* o = g_funcs.createobject(npp, &g_script_class);
                if (!o) return NPERR_OUT_OF_MEMORY_ERROR;
                as_script(o)->api = api;
                inst->scriptable = o;
            }
            g_funcs.retainobject(inst->scriptable);
            *static_cast<NPObject**>(value) = inst->scriptable;
            return NPERR_NO_ERROR;
        }
        default: return NPERR_GENERIC_ERROR;
        }
    } catch (...) {
        return NPERR_GENERIC_ERROR;
    }
}

void fill_plugin_funcs(NPPluginFuncs* f) {
    f->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    f->size = sizeof(NPPluginFuncs);
    f->newp = npp_new;
    f->destroy = npp_destroy;
    f->setwindow = npp_set_window;
    f->newstream = npp_new_stream;
    f->destroystream = npp_destroy_stream;
    f->asfile = npp_stream_as_file;
    f->writeready = npp_write_ready;
    f->write = npp_write;
    f->print = npp_print;
    f->event = npp_handle_event;
    f->urlnotify = npp_url_notify;
    f->javaClass = nullptr;
    f->getvalue = npp_get_value;
    f->setvalue = npp_set_value;
    f->gotfocus = nullptr;
    f->lostfocus = nullptr;
    f->urlredirectnotify = nullptr;
    f->clearsitedata = nullptr;
    f->getsiteswithdata = nullptr;
    f->didComposite = nullptr;
}

}  // namespace

int live_instances() { return g_instances.load(); }

const NPNetscapeFuncs* browser_funcs() { return g_have_funcs ? &g_funcs : nullptr; }

void to_npvariant(const Variant& v, NPVariant* out) {
    struct Visitor {
        NPVariant* out;
        void operator()(const Void&) const { out->type = NPVariantType_Void; }
        void operator()(const Null&) const { out->type = NPVariantType_Null; }
        void operator()(bool b) const {
            out->type = NPVariantType_Bool;
            out->value.boolValue = b;
        }
        void operator()(int32_t i) const {
            out->type = NPVariantType_Int32;
            out->value.intValue = i;
        }
        void operator()(double d) const {
            out->type = NPVariantType_Double;
            out->value.doubleValue = d;
        }
        void operator()(const std::string& s) const {
            auto* mem = static_cast<NPUTF8*>(g_funcs.memalloc(static_cast<uint32_t>(s.size() + 1)));
            if (!mem) throw std::bad_alloc();
            std::memcpy(mem, s.data(), s.size());
            mem[s.size()] = 0;
            out->type = NPVariantType_String;
            out->value.stringValue.UTF8Characters = mem;
            out->value.stringValue.UTF8Length = static_cast<uint32_t>(s.size());
        }
        void operator()(const ObjectRef& o) const {
            if (!o) {
                out->type = NPVariantType_Null;
                return;
            }
            out->type = NPVariantType_Object;
            out->value.objectValue = g_funcs.retainobject(o.get());
        }
    };
    std::visit(Visitor{out}, v.value());
}

Variant from_npvariant(const NPVariant& v) {
    switch (v.type) {
    case NPVariantType_Null: return Variant::null();
    case NPVariantType_Bool: return Variant(v.value.boolValue);
    case NPVariantType_Int32: return Variant(v.value.intValue);
    case NPVariantType_Double: return Variant(v.value.doubleValue);
    case NPVariantType_String:
        if (!v.value.stringValue.UTF8Characters) return Variant(std::string());
        return Variant(std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length));
    case NPVariantType_Object: return Variant(ObjectRef(v.value.objectValue));
    default: return Variant();
    }
}

}  // namespace fb

using namespace fb;

QV_NP_EXPORT const char* NP_GetMIMEDescription(void) {
    static std::string desc = std::string(module_info().mime_type) + "::" + module_info().name;
    return desc.c_str();
}

QV_NP_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    return module_value(variable, value);
}

QV_NP_EXPORT NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
    if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
    fill_plugin_funcs(funcs);
    return NPERR_NO_ERROR;
}

QV_NP_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* funcs) {
    if (!browser) return NPERR_INVALID_FUNCTABLE_ERROR;
    if ((browser->version >> 8) > NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    // The functions this framework cannot do without.
    size_t needed = offsetof(NPNetscapeFuncs, releasevariantvalue) + sizeof(void*);
    if (browser->size < needed) return NPERR_INVALID_FUNCTABLE_ERROR;
    std::memset(&g_funcs, 0, sizeof g_funcs);
    std::memcpy(&g_funcs, browser, std::min<size_t>(browser->size, sizeof g_funcs));
    if (!g_funcs.memalloc || !g_funcs.memfree || !g_funcs.createobject || !g_funcs.retainobject ||
        !g_funcs.releaseobject || !g_funcs.getstringidentifier || !g_funcs.utf8fromidentifier ||
        !g_funcs.identifierisstring || !g_funcs.invokeDefault || !g_funcs.releasevariantvalue)
        return NPERR_INVALID_FUNCTABLE_ERROR;
    if (!g_funcs.setexception) g_funcs.setexception = [](NPObject*, const NPUTF8*) {};
    g_have_funcs = true;
    if (funcs) fill_plugin_funcs(funcs);
    return NPERR_NO_ERROR;
}

QV_NP_EXPORT NPError NP_Shutdown(void) {
    try {
        global_plugin_shutdown();
    } catch (...) {
    }
    drop_all_pending();
    g_have_funcs = false;
    return NPERR_NO_ERROR;
}
