/*
 * Puts the operator's questions on screen as modal Qt dialogs and turns the answers into plain
 * standard-library values. Each call builds its dialog on the stack, blocks in exec() until it is
 * closed, then reads the result from it, so no state is kept between calls. Text comes in as UTF-8
 * and paths go back as UTF-8 with the platform's separators. A cancelled picker gives an empty
 * optional.
 */
#include "ui/UserPrompts.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace {

// Message texts carry Windows line breaks; Qt shows a stray CR as a glyph.
QString DisplayText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    // Only the pair is replaced: "a\r\nb" becomes "a\nb", while a lone "\r" stays.
    shown.replace("\r\n", "\n");
    return shown;
}

// A Yes/No question that text typed for the label cannot answer: its
// buttons have no letter shortcuts, Escape and the window system's close do
// nothing, and Enter means Yes. No takes a click, or Tab and Space.
class CQuestionBox : public QMessageBox {
  public:
    CQuestionBox(const QString& title, const QString& text, QWidget* owner)
        : QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, owner) {
        // Plain text labels without "&" carry no mnemonic, which Qt's standard Yes and No buttons
        // can bring with them. The box owns both buttons.
        yes = addButton("Yes", QMessageBox::YesRole);
        no = addButton("No", QMessageBox::NoRole);
        setDefaultButton(yes);
        yes->setObjectName("yesButton");
        no->setObjectName("noButton");
    }
    // Anything but a click on Yes counts as No, including a box closed with no button clicked.
    bool AnsweredYes() const { return clickedButton() == yes; }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // QMessageBox takes a sole NoRole button as its escape button, so passing this key on
        // would answer No.
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        // Spontaneous events come from the window system; a close() made by the program still goes
        // through.
        if (event->spontaneous()) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

  private:
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
};

}  // namespace

std::optional<std::string> CQtPrompts::PickDirectory(const std::string& title) {
    // Qt's own dialog: it always has the editable path field.
    QFileDialog dialog(nullptr, QString::fromStdString(title),
                       QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // The emptiness test guards the front() call below.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QDir::toNativeSeparators(dialog.selectedFiles().front()).toStdString();
}

std::optional<std::string> CQtPrompts::PickFile(QWidget* owner, const CFileRequest& request) {
    QFileDialog dialog(owner, QString::fromStdString(request.title));
    dialog.setNameFilter(QString::fromStdString(request.filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    // Only a cancel or a path in an existing folder leaves the loop; after the warning the same
    // dialog opens again.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        const QString path = dialog.selectedFiles().front();
        // AnyFile accepts names that don't exist yet, so the folder part is tested by itself: for
        // "C:/data/new/a.asl" that is "C:/data/new".
        if (QFileInfo(path).absoluteDir().exists()) {
            return QDir::toNativeSeparators(path).toStdString();
        }
        QMessageBox::warning(owner, dialog.windowTitle(),
                             QString("The folder of %1 does not exist.").arg(path));
    }
}

void CQtPrompts::ShowMessage(QWidget* owner, const std::string& title, const std::string& text,
                             EMessageIcon icon) {
    const QMessageBox::Icon shown = icon == EMessageIcon::kWarning    ? QMessageBox::Warning
                                    : icon == EMessageIcon::kQuestion ? QMessageBox::Question
                                                                      : QMessageBox::NoIcon;
    QMessageBox box(shown, QString::fromStdString(title), DisplayText(text), QMessageBox::Ok,
                    owner);
    box.exec();
}

bool CQtPrompts::AskYesNo(QWidget* owner, const std::string& title, const std::string& text) {
    CQuestionBox box(QString::fromStdString(title), DisplayText(text), owner);
    box.exec();
    return box.AnsweredYes();
}

int CQtPrompts::AskChoice(QWidget* owner, const std::string& title, const std::string& text,
                          const std::vector<std::string>& choices) {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), DisplayText(text),
                    QMessageBox::NoButton, owner);
    // Kept in the order of choices, so a button's position here is the index to return, even when
    // two choices share a text.
    std::vector<QPushButton*> buttons;
    for (const std::string& choice : choices) {
        buttons.push_back(box.addButton(QString::fromStdString(choice), QMessageBox::AcceptRole));
    }
    // Close is left out of the vector, so clicking it matches nothing below and gives -1. As the
    // sole reject button it also serves Escape.
    box.addButton(QMessageBox::Close);
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
