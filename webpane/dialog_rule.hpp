#pragma once
// What the pane does with a dialog or question that its web engine raises. Script dialogs
// (alert, confirm, prompt) are closed unseen, as script errors are, up to a count per pane;
// past it they are left to the engine, which shows them. Nothing that concerns security is
// answered for the person at the counter: a certificate error fails the load, a request for a
// permission (location, camera, notifications...) is denied, a password request and a
// "leave this page?" question stay the engine's to ask.
namespace webpane {

enum class EngineDialog { Alert, Confirm, Prompt, BeforeUnload, TlsError, Permission, Authentication };
enum class DialogAnswer { Suppress, LeaveToEngine, FailLoad, Deny };

constexpr int kMaxSuppressedDialogs = 100;

struct DialogState {
    int suppressed = 0;  // script dialogs closed so far; never reset for the pane's life
};

DialogAnswer DialogRule(EngineDialog kind, DialogState& state);

}  // namespace webpane
