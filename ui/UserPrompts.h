// Every question the dialog puts to the operator goes through this interface,
// so that tests can answer it without a person.
#pragma once

#include <optional>
#include <string>
#include <vector>

class QWidget;

enum class EMessageIcon { kNone, kQuestion, kWarning };

// An open-style file dialog: a title, one filter in Qt's form
// ("ASL Data Files(*.asl)") and whether the chosen file must exist. In either
// case the folder must exist.
struct CFileRequest {
    std::string title;
    std::string filter;
    bool fileMustExist = false;
};

class IUserPrompts {
  public:
    virtual ~IUserPrompts() = default;
    // Folder picker with an editable path; nothing when cancelled.
    virtual std::optional<std::string> PickDirectory(const std::string& title) = 0;
    // Full path of the chosen file; nothing when cancelled.
    virtual std::optional<std::string> PickFile(QWidget* owner, const CFileRequest& request) = 0;
    // Message box with an OK button.
    virtual void ShowMessage(QWidget* owner, const std::string& title, const std::string& text,
                             EMessageIcon icon) = 0;
    // Yes/No question with a question icon; true means Yes.
    virtual bool AskYesNo(QWidget* owner, const std::string& title, const std::string& text) = 0;
    // A question with one button per choice; the index of the chosen one, or
    // -1 when the box is closed without a choice.
    virtual int AskChoice(QWidget* /*owner*/, const std::string& /*title*/,
                          const std::string& /*text*/,
                          const std::vector<std::string>& /*choices*/) {
        return -1;
    }
};

// The prompts as Qt's dialogs show them.
class CQtPrompts : public IUserPrompts {
  public:
    std::optional<std::string> PickDirectory(const std::string& title) override;
    std::optional<std::string> PickFile(QWidget* owner, const CFileRequest& request) override;
    void ShowMessage(QWidget* owner, const std::string& title, const std::string& text,
                     EMessageIcon icon) override;
    bool AskYesNo(QWidget* owner, const std::string& title, const std::string& text) override;
    int AskChoice(QWidget* owner, const std::string& title, const std::string& text,
                  const std::vector<std::string>& choices) override;
};
