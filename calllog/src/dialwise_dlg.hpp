#pragma once
// The main window: the call list of the shared call log, its menus and context menu, and the
// commands behind them. Purges old calls and loads the list when it is made.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app_settings.hpp"
#include "qv/calldb.hpp"
#include "recordings.hpp"

class QMenu;
class QTreeWidget;

namespace dialwise {

class CAboutDlg;
class CQueryDlg;
class CSettingsDlg;
class FolderChooser;
class Opener;

struct DialwiseEnv {
    std::string program_dir;        // Data.mdb and Config.ini lie here
    Opener* opener = nullptr;       // plays a recording
    FolderChooser* chooser = nullptr;
    Log log;                        // notes for the operator (default: standard error)
};

class CDialwiseDlg : public QDialog {
public:
    CDialwiseDlg(ProgramSettings& settings, DialwiseEnv env, QWidget* parent = nullptr);
    ~CDialwiseDlg() override;

    // Fills the list from the store with the current query.
    void LoadCallList();
    // The commands of the menus.
    void OnSettings();
    void OnExit();
    void OnQuery();
    void OnShowAll();
    void OnAbout();
    void OpenRecording();
    void OnDeleteCall();

    QTreeWidget* list() const { return list_; }
    QMenu* context_menu() const { return context_; }
    // The Id of each list row's call, in row order.
    const std::vector<long long>& ids() const { return ids_; }
    // The list's cells, row by row (what the list shows).
    std::vector<std::vector<QString>> rows() const;
    CQueryDlg* query_dialog() const { return query_dlg_; }
    CSettingsDlg* settings_dialog() const;
    CAboutDlg* about_dialog() const { return about_dlg_; }

    std::string db_path() const;
    std::string ini_path() const;
    // The recordings folder of the current settings, as the plug-in resolves it.
    std::string records_folder() const;

private:
    void PurgeOldCalls();
    void OnListRightClick(const QPoint& pos);
    int selected_row() const;

    ProgramSettings& settings_;
    DialwiseEnv env_;
    QTreeWidget* list_;
    QMenu* context_;
    std::vector<long long> ids_;
    std::optional<qv::calldb::CallFilter> query_;  // none: every call
    CQueryDlg* query_dlg_ = nullptr;
    QPointer<CSettingsDlg> settings_dlg_;
    CAboutDlg* about_dlg_ = nullptr;
};

}  // namespace dialwise
