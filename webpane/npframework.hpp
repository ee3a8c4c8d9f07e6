#pragma once
// The pane plug-in's small framework over the browser plug-in interface: the exported entry
// points, the instance functions that turn browser calls into virtual methods of a plug-in
// object (TPlugin), a plug-in that puts a form into its window (TPluginFormShell), and a
// script object whose methods are registered by name (TNPScriptObject).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv/npapi/npapi.h"

namespace webpane {

// The embed element's attributes as "name=value" texts, in the element's order.
class TParamList {
public:
    void Add(std::string text) { items_.push_back(std::move(text)); }
    // The first item whose text before the first "=" equals name, ignoring ASCII case; -1 if none.
    int IndexOfName(const std::string& name) const;
    // The text after the first "=" of that item, or "".
    std::string Value(const std::string& name) const;
    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
};

class TPlugin;
class TPluginFormShell;
struct ScriptRecord;

class TPlugin {
public:
    TPlugin(NPP instance, NPSavedData* saved, const TParamList& params, uint16_t mode);
    virtual ~TPlugin();
    TPlugin(const TPlugin&) = delete;
    TPlugin& operator=(const TPlugin&) = delete;

    virtual void DetachWindow() {}
    virtual void AttachWindow() {}
    virtual void WindowResized() {}
    virtual NPError SetWindow(const NPWindow* window);
    virtual NPError NewStream(NPMIMEType, NPStream*, NPBool, uint16_t*) { return NPERR_NO_ERROR; }
    virtual NPError DestroyStream(NPStream*, NPReason) { return NPERR_NO_ERROR; }
    virtual int32_t WriteReady(NPStream*) { return 0; }
    virtual int32_t Write(NPStream*, int32_t, int32_t, void*) { return 0; }
    virtual void StreamAsFile(NPStream*, const std::string&) {}
    virtual void Print(NPPrint*) {}
    virtual void URLNotify(const std::string&, NPReason, void*) {}
    virtual NPError GetValue(NPPVariable variable, void* value);
    virtual NPError SetValue(NPNVariable, void*) { return NPERR_NO_ERROR; }

    NPP instance;
    uintptr_t window = 0;  // the current NPWindow's X window, or 0
    uint32_t width = 0, height = 0;  // its size
    TParamList params;
    ScriptRecord* scriptable = nullptr;  // the browser's reference count owns it
};

// A form: a borderless window's contents that the shell puts into the plug-in window.
class TForm {
public:
    virtual ~TForm() = default;
    virtual void SetParentWindow(uintptr_t window) { parent_window = window; }
    virtual void SetBounds(int x, int y, uint32_t w, uint32_t h) {
        left = x;
        top = y;
        width = w;
        height = h;
    }
    virtual void Show() { visible = true; }
    uintptr_t parent_window = 0;
    int left = 0, top = 0;
    uint32_t width = 0, height = 0;
    bool borderless = false, visible = false;
};

class TPluginFormShell : public TPlugin {
public:
    using TPlugin::TPlugin;
    ~TPluginFormShell() override;
    void DetachWindow() override;
    void AttachWindow() override;
    void WindowResized() override;
    void ResizeForm();
    TForm* Form() const { return form_.get(); }
    // Frees the form (NPP_Destroy; AttachWindow before it makes a new one).
    void FreeForm() { form_.reset(); }

private:
    std::unique_ptr<TForm> form_;
};

class TNPScriptObject {
public:
    using Handler = std::function<bool(const NPVariant* args, uint32_t count, NPVariant* result)>;
    virtual ~TNPScriptObject() = default;
    virtual bool Invoke(const std::string& name, const NPVariant* args, uint32_t count, NPVariant* result);
    virtual bool HasMethod(const std::string& name);
    virtual bool HasProperty(const std::string&) { return false; }
    // Names are matched without regard to ASCII case.
    void RegisterMethod(const std::string& name, Handler handler);

private:
    std::unordered_map<std::string, Handler> methods_;
};

using PluginClass = std::function<std::unique_ptr<TPlugin>(NPP, NPSavedData*, const TParamList&, uint16_t)>;
using ScriptClass = std::function<std::unique_ptr<TNPScriptObject>()>;
using FormClass = std::function<std::unique_ptr<TForm>()>;
using FormCreated = std::function<void(TForm& form, TPluginFormShell& plugin)>;

// Registration, at the module's start-up.
void SetPluginClass(PluginClass cls);
void SetScriptClass(ScriptClass cls);
// Also makes TPluginFormShell the plug-in class.
void RegisterPluginForm(FormClass cls, FormCreated callback);

// Helpers for method handlers.
std::string VariantToText(const NPVariant& v);
// The text in browser memory as the String result.
void SetStringResult(NPVariant* result, const std::string& text);

// The browser's function table from NP_Initialize (null before it and after NP_Shutdown).
const NPNetscapeFuncs* BrowserFuncs();

}  // namespace webpane
