#pragma once
// Every embed element of the pane's MIME type becomes a form in the plug-in window, filled
// with a web view that opens the element's URL; page scripts reach it by the element's FID.
#include <memory>
#include <string>
#include <unordered_map>

#include "npframework.hpp"
#include "pane.hpp"

namespace webpane {

// The web view control of a form: aligned to its owner's client area once Align is set.
class TPaneBrowser {
public:
    explicit TPaneBrowser(std::unique_ptr<BrowserPane> pane) : pane_(std::move(pane)) {}
    void SetParentWindow(uintptr_t window) { pane_->SetParentWindow(window); }
    void SetSize(uint32_t width, uint32_t height) { pane_->SetSize(width, height); }
    void Navigate(const std::string& url) { pane_->Navigate(url); }
    std::string LocationURL() { return pane_->LocationURL(); }
    bool align_client = false;

private:
    std::unique_ptr<BrowserPane> pane_;
};

class TForm1 : public TForm {
public:
    TForm1();
    ~TForm1() override;
    void SetParentWindow(uintptr_t window) override;
    void SetBounds(int x, int y, uint32_t w, uint32_t h) override;

    TPluginFormShell* plugin = nullptr;
    std::unique_ptr<TPaneBrowser> browser;
};

// Module-wide: FID -> the form created last for it. Keys are compared exactly.
std::unordered_map<std::string, TForm1*>& FormsByFid();

void OnPluginFormCreated(TForm& form, TPluginFormShell& plugin);
// The form's browser, at a random size of about 1 000 x 750 until its owner aligns it.
std::unique_ptr<TPaneBrowser> CreateBrowser(TForm1* owner);

class TMyScriptObject : public TNPScriptObject {
public:
    TMyScriptObject();
};

}  // namespace webpane
