#include "settings_dlg.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>

#include "services.hpp"

namespace dialwise {

using namespace qv::calldb;

namespace {

QCheckBox* check(const char* name, const char* text, QWidget* parent) {
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(name);
    return c;
}

QLineEdit* number_edit(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setFixedWidth(48);
    return e;
}

const char* flag(bool on) { return on ? "1" : "0"; }

}  // namespace

CSettingsDlg::CSettingsDlg(ProgramSettings& settings, RecordingSettings file, FolderChooser* chooser, QWidget* parent)
    : QDialog(parent), settings_(settings), file_(std::move(file)), chooser_(chooser) {
    setObjectName("dlg133");
    setWindowTitle("参数设置");
    setModal(false);

    auto* group = new QGroupBox("录音设置", this);
    record_in_ = check("chk1010", "呼入时是否启动录音", group);
    record_out_ = check("chk1007", "呼出时是否启动录音", group);
    delete_short_ = check("chk1003", "自动删除通话小于", group);
    seconds_ = number_edit("edit1004", group);
    purge_ = check("chk1005", "自动删除", group);
    days_ = number_edit("edit1006", group);
    // Only a whole number of at least one day: a purge age of 0 would take every call.
    days_->setValidator(new QIntValidator(1, INT_MAX, days_));
    folder_button_ = new QPushButton("录音目录", group);
    folder_button_->setObjectName("btn1008");
    folder_ = new QLabel(group);
    folder_->setObjectName("static1009");
    folder_->setTextFormat(Qt::PlainText);
    folder_->setMinimumWidth(220);
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    drop_digit_ = check("chk1014", "是否去掉来电号码首位数字(用于电话局域网)", group);

    auto* grid = new QGridLayout(group);
    grid->addWidget(record_in_, 0, 0, 1, 3);
    grid->addWidget(record_out_, 1, 0, 1, 3);
    grid->addWidget(delete_short_, 2, 0);
    grid->addWidget(seconds_, 2, 1);
    grid->addWidget(new QLabel("秒的文件", group), 2, 2);
    grid->addWidget(purge_, 3, 0);
    grid->addWidget(days_, 3, 1);
    grid->addWidget(new QLabel("天以前的记录及录音文件", group), 3, 2);
    grid->addWidget(folder_button_, 4, 0);
    grid->addWidget(folder_, 4, 1, 1, 2);
    grid->addWidget(drop_digit_, 5, 0, 1, 3);
    grid->setColumnStretch(2, 1);

    auto* ok = new QPushButton("确定", this);
    ok->setObjectName("btn1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("btn2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(group);
    top->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CSettingsDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CSettingsDlg::reject);
    connect(folder_button_, &QPushButton::clicked, this, [this] { choose_folder(); });
    // A click that checks the box enables its number and puts the caret there.
    auto pair = [this](QCheckBox* box, QLineEdit* edit) {
        connect(box, &QCheckBox::clicked, this, [edit](bool on) {
            edit->setEnabled(on);
            if (on) edit->setFocus();
        });
    };
    pair(delete_short_, seconds_);
    pair(purge_, days_);

    seconds_->setText(QString::number(settings_.seconds));
    record_in_->setChecked(settings_.enable_record != 0);
    delete_short_->setChecked(settings_.auto_delete_seconds != 0);
    seconds_->setEnabled(delete_short_->isChecked());
    days_->setText(QString::number(settings_.days));
    purge_->setChecked(settings_.auto_delete_days != 0);
    days_->setEnabled(purge_->isChecked());
    record_out_->setChecked(settings_.enable_record2 != 0);
    folder_->setText(QString::fromStdString(settings_.records_directory));
    drop_digit_->setChecked(settings_.is_sub_prefixion != 0);
}

void CSettingsDlg::choose_folder() {
    if (!chooser_) return;
    if (auto dir = chooser_->choose(this, "请选择录音文件保存路径")) folder_->setText(QString::fromStdString(*dir));
}

void CSettingsDlg::accept() {
    // A write that fails leaves the key as it was, without a message.
    if (auto v = scan_int(seconds_->text())) settings_.seconds = *v;
    settings_.enable_record = record_in_->isChecked() ? 1 : 0;
    file_.set_text(kEnableRecord, flag(settings_.enable_record));
    if (settings_.seconds > 0) file_.set_text(kSeconds, seconds_->text().toStdString());
    // The age is taken only as a whole number of one day or more, and stored as that number.
    if (auto v = scan_int(days_->text()); v && *v >= 1) {
        settings_.days = *v;
        file_.set(kDays, *v);
    }
    settings_.auto_delete_seconds = delete_short_->isChecked() ? 1 : 0;
    file_.set_text(kAutoDeleteSeconds, flag(settings_.auto_delete_seconds));
    settings_.auto_delete_days = purge_->isChecked() ? 1 : 0;
    file_.set_text(kAutoDeleteDays, flag(settings_.auto_delete_days));
    settings_.enable_record2 = record_out_->isChecked() ? 1 : 0;
    file_.set_text(kEnableRecord2, flag(settings_.enable_record2));
    settings_.records_directory = folder_->text().toStdString();
    file_.set_records_directory(settings_.records_directory);
    settings_.is_sub_prefixion = drop_digit_->isChecked() ? 1 : 0;
    file_.set_text(kIsSubPrefixion, flag(settings_.is_sub_prefixion));
    QDialog::accept();
}

void CSettingsDlg::reject() {
    ended_ = true;
    QDialog::reject();
    deleteLater();
}

}  // namespace dialwise
