#include "paneform.hpp"

#include <random>

namespace webpane {

namespace {

bool is_string(const NPVariant& v) { return v.type == NPVariantType_String; }

TForm1* find_form(const std::string& fid) {
    auto& forms = FormsByFid();
    if (fid.empty()) return nullptr;
    auto it = forms.find(fid);
    return it == forms.end() ? nullptr : it->second;
}

bool GetCurURL(const NPVariant* args, uint32_t count, NPVariant* result) {
    if (count != 1 || !is_string(args[0])) return false;
    TForm1* form = find_form(VariantToText(args[0]));
    if (!form || !form->browser) return false;
    SetStringResult(result, form->browser->LocationURL());
    return true;
}

bool SetURL(const NPVariant* args, uint32_t count, NPVariant*) {
    if (count != 2 || !is_string(args[0]) || !is_string(args[1])) return false;
    TForm1* form = find_form(VariantToText(args[0]));
    if (!form || !form->browser) return false;
    form->browser->Navigate(VariantToText(args[1]));
    return true;
}

// The module's start-up: the form class and the script class.
[[maybe_unused]] const bool g_registered = [] {
    SetScriptClass([] { return std::make_unique<TMyScriptObject>(); });
    RegisterPluginForm([] { return std::make_unique<TForm1>(); }, OnPluginFormCreated);
    return true;
}();

}  // namespace

std::unordered_map<std::string, TForm1*>& FormsByFid() {
    static std::unordered_map<std::string, TForm1*> forms;
    return forms;
}

TForm1::TForm1() {
    width = 979;
    height = 563;
}

TForm1::~TForm1() {
    // A script must never reach a form that is gone; a newer form under the FID stays.
    auto& forms = FormsByFid();
    for (auto it = forms.begin(); it != forms.end();) {
        if (it->second == this)
            it = forms.erase(it);
        else
            ++it;
    }
}

void TForm1::SetParentWindow(uintptr_t window) {
    TForm::SetParentWindow(window);
    if (browser) browser->SetParentWindow(window);
}

void TForm1::SetBounds(int x, int y, uint32_t w, uint32_t h) {
    TForm::SetBounds(x, y, w, h);
    if (browser && browser->align_client) browser->SetSize(w, h);
}

void OnPluginFormCreated(TForm& base, TPluginFormShell& plugin) {
    auto& form = static_cast<TForm1&>(base);
    const std::string fid = plugin.params.Value("FID");
    if (!fid.empty()) FormsByFid()[fid] = &form;
    form.plugin = &plugin;
    form.browser = CreateBrowser(&form);
    form.browser->align_client = true;
    form.browser->SetSize(form.width, form.height);
    form.browser->Navigate(plugin.params.Value("URL"));
}

std::unique_ptr<TPaneBrowser> CreateBrowser(TForm1* owner) {
    auto browser = std::make_unique<TPaneBrowser>(CreatePane());
    if (owner && owner->parent_window) browser->SetParentWindow(owner->parent_window);
    // A generator of its own: the host's rand() is not reseeded.
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> r(0, 49);
    const uint32_t w = 1020 - r(random);
    const uint32_t h = 764 - r(random);
    browser->SetSize(w, h);
    return browser;
}

TMyScriptObject::TMyScriptObject() {
    RegisterMethod("GetCurURL", GetCurURL);
    RegisterMethod("SetURL", SetURL);
}

}  // namespace webpane
