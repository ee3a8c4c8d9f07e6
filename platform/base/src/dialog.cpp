#include "qv/dialog.hpp"

#include <algorithm>

#include "qv/msgbox.hpp"
#include "qv/text.hpp"

namespace qv::ui {

namespace {
const std::vector<std::string> kNoItems;
}  // namespace

Dialog::Dialog(DialogDef def) : def_(std::move(def)), states_(def_.controls.size()) {
    for (size_t i = 0; i < def_.controls.size(); ++i) {
        const ControlDef& c = def_.controls[i];
        if (c.kind != Kind::Edit && c.kind != Kind::DropList && c.kind != Kind::DropCombo)
            states_[i].text = c.text;
    }
}

int Dialog::find(int id, int page) const {
    if (id == -1) return -1;
    for (size_t i = 0; i < def_.controls.size(); ++i)
        if (def_.controls[i].id == id && def_.controls[i].page == page) return static_cast<int>(i);
    if (page != -1) return find(id, -1);
    return -1;
}

Dialog::State* Dialog::at(int id, int page) {
    int i = find(id, page);
    return i < 0 ? nullptr : &states_[static_cast<size_t>(i)];
}

const Dialog::State* Dialog::at(int id, int page) const {
    int i = find(id, page);
    return i < 0 ? nullptr : &states_[static_cast<size_t>(i)];
}

std::string Dialog::text(int id, int page) const {
    const State* s = at(id, page);
    return s ? s->text : std::string();
}

void Dialog::set_text(int id, std::string_view text, int page) {
    int i = find(id, page);
    if (i < 0) return;
    State& s = states_[static_cast<size_t>(i)];
    Kind k = def_.controls[static_cast<size_t>(i)].kind;
    if (k == Kind::DropList || k == Kind::DropCombo) {
        auto it = std::find_if(s.items.begin(), s.items.end(), [&](const std::string& e) { return iequals(e, text); });
        s.selection = it == s.items.end() ? -1 : static_cast<int>(it - s.items.begin());
        if (k == Kind::DropList) {
            s.text = s.selection < 0 ? std::string() : *it;
            return;
        }
    }
    s.text = std::string(text);
}

const std::vector<std::string>& Dialog::items(int id, int page) const {
    const State* s = at(id, page);
    return s ? s->items : kNoItems;
}

void Dialog::set_items(int id, std::vector<std::string> items, int page) {
    if (State* s = at(id, page)) {
        s->items = std::move(items);
        s->selection = -1;
        int i = find(id, page);
        if (def_.controls[static_cast<size_t>(i)].kind == Kind::DropList) s->text.clear();
    }
}

int Dialog::selection(int id, int page) const {
    const State* s = at(id, page);
    return s ? s->selection : -1;
}

void Dialog::select(int id, int index, int page) {
    State* s = at(id, page);
    if (!s) return;
    if (index < 0 || index >= static_cast<int>(s->items.size())) {
        s->selection = -1;
        s->text.clear();
        return;
    }
    s->selection = index;
    s->text = s->items[static_cast<size_t>(index)];
}

bool Dialog::checked(int id, int page) const {
    const State* s = at(id, page);
    return s && s->checked;
}

void Dialog::set_checked(int id, bool on, int page) {
    if (State* s = at(id, page)) s->checked = on;
}

int Dialog::pos(int id, int page) const {
    const State* s = at(id, page);
    return s ? s->pos : 0;
}

void Dialog::set_pos(int id, int pos, int page) {
    if (State* s = at(id, page)) s->pos = std::clamp(pos, s->low, std::max(s->low, s->high));
}

void Dialog::set_range(int id, int low, int high, int page) {
    if (State* s = at(id, page)) {
        s->low = low;
        s->high = std::max(low, high);
        s->pos = std::clamp(s->pos, s->low, s->high);
    }
}

bool Dialog::enabled(int id, int page) const {
    const State* s = at(id, page);
    return s && s->enabled;
}

void Dialog::enable(int id, bool on, int page) {
    if (State* s = at(id, page)) s->enabled = on;
}

void Dialog::set_page(int page) {
    if (page >= 0 && page < static_cast<int>(def_.pages.size())) page_ = page;
}

void Dialog::set_focus(int id, int page) { focus_ = find(id, page); }

std::string Dialog::value(int index) const {
    if (index < 0 || index >= static_cast<int>(states_.size())) return {};
    const State& s = states_[static_cast<size_t>(index)];
    switch (def_.controls[static_cast<size_t>(index)].kind) {
    case Kind::Check: return s.checked ? "1" : "0";
    case Kind::Trackbar: return std::to_string(s.pos);
    default: return s.text;
    }
}

void DialogProc::command(Dialog& d, int id) {
    if (id == IDOK || id == IDCANCEL) d.end(id);
}

}  // namespace qv::ui
