#pragma once
// The query dialog: a span of days, a part of the number and the call type, turned into the
// filter with which the main window lists the calls. Made at the first query and kept, so
// each opening shows the values of the last OK.
#include <QDate>
#include <QDialog>
#include <QString>
#include <optional>

#include "qv/calldb.hpp"

class QComboBox;
class QDateEdit;
class QLineEdit;

namespace dialwise {

inline constexpr const char* kAnyType = "不限";

class CQueryDlg : public QDialog {
public:
    explicit CQueryDlg(QWidget* parent = nullptr);

    // Shows the fields' values and runs the dialog modally.
    int exec() override;
    void accept() override;

    // The filter of the last OK (nullopt before the first).
    const std::optional<qv::calldb::CallFilter>& filter() const { return filter_; }

    QComboBox* type_box() const { return type_box_; }
    QLineEdit* number_edit() const { return number_edit_; }
    QDateEdit* start_edit() const { return start_edit_; }
    QDateEdit* end_edit() const { return end_edit_; }

private:
    void show_fields();

    QComboBox* type_box_;
    QLineEdit* number_edit_;
    QDateEdit* start_edit_;
    QDateEdit* end_edit_;

    QString type_text_;
    QString number_text_;
    QDate start_;
    QDate end_;
    std::optional<qv::calldb::CallFilter> filter_;
};

}  // namespace dialwise
