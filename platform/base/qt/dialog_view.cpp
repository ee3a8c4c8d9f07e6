// A dialog template shown with Qt widgets. The dialog's state (qv::ui::Dialog) is the truth:
// what the user does goes into the state, the procedure hears of it, and the widgets are set
// again from the state after each call of the procedure.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>

#include <cstdio>
#include <exception>
#include <vector>

#include "qt_internal.hpp"
#include "qv/dialog.hpp"
#include "qv/msgbox.hpp"

namespace qv::ui::qt {
namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string us(const QString& s) { return s.toUtf8().toStdString(); }

// Windows virtual-key code of a Qt key, or -1 for keys no procedure is told of.
int virtual_key(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return VK_RETURN;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return VK_TAB;
    if (key == Qt::Key_Escape) return VK_ESCAPE;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VK_F1 + (key - Qt::Key_F1);
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return key;
    return -1;
}

class DialogView final : public QDialog {
public:
    DialogView(Dialog& d, DialogProc& proc) : d_(d), proc_(proc) {
        setWindowTitle(qs(d.def().caption));
        // Dialog units: x in quarters of the font's average character width, y in eighths of
        // its height, the average taken over the Latin letters as Windows takes it.
        QFontMetrics fm(font());
        bx_ = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
        by_ = fm.height();
        setFixedSize(px(d.def().width), py(d.def().height));
        build();
        refresh();
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            for (size_t i = 0; i < widgets_.size(); ++i)
                if (widgets_[i] && (widgets_[i] == now || widgets_[i]->isAncestorOf(now))) {
                    d_.set_focus_index(static_cast<int>(i));
                    shown_focus_ = static_cast<int>(i);
                }
        });
        for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
        installEventFilter(this);
    }

    int px(int dlu) const { return (dlu * bx_ + 2) / 4; }
    int py(int dlu) const { return (dlu * by_ + 4) / 8; }

    void place() {
        const DialogDef& def = d_.def();
        QPoint centre;
        if (def.centre_x >= 0 && def.centre_y >= 0) {
            centre = QPoint(def.centre_x, def.centre_y);
        } else if (QScreen* s = QGuiApplication::primaryScreen()) {
            centre = s->availableGeometry().center();
        }
        move(centre - QPoint(width() / 2, height() / 2));
    }

    void done(int) override {
        // Only the procedure ends the dialog; the close box and Escape are Cancel to it.
        if (d_.ended()) {
            QDialog::done(d_.result());
            return;
        }
        call([&] { proc_.command(d_, IDCANCEL); });
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        done(IDCANCEL);
    }

    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        // The dialog sees a key before its controls, once: where it is first delivered.
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != this) target = this;
        if (obj != target) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        const int vk = virtual_key(k->key());
        if (vk < 0) return false;
        bool handled = false;
        call([&] { handled = proc_.key(d_, vk); });
        if (handled) return true;
        if (vk == VK_RETURN) {
            // Enter presses the focused push button, else the default button.
            int id = default_button();
            for (size_t i = 0; i < widgets_.size(); ++i)
                if (widgets_[i] == target && qobject_cast<QPushButton*>(target)) id = d_.def().controls[i].id;
            call([&] { proc_.command(d_, id); });
            return true;
        }
        if (vk == VK_ESCAPE) {
            call([&] { proc_.command(d_, IDCANCEL); });
            return true;
        }
        return false;
    }

private:
    int default_button() const {
        for (const ControlDef& c : d_.def().controls)
            if (c.kind == Kind::DefButton && (c.page == -1 || c.page == d_.page())) return c.id;
        return IDOK;
    }

    // Runs one call of the procedure, then shows the state it left.
    template <class F>
    void call(F f) {
        try {
            f();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "dialog %s: %s\n", d_.def().caption.c_str(), e.what());
            if (!d_.ended()) d_.end(IDCANCEL);
        } catch (...) {
            if (!d_.ended()) d_.end(IDCANCEL);
        }
        refresh();
        if (d_.ended()) QDialog::done(d_.result());
    }

    QRect rect_of(const ControlDef& c) const {
        return QRect(px(c.rect.x), py(c.rect.y), px(c.rect.w), py(c.rect.h));
    }

    void build() {
        const DialogDef& def = d_.def();
        widgets_.assign(def.controls.size(), nullptr);
        // The tab control and its pages first: page controls are made inside them.
        for (size_t i = 0; i < def.controls.size(); ++i) {
            if (def.controls[i].kind != Kind::Tabs || tabs_) continue;
            tabs_ = new QTabWidget(this);
            tabs_->setGeometry(rect_of(def.controls[i]));
            for (const std::string& title : def.pages) {
                auto* page = new QWidget;
                tabs_->addTab(page, qs(title));
                pages_.push_back(page);
            }
            widgets_[i] = tabs_;
            connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
                if (syncing_ || index < 0) return;
                d_.set_page(index);
                call([&] { proc_.page_changed(d_); });
            });
        }
        QWidget* previous = nullptr;
        for (size_t i = 0; i < def.controls.size(); ++i) {
            const ControlDef& c = def.controls[i];
            QWidget* parent = this;
            if (c.page >= 0) {
                if (c.page >= static_cast<int>(pages_.size())) continue;
                parent = pages_[static_cast<size_t>(c.page)];
            }
            QWidget* w = widgets_[i] ? widgets_[i] : make(static_cast<int>(i), c, parent);
            if (!w) continue;
            if (w != tabs_) w->setGeometry(rect_of(c));
            if (previous && w->focusPolicy() != Qt::NoFocus) setTabOrder(previous, w);
            if (w->focusPolicy() != Qt::NoFocus) previous = w;
        }
    }

    QWidget* make(int index, const ControlDef& c, QWidget* parent) {
        const int id = c.id;
        const int page = c.page;
        widgets_[static_cast<size_t>(index)] = nullptr;
        switch (c.kind) {
        case Kind::Button:
        case Kind::DefButton: {
            auto* b = new QPushButton(qs(c.text), parent);
            b->setAutoDefault(false);
            b->setDefault(c.kind == Kind::DefButton);
            connect(b, &QPushButton::clicked, this, [this, id] { call([&] { proc_.command(d_, id); }); });
            widgets_[static_cast<size_t>(index)] = b;
            return b;
        }
        case Kind::Edit: {
            auto* e = new QLineEdit(parent);
            connect(e, &QLineEdit::textEdited, this, [this, index](const QString& t) { d_.state(index).text = us(t); });
            widgets_[static_cast<size_t>(index)] = e;
            return e;
        }
        case Kind::DropList:
        case Kind::DropCombo: {
            auto* box = new QComboBox(parent);
            if (c.kind == Kind::DropCombo) {
                box->setEditable(true);
                box->setInsertPolicy(QComboBox::NoInsert);
                connect(box, &QComboBox::editTextChanged, this, [this, id, page](const QString& t) {
                    if (!syncing_) d_.set_text(id, us(t), page);
                });
            }
            connect(box, &QComboBox::currentIndexChanged, this, [this, index](int i) {
                if (syncing_) return;
                Dialog::State& s = d_.state(index);
                s.selection = i;
                if (i >= 0 && i < static_cast<int>(s.items.size())) s.text = s.items[static_cast<size_t>(i)];
            });
            widgets_[static_cast<size_t>(index)] = box;
            return box;
        }
        case Kind::Check: {
            auto* k = new QCheckBox(qs(c.text), parent);
            connect(k, &QCheckBox::clicked, this, [this, index, id](bool on) {
                d_.state(index).checked = on;
                call([&] { proc_.command(d_, id); });
            });
            widgets_[static_cast<size_t>(index)] = k;
            return k;
        }
        case Kind::Trackbar: {
            auto* t = new QSlider(Qt::Horizontal, parent);
            t->setTickPosition(QSlider::TicksBelow);
            t->setTickInterval(1);
            t->setPageStep(1);
            connect(t, &QSlider::valueChanged, this, [this, index](int v) {
                if (!syncing_) d_.state(index).pos = v;
            });
            widgets_[static_cast<size_t>(index)] = t;
            return t;
        }
        case Kind::Static: {
            auto* l = new QLabel(qs(c.text), parent);
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            widgets_[static_cast<size_t>(index)] = l;
            return l;
        }
        case Kind::Group: {
            auto* g = new QGroupBox(qs(c.text), parent);
            g->setFocusPolicy(Qt::NoFocus);
            g->lower();  // under the controls that it frames
            widgets_[static_cast<size_t>(index)] = g;
            return g;
        }
        case Kind::Tabs: return nullptr;
        }
        return nullptr;
    }

    // Sets every widget from the dialog's state.
    void refresh() {
        syncing_ = true;
        const DialogDef& def = d_.def();
        for (size_t i = 0; i < widgets_.size(); ++i) {
            QWidget* w = widgets_[i];
            if (!w) continue;
            const Dialog::State& s = d_.state(static_cast<int>(i));
            QSignalBlocker block(w);
            w->setEnabled(s.enabled);
            switch (def.controls[i].kind) {
            case Kind::Button:
            case Kind::DefButton: static_cast<QPushButton*>(w)->setText(qs(s.text)); break;
            case Kind::Static: static_cast<QLabel*>(w)->setText(qs(s.text)); break;
            case Kind::Group: static_cast<QGroupBox*>(w)->setTitle(qs(s.text)); break;
            case Kind::Check: {
                auto* k = static_cast<QCheckBox*>(w);
                k->setText(qs(s.text));
                k->setChecked(s.checked);
                break;
            }
            case Kind::Edit: {
                auto* e = static_cast<QLineEdit*>(w);
                if (e->text() != qs(s.text)) e->setText(qs(s.text));
                break;
            }
            case Kind::DropList:
            case Kind::DropCombo: {
                auto* box = static_cast<QComboBox*>(w);
                QStringList items;
                for (const std::string& item : s.items) items << qs(item);
                QStringList shown;
                for (int k = 0; k < box->count(); ++k) shown << box->itemText(k);
                if (shown != items) {
                    box->clear();
                    box->addItems(items);
                }
                box->setCurrentIndex(s.selection);
                if (box->isEditable() && box->currentText() != qs(s.text)) box->setEditText(qs(s.text));
                break;
            }
            case Kind::Trackbar: {
                auto* t = static_cast<QSlider*>(w);
                t->setRange(s.low, s.high);
                t->setValue(s.pos);
                break;
            }
            case Kind::Tabs: static_cast<QTabWidget*>(w)->setCurrentIndex(d_.page()); break;
            }
        }
        syncing_ = false;
        const int focus = d_.focus();
        if (focus != shown_focus_ && focus >= 0 && focus < static_cast<int>(widgets_.size()) && widgets_[static_cast<size_t>(focus)]) {
            shown_focus_ = focus;
            widgets_[static_cast<size_t>(focus)]->setFocus(Qt::OtherFocusReason);
        }
    }

    Dialog& d_;
    DialogProc& proc_;
    int bx_ = 6, by_ = 13;
    std::vector<QWidget*> widgets_;
    QTabWidget* tabs_ = nullptr;
    std::vector<QWidget*> pages_;
    bool syncing_ = false;
    int shown_focus_ = -1;
};

}  // namespace

int show_dialog(Dialog& d, DialogProc& proc, uintptr_t owner) {
    DialogView view(d, proc);
    view.setObjectName(QStringLiteral("qvdialog"));
    set_owner(&view, owner);
    view.place();
    view.exec();
    stop_at_exit();
    if (!d.ended()) d.end(IDCANCEL);
    return d.result();
}

}  // namespace qv::ui::qt
