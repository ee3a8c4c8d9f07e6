#include "query_dlg.hpp"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "qv/clock.hpp"
#include "qv/msgbox.hpp"

namespace dialwise {

namespace {

QDate today() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(qv::wall_now().time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(secs).date();
}

QDateEdit* date_edit(const char* name, QWidget* parent) {
    auto* e = new QDateEdit(parent);
    e->setObjectName(name);
    e->setCalendarPopup(true);
    e->setDisplayFormat("yyyy-MM-dd");
    return e;
}

}  // namespace

CQueryDlg::CQueryDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("dlg132");
    setWindowTitle("查询记录");

    type_box_ = new QComboBox(this);
    type_box_->setObjectName("combo1013");
    type_box_->setEditable(true);
    type_box_->setInsertPolicy(QComboBox::NoInsert);
    // The entries as a sorted Chinese list orders them: by pronunciation.
    type_box_->addItems({kAnyType, qv::calldb::kOutgoing, qv::calldb::kIncoming});
    number_edit_ = new QLineEdit(this);
    number_edit_->setObjectName("edit1001");
    start_edit_ = date_edit("date1002", this);
    end_edit_ = date_edit("date1003", this);

    auto* grid = new QGridLayout;
    const struct {
        const char* label;
        QWidget* control;
    } rows[] = {{"通话类型:", type_box_}, {"来电号码:", number_edit_}, {"起始日期:", start_edit_}, {"截至日期:", end_edit_}};
    int r = 0;
    for (auto& row : rows) {
        auto* label = new QLabel(QString::fromUtf8(row.label), this);
        label->setBuddy(row.control);
        grid->addWidget(label, r, 0);
        grid->addWidget(row.control, r++, 1);
    }
    grid->setColumnMinimumWidth(1, 150);

    auto* ok = new QPushButton("确定", this);
    ok->setObjectName("btn1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("btn2");
    connect(ok, &QPushButton::clicked, this, &CQueryDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CQueryDlg::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
    setLayout(top);

    type_text_ = kAnyType;
    start_ = end_ = today();
    show_fields();
}

void CQueryDlg::show_fields() {
    const int at = type_box_->findText(type_text_);
    if (at >= 0)
        type_box_->setCurrentIndex(at);
    else
        type_box_->setEditText(type_text_);
    number_edit_->setText(number_text_);
    start_edit_->setDate(start_);
    end_edit_->setDate(end_);
}

int CQueryDlg::exec() {
    show_fields();
    return QDialog::exec();
}

void CQueryDlg::accept() {
    type_text_ = type_box_->currentText();
    number_text_ = number_edit_->text();
    start_ = start_edit_->date();
    end_ = end_edit_->date();
    if (start_ > end_) {
        qv::ui::message_box("开始日期不能大于截至日期!", "Dialwise", qv::ui::MB_OK | qv::ui::MB_ICONWARNING);
        return;
    }
    qv::calldb::CallFilter f;
    f.from_day = start_.toString("yyyy-MM-dd").toStdString();
    f.to_day = end_.toString("yyyy-MM-dd").toStdString();
    f.tel_contains = number_text_.toStdString();
    if (type_text_ != QString::fromUtf8(kAnyType)) f.type = type_text_.toStdString();
    filter_ = std::move(f);
    QDialog::accept();
}

}  // namespace dialwise
