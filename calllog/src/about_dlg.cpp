#include "about_dlg.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "icon.hpp"

namespace dialwise {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("dlg131");
    setWindowTitle("关于 Dialwise");
    auto* icon = new QLabel(this);
    icon->setPixmap(app_icon().pixmap(32, 32));
    auto* text = new QLabel("Dialwise,1.0 版", this);
    text->setObjectName("static_version");
    auto* ok = new QPushButton("确定", this);
    ok->setObjectName("btn1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAboutDlg::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    row->addWidget(ok, 0, Qt::AlignTop);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    setFixedSize(sizeHint().expandedTo(QSize(260, 80)));
}

}  // namespace dialwise
