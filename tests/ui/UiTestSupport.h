// Helpers of the Qt tests: scripted answers to the dialog's questions and an
// isolated place for files and settings.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/LabelerDlg.h"
#include "ui/UserPrompts.h"

// What the dialog asked or showed, in order.
struct CPromptRecord {
    enum EKind { kFolder, kFile, kMessage, kQuestion, kChoice } kind;
    std::string title;
    std::string text;  // message or question text
    EMessageIcon icon = EMessageIcon::kNone;
    CFileRequest request;  // for kFile
};

// Answers the dialog's prompts from queues; an empty queue cancels (or says
// Yes) and is recorded as unexpected.
class CScriptedPrompts : public IUserPrompts {
  public:
    std::deque<std::optional<std::string>> folders;
    std::deque<std::optional<std::string>> files;
    std::deque<bool> answers;
    // Index of the choice to take; an empty queue closes the box (-1).
    std::deque<int> choices;
    // Runs when a question is asked, before it is answered.
    std::function<void()> onQuestion;
    std::vector<CPromptRecord> records;
    int unexpected = 0;

    std::optional<std::string> PickDirectory(const std::string& title) override;
    std::optional<std::string> PickFile(QWidget* owner, const CFileRequest& request) override;
    void ShowMessage(QWidget* owner, const std::string& title, const std::string& text,
                     EMessageIcon icon) override;
    bool AskYesNo(QWidget* owner, const std::string& title, const std::string& text) override;
    int AskChoice(QWidget* owner, const std::string& title, const std::string& text,
                  const std::vector<std::string>& choices) override;

    // The records of one kind.
    std::vector<CPromptRecord> Of(CPromptRecord::EKind kind) const;
};

// Moves the test process into a fresh working directory and keeps the
// settings there; call once from initTestCase.
void PrepareUiTestEnvironment();

// A main dialog whose prompts are scripted and whose process exit is recorded.
struct CDialogFixture {
    CDialogFixture();
    // Shows the dialog and makes it the active window; false on failure.
    bool Show();

    CScriptedPrompts* prompts = nullptr;  // owned by the dialog
    std::unique_ptr<CLabelerDlg> dialog;
    std::optional<int> exitStatus;
};
