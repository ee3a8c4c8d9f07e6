#pragma once
// In-process window tests: the main window on a temporary program folder, with a recording
// opener and a folder chooser that tests control.
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app_settings.hpp"
#include "dialwise_dlg.hpp"
#include "fixture.hpp"
#include "services.hpp"

namespace calllog_test {

struct RecordingOpener : dialwise::Opener {
    std::vector<std::string> opened;
    bool open(const std::string& path) override {
        opened.push_back(path);
        return true;
    }
};

struct ScriptedChooser : dialwise::FolderChooser {
    std::optional<std::string> next;
    std::vector<std::string> titles;
    std::optional<std::string> choose(QWidget*, const QString& title) override {
        titles.push_back(title.toStdString());
        return next;
    }
};

struct WindowTest : ::testing::Test {
    ProgramFolder folder;
    RecordingOpener opener;
    ScriptedChooser chooser;
    std::vector<std::string> logged;
    dialwise::ProgramSettings settings;
    std::unique_ptr<dialwise::CDialwiseDlg> dlg;

    // Reads the settings from Config.ini and makes the window, as the program's start does.
    dialwise::CDialwiseDlg& open() {
        settings = dialwise::read_program_settings(qv::calldb::RecordingSettings::in_folder(folder.path));
        dialwise::DialwiseEnv env{folder.path + "/", &opener, &chooser,
                                  [this](const std::string& s) { logged.push_back(s); }};
        dlg = std::make_unique<dialwise::CDialwiseDlg>(settings, env);
        return *dlg;
    }
    void TearDown() override {
        dlg.reset();
        qv::set_clock(nullptr);
    }
    std::vector<QString> column(int c) const {
        std::vector<QString> out;
        for (auto& r : dlg->rows()) out.push_back(r[static_cast<size_t>(c)]);
        return out;
    }
    void select(int row) { dlg->list()->setCurrentItem(dlg->list()->topLevelItem(row)); }
};

// Runs `act` on the modal dialog that `open` brings up, from inside its event loop. Should
// `act` leave it open, it is cancelled, so that a failing test cannot hang.
inline void with_modal(const std::function<void()>& open, const std::function<void(QWidget*)>& act) {
    QTimer::singleShot(0, [act] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr) << "no modal dialog";
        act(w);
        if (QApplication::activeModalWidget() == w) {
            ADD_FAILURE() << "the dialog stayed open";
            if (auto* d = dynamic_cast<QDialog*>(w)) d->done(QDialog::Rejected);
        }
    });
    open();
}

}  // namespace calllog_test
