#pragma once
// The two steps that leave the program: opening a recording with the desktop's player, and
// the folder chooser. Behind interfaces, so that tests record what would have happened.
#include <optional>
#include <string>

class QString;
class QWidget;

namespace dialwise {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens the file with the desktop's default program for it; false when that failed.
    virtual bool open(const std::string& path) = 0;
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // A folder chosen by the user, or nullopt when the chooser was cancelled.
    virtual std::optional<std::string> choose(QWidget* owner, const QString& title) = 0;
};

// The desktop's default program (xdg-open or the desktop's own service), given the path as a
// single argument, never through a shell.
class DesktopOpener final : public Opener {
public:
    bool open(const std::string& path) override;
};

// Qt's folder dialog, file-system folders only.
class DialogFolderChooser final : public FolderChooser {
public:
    std::optional<std::string> choose(QWidget* owner, const QString& title) override;
};

}  // namespace dialwise
