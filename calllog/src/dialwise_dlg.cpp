#include "dialwise_dlg.hpp"

#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "about_dlg.hpp"
#include "icon.hpp"
#include "query_dlg.hpp"
#include "qv/fs.hpp"
#include "qv/msgbox.hpp"
#include "services.hpp"
#include "settings_dlg.hpp"

namespace dialwise {

using qv::calldb::CallStore;

namespace {

QAction* command(QMenu* menu, int id, const char* text) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setObjectName(QString("cmd%1").arg(id));
    return a;
}

void to_stderr(const std::string& line) { std::fprintf(stderr, "Dialwise: %s\n", line.c_str()); }

}  // namespace

CDialwiseDlg::CDialwiseDlg(ProgramSettings& settings, DialwiseEnv env, QWidget* parent)
    : QDialog(parent), settings_(settings), env_(std::move(env)) {
    if (!env_.log) env_.log = to_stderr;
    setObjectName("dlg102");
    setWindowTitle("Dialwise");
    setWindowIcon(app_icon());
    setWindowFlag(Qt::WindowMinimizeButtonHint);

    auto* bar = new QMenuBar(this);
    QMenu* file = bar->addMenu("文件(&F)");
    connect(command(file, 32778, "设置(&S)..."), &QAction::triggered, this, [this] { OnSettings(); });
    connect(command(file, 32782, "退出(&X)"), &QAction::triggered, this, [this] { OnExit(); });
    QMenu* op = bar->addMenu("操作(&O)");
    connect(command(op, 32779, "查询(&Q)..."), &QAction::triggered, this, [this] { OnQuery(); });
    connect(command(op, 32780, "刷新(&R)"), &QAction::triggered, this, [this] { OnShowAll(); });
    QMenu* help = bar->addMenu("帮助(&H)");
    connect(command(help, 32781, "关于(&A) ..."), &QAction::triggered, this, [this] { OnAbout(); });

    list_ = new QTreeWidget(this);
    list_->setObjectName("list1010");
    list_->setColumnCount(6);
    list_->setHeaderLabels({"序号", "类型", "电话号码", "通话时间", "通话时长", "录音文件"});
    const int widths[] = {40, 40, 100, 140, 120, 180};
    for (int c = 0; c < 6; ++c) list_->setColumnWidth(c, widths[c]);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionsMovable(false);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { OnListRightClick(p); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OpenRecording(); });

    context_ = new QMenu("右键", this);
    connect(command(context_, 32788, "播放(&P)..."), &QAction::triggered, this, [this] { OpenRecording(); });
    connect(command(context_, 32789, "删除(&D)"), &QAction::triggered, this, [this] { OnDeleteCall(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(bar);
    layout->addWidget(list_);
    resize(660, 420);

    if (settings_.auto_delete_days != 0) PurgeOldCalls();
    LoadCallList();
}

CDialwiseDlg::~CDialwiseDlg() = default;

std::string CDialwiseDlg::db_path() const { return qv::path_join(env_.program_dir, qv::calldb::kFileName); }
std::string CDialwiseDlg::ini_path() const { return qv::path_join(env_.program_dir, qv::calldb::kConfigFile); }
std::string CDialwiseDlg::records_folder() const {
    return qv::calldb::resolve_records_folder(settings_.records_directory, env_.program_dir);
}

CSettingsDlg* CDialwiseDlg::settings_dialog() const {
    return settings_dlg_ && !settings_dlg_->ended() ? settings_dlg_.data() : nullptr;
}

void CDialwiseDlg::PurgeOldCalls() {
    // The rows go first, in one transaction, then their recordings; a store that cannot be
    // opened purges nothing.
    CallStore store(db_path());
    auto removed = store.purge_rows(settings_.days);
    if (!removed) return;
    const std::string folder = records_folder();
    for (const auto& row : *removed) remove_recording(folder, row.record_path, env_.log);
}

void CDialwiseDlg::LoadCallList() {
    ids_.clear();
    list_->clear();
    CallStore store(db_path());
    auto rows = store.list(query_ ? &*query_ : nullptr);
    if (!rows) return;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows->size()));
    ids_.reserve(rows->size());
    int n = 0;
    for (const auto& r : *rows) {
        ids_.push_back(r.id);
        items.append(new QTreeWidgetItem(QStringList{QString::number(++n), QString::fromStdString(r.type),
                                                     QString::fromStdString(r.tel), QString::fromStdString(r.date),
                                                     QString::fromStdString(r.duration),
                                                     QString::fromStdString(r.record_path)}));
    }
    list_->addTopLevelItems(items);
}

std::vector<std::vector<QString>> CDialwiseDlg::rows() const {
    std::vector<std::vector<QString>> out;
    out.reserve(static_cast<size_t>(list_->topLevelItemCount()));
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = list_->topLevelItem(i);
        std::vector<QString> cells;
        for (int c = 0; c < 6; ++c) cells.push_back(it->text(c));
        out.push_back(std::move(cells));
    }
    return out;
}

int CDialwiseDlg::selected_row() const {
    const auto sel = list_->selectedItems();
    return sel.isEmpty() ? -1 : list_->indexOfTopLevelItem(sel.first());
}

void CDialwiseDlg::OnListRightClick(const QPoint& pos) {
    if (!list_->itemAt(pos)) return;  // beside the rows: no menu
    context_->popup(list_->viewport()->mapToGlobal(pos));
}

void CDialwiseDlg::OnSettings() {
    if (!settings_dialog())
        settings_dlg_ = new CSettingsDlg(settings_, qv::calldb::RecordingSettings(ini_path(), env_.program_dir),
                                         env_.chooser, this);
    settings_dlg_->show();
    settings_dlg_->raise();
    settings_dlg_->activateWindow();
}

void CDialwiseDlg::OnExit() { done(0); }

void CDialwiseDlg::OnQuery() {
    if (!query_dlg_) query_dlg_ = new CQueryDlg(this);
    if (query_dlg_->exec() != QDialog::Accepted) return;
    if (query_dlg_->filter()) query_ = query_dlg_->filter();
    LoadCallList();
}

void CDialwiseDlg::OnShowAll() {
    query_.reset();
    LoadCallList();
}

void CDialwiseDlg::OnAbout() {
    if (!about_dlg_) about_dlg_ = new CAboutDlg(this);
    about_dlg_->exec();
}

void CDialwiseDlg::OpenRecording() {
    const int row = selected_row();
    if (row < 0) return;
    const std::string path = list_->topLevelItem(row)->text(5).toStdString();
    if (playable_recording(records_folder(), path)) {
        if (env_.opener) env_.opener->open(qv::native_path(path));
    } else {
        qv::ui::message_box("找不到录音文件!", "提示", qv::ui::MB_OK);
    }
}

void CDialwiseDlg::OnDeleteCall() {
    if (qv::ui::message_box("确认删除此条来电记录?", "提示", qv::ui::MB_OKCANCEL) != qv::ui::IDOK) return;
    const int row = selected_row();
    if (row < 0 || static_cast<size_t>(row) >= ids_.size()) return;
    // The row goes first: a call whose row could not be deleted keeps its recording.
    CallStore store(db_path());
    if (!store.remove(ids_[static_cast<size_t>(row)])) {
        qv::ui::message_box("删除失败!", "提示", qv::ui::MB_OK);
        return;
    }
    remove_recording(records_folder(), list_->topLevelItem(row)->text(5).toStdString(), env_.log);
    ids_.erase(ids_.begin() + row);
    delete list_->takeTopLevelItem(row);
}

}  // namespace dialwise
