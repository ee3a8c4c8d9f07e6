#include "qt_msgbox.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace dialwise {

using namespace qv::ui;

int QtMessageBackend::show(std::string_view text, std::string_view caption, unsigned flags) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    switch (flags & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    struct Button {
        int id;
        const char* label;
        QMessageBox::ButtonRole role;
    };
    static const Button kOk{IDOK, "确定", QMessageBox::AcceptRole}, kCancel{IDCANCEL, "取消", QMessageBox::RejectRole},
        kAbort{IDABORT, "中止(&A)", QMessageBox::RejectRole}, kRetry{IDRETRY, "重试(&R)", QMessageBox::AcceptRole},
        kIgnore{IDIGNORE, "忽略(&I)", QMessageBox::AcceptRole}, kYes{IDYES, "是(&Y)", QMessageBox::YesRole},
        kNo{IDNO, "否(&N)", QMessageBox::NoRole};
    std::vector<Button> buttons;
    switch (flags & 0xF) {
        case MB_OKCANCEL: buttons = {kOk, kCancel}; break;
        case MB_ABORTRETRYIGNORE: buttons = {kAbort, kRetry, kIgnore}; break;
        case MB_YESNOCANCEL: buttons = {kYes, kNo, kCancel}; break;
        case MB_YESNO: buttons = {kYes, kNo}; break;
        case MB_RETRYCANCEL: buttons = {kRetry, kCancel}; break;
        default: buttons = {kOk}; break;
    }
    const int def = default_answer(flags);
    std::vector<std::pair<QAbstractButton*, int>> made;
    for (const Button& b : buttons) {
        QPushButton* p = box.addButton(QString::fromUtf8(b.label), b.role);
        made.emplace_back(p, b.id);
        if (b.id == def) box.setDefaultButton(p);
    }
    // The close box and Esc give Cancel where there is one, else the only button.
    for (auto& [p, id] : made)
        if (id == IDCANCEL || made.size() == 1) box.setEscapeButton(p);
    box.exec();
    for (auto& [p, id] : made)
        if (box.clickedButton() == p) return id;
    return (flags & 0xF) == MB_OK ? IDOK : IDCANCEL;
}

bool has_display() {
    const QString name = QGuiApplication::platformName();
    return !name.isEmpty() && name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

}  // namespace dialwise
