#include "dialog_rule.hpp"

namespace webpane {

DialogAnswer DialogRule(EngineDialog kind, DialogState& state) {
    switch (kind) {
    case EngineDialog::Alert:
    case EngineDialog::Confirm:
    case EngineDialog::Prompt:
        if (state.suppressed >= kMaxSuppressedDialogs) return DialogAnswer::LeaveToEngine;
        ++state.suppressed;
        return DialogAnswer::Suppress;
    case EngineDialog::TlsError: return DialogAnswer::FailLoad;
    case EngineDialog::Permission: return DialogAnswer::Deny;
    case EngineDialog::BeforeUnload:
    case EngineDialog::Authentication: return DialogAnswer::LeaveToEngine;
    }
    return DialogAnswer::LeaveToEngine;
}

}  // namespace webpane
