/*
 * Stands in for the user and the user's environment in the dialog tests. Each prompt is first
 * recorded and then, where it needs a reply, answered from the front of its queue; an empty queue
 * raises `unexpected` and yields a default, so no prompt blocks a test. The fixture hands these
 * prompts to a real dialog and keeps a pointer for scripting them. The environment has to be
 * prepared before settings are used.
 */
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTest>
#include <memory>

std::optional<std::string> CScriptedPrompts::PickDirectory(const std::string& title) {
    records.push_back({CPromptRecord::kFolder, title, {}, EMessageIcon::kNone, {}});
    if (folders.empty()) {
        ++unexpected;
        return std::nullopt;
    }
    std::optional<std::string> answer = folders.front();
    folders.pop_front();
    return answer;
}

std::optional<std::string> CScriptedPrompts::PickFile(QWidget*, const CFileRequest& request) {
    records.push_back({CPromptRecord::kFile, request.title, {}, EMessageIcon::kNone, request});
    if (files.empty()) {
        ++unexpected;
        return std::nullopt;
    }
    std::optional<std::string> answer = files.front();
    files.pop_front();
    return answer;
}

void CScriptedPrompts::ShowMessage(QWidget*, const std::string& title, const std::string& text,
                                   EMessageIcon icon) {
    records.push_back({CPromptRecord::kMessage, title, text, icon, {}});
}

bool CScriptedPrompts::AskYesNo(QWidget*, const std::string& title, const std::string& text) {
    records.push_back({CPromptRecord::kQuestion, title, text, EMessageIcon::kQuestion, {}});
    // Runs after the record is made and before the queue is looked at, so the callback can still
    // push the answer to this very question.
    if (onQuestion) {
        onQuestion();
    }
    if (answers.empty()) {
        ++unexpected;
        return true;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}

int CScriptedPrompts::AskChoice(QWidget*, const std::string& title, const std::string& text,
                                const std::vector<std::string>&) {
    records.push_back({CPromptRecord::kChoice, title, text, EMessageIcon::kQuestion, {}});
    if (choices.empty()) {
        ++unexpected;
        // Matches closing the box without choosing.
        return -1;
    }
    const int choice = choices.front();
    choices.pop_front();
    return choice;
}

std::vector<CPromptRecord> CScriptedPrompts::Of(CPromptRecord::EKind kind) const {
    std::vector<CPromptRecord> found;
    for (const CPromptRecord& record : records) {
        if (record.kind == kind) {
            found.push_back(record);
        }
    }
    return found;
}

void PrepareUiTestEnvironment() {
    // Lives until the process ends; removed with it.
    static const auto workDir = std::make_unique<CTempDir>();
    QDir::setCurrent(QString::fromStdString(workDir->Str()));
    QCoreApplication::setOrganizationName("vantrel-tests");
    QCoreApplication::setApplicationName("vantrel");
    // setPath affects only QSettings objects created afterwards, so it must come before the first
    // one that should use the directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(workDir->MakeDir("settings")));
}

CDialogFixture::CDialogFixture() {
    auto scripted = std::make_unique<CScriptedPrompts>();
    // Taken before the move, which leaves `scripted` empty; the pointer is valid as long as the
    // dialog keeps its prompts.
    prompts = scripted.get();
    dialog = std::make_unique<CLabelerDlg>(std::move(scripted));
    // Replaces the real exit, so the test process survives. The lambda holds `this`, so a fixture
    // must stay where it was constructed.
    dialog->exitProcess = [this](int status) { exitStatus = status; };
}

bool CDialogFixture::Show() {
    dialog->show();
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog.get());
}
