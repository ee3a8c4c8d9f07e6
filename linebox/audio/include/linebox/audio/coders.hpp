#pragma once
// The recording coders: one list, from which both what the recorders take and what
// tlink_check_coder answers 0 for are drawn. The check names four of the six: G.729 and MP3
// record too, but callers are not told so.
#include <array>

namespace linebox::audio {

enum Coder : int {
    kCoderNone = -1,
    kCoderAlaw = 0,
    kCoderLinear = 1,
    kCoderG729 = 3,
    kCoderSpeex = 20,
    kCoderMp3 = 38,
    kCoderUlaw = 100,
};

struct CoderEntry {
    Coder coder;
    bool checked;  // tlink_check_coder answers 0
};

constexpr std::array<CoderEntry, 6> kCoders{{
    {kCoderAlaw, true},
    {kCoderLinear, true},
    {kCoderG729, false},
    {kCoderSpeex, true},
    {kCoderMp3, false},
    {kCoderUlaw, true},
}};

// The recorders' set: every coder of the list.
constexpr bool is_known_coder(int coder) {
    for (const auto& e : kCoders)
        if (e.coder == coder) return true;
    return false;
}

// tlink_check_coder's set: the coders of the list marked checked.
constexpr bool is_checked_coder(int coder) {
    for (const auto& e : kCoders)
        if (e.coder == coder) return e.checked;
    return false;
}

}  // namespace linebox::audio
