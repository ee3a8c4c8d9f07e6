#pragma once
#include <QDialog>

namespace dialwise {

// The about box: the icon, the program's name and version, OK.
class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace dialwise
