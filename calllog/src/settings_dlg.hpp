#pragma once
// The recording settings window: modeless, made at the first settings command. OK writes the
// recording keys and hides it (the next command shows it as it was left); Cancel writes
// nothing and ends it (the next command makes a new one from the settings).
#include <QDialog>

#include "app_settings.hpp"
#include "qv/callsettings.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dialwise {

class FolderChooser;

class CSettingsDlg : public QDialog {
public:
    CSettingsDlg(ProgramSettings& settings, qv::calldb::RecordingSettings file, FolderChooser* chooser,
                 QWidget* parent = nullptr);

    void accept() override;
    void reject() override;
    // True once Cancel has ended the window (it is deleted at the next turn of the event loop).
    bool ended() const { return ended_; }

private:
    void choose_folder();

    ProgramSettings& settings_;
    qv::calldb::RecordingSettings file_;
    FolderChooser* chooser_;
    bool ended_ = false;

    QCheckBox* record_in_;      // 1010
    QCheckBox* record_out_;     // 1007
    QCheckBox* delete_short_;   // 1003
    QLineEdit* seconds_;        // 1004
    QCheckBox* purge_;          // 1005
    QLineEdit* days_;           // 1006
    QPushButton* folder_button_;  // 1008
    QLabel* folder_;            // 1009
    QCheckBox* drop_digit_;     // 1014
};

}  // namespace dialwise
