// Qt's dialogs behind the prompt interface: titles, filters, and which names
// each file dialog takes.
#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QtTest>
#include <functional>

#include "UiTestSupport.h"

namespace {

// Runs `ask` and hands every modal dialog that opens to `answer` until `ask`
// returns. The answer runs outside the poll, since it may open another modal
// dialog (a refused file name does).
template <typename Result>
Result Answering(const std::function<Result()>& ask, const std::function<void(QDialog&)>& answer) {
    QTimer poller;
    poller.setInterval(5);
    QPointer<QDialog> pending;
    // `ask` blocks in the dialog's own event loop, and that loop also serves this timer. This is
    // how the test gets a turn while the call has not returned.
    QObject::connect(&poller, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Several ticks can pass before the queued answer runs; the check against `pending` keeps
        // the same dialog from being queued twice.
        if (dialog == nullptr || dialog == pending) {
            return;
        }
        pending = dialog;
        // The dialog is the context object, so the call is dropped if the dialog is destroyed
        // first.
        QTimer::singleShot(0, dialog, [&, dialog] {
            // Cleared before the answer runs, so that a dialog left open by its answer is handed
            // over again on a later tick. The tests below count on being called more than once.
            pending = nullptr;
            answer(*dialog);
        });
    });
    poller.start();
    Result result = ask();
    poller.stop();
    return result;
}

}  // namespace

class PromptsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void folderPickerReturnsTheChosenFolder() {
        CTempDir temp;
        const QString folder = QString::fromStdString(temp.MakeDir("chosen"));
        CQtPrompts prompts;
        QString title;
        bool directoriesOnly = false;
        const std::optional<std::string> picked = Answering<std::optional<std::string>>(
            [&] { return prompts.PickDirectory("Pick a Directory"); },
            [&](QDialog& dialog) {
                auto* files = qobject_cast<QFileDialog*>(&dialog);
                // Any other dialog is turned away, so that PickDirectory can return and the checks
                // below fail instead of the test hanging.
                if (files == nullptr) {
                    dialog.reject();
                    return;
                }
                title = files->windowTitle();
                directoriesOnly = files->fileMode() == QFileDialog::Directory &&
                                  files->testOption(QFileDialog::ShowDirsOnly);
                files->setDirectory(QString::fromStdString(temp.Str()));
                files->selectFile(folder);
                dialog.accept();  // QFileDialog::accept, through the public base
            });
        // Checked out here because a failing QCOMPARE returns from the function it stands in;
        // inside the lambda it would leave only the lambda.
        QCOMPARE(title, QString("Pick a Directory"));
        QVERIFY(directoriesOnly);
        QCOMPARE(picked, std::optional<std::string>(folder.toStdString()));
    }

    void cancelledPickersGiveNothing() {
        CQtPrompts prompts;
        auto cancel = [](QDialog& dialog) { dialog.reject(); };
        // The result type is spelled out because it cannot be deduced from a lambda passed as a
        // std::function.
        QCOMPARE(Answering<std::optional<std::string>>(
                     [&] { return prompts.PickDirectory("Pick a Directory"); }, cancel),
                 std::nullopt);
        QCOMPARE(Answering<std::optional<std::string>>(
                     [&] {
                         return prompts.PickFile(
                             nullptr, {"Select an input file...", "ASL Data Files(*.asl)", true});
                     },
                     cancel),
                 std::nullopt);
    }

    void fileDialogTakesTheNamesItShould_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("mustExist");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("load, existing file")
            << "ASL Data Files(*.asl)" << true << "old.asl" << true;
        // The temporary folder holds only old.asl, so this name is missing and must be refused.
        QTest::newRow("load, new name refused")
            << "ASL Data Files(*.asl)" << true << "new.asl" << false;
        // The picked path must equal the typed one, so no ".asl" may be appended to "new".
        QTest::newRow("save, new name as typed")
            << "ASL Data Files(*.asl)" << false << "new" << true;
        // An overwrite question would be rejected by the handler below, the dialog would stay
        // open, and the second attempt would give up. The row passes only if no question appears.
        QTest::newRow("save, existing file kept without asking")
            << "ASL Data Files(*.asl)" << false << "old.asl" << true;
        // The folder "nx" does not exist, and a file name inside it is not accepted even for
        // saving.
        QTest::newRow("save, missing folder refused")
            << "ASL Data Files(*.asl)" << false << "nx/new.asl" << false;
        QTest::newRow("language model") << "ASL Lan Model Files(*.lm)" << false << "s.lm" << true;
    }

    void fileDialogTakesTheNamesItShould() {
        QFETCH(QString, filter);
        QFETCH(bool, mustExist);
        QFETCH(QString, name);
        QFETCH(bool, taken);
        CTempDir temp;
        WriteFile(temp.Str() + "/old.asl", "x");
        const QString path = QString::fromStdString(temp.Str()) + "/" + name;
        CQtPrompts prompts;
        QString title;
        QStringList filters;
        int attempts = 0;
        const std::optional<std::string> picked = Answering<std::optional<std::string>>(
            [&] {
                return prompts.PickFile(
                    nullptr, {"Select an input file...", filter.toStdString(), mustExist});
            },
            [&](QDialog& dialog) {
                auto* files = qobject_cast<QFileDialog*>(&dialog);
                // The notice that a name is refused arrives here as a modal dialog of another
                // class. Rejecting it returns to the file dialog, which is still open and comes
                // round again as attempt 2.
                if (files == nullptr) {
                    dialog.reject();
                    return;
                }
                title = files->windowTitle();
                filters = files->nameFilters();
                // Holds for the saving rows too: they differ only in mustExist, not in the
                // dialog's accept mode.
                QCOMPARE(files->acceptMode(), QFileDialog::AcceptOpen);
                if (++attempts > 1) {
                    // A refused name leaves the dialog open: give up.
                    files->reject();
                    return;
                }
                // As typed into the dialog's name field.
                auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                // "fileNameEdit" is the object name inside Qt's own file dialog, so a native
                // dialog would not have it. On failure only the lambda is left, and the next
                // attempt rejects the dialog.
                QVERIFY(name != nullptr);
                name->setText(path);
                dialog.accept();
            });
        QCOMPARE(title, QString("Select an input file..."));
        QCOMPARE(filters, QStringList{filter});
        if (taken) {
            QCOMPARE(picked, std::optional<std::string>(path.toStdString()));
        } else {
            QCOMPARE(picked, std::nullopt);
        }
    }

    void questionIsAnsweredOnlyOnPurpose_data() {
        QTest::addColumn<QString>("keys");  // letters as typed; | Tab, _ Space, ^ Esc, > Enter
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("yes");
        QTest::newRow("letters of the buttons do nothing") << "ynYN" << false << false;
        QTest::newRow("a name with an n does nothing") << "nina" << false << false;
        QTest::newRow("Escape does nothing") << "^" << false << false;
        QTest::newRow("Enter means Yes") << ">" << true << true;
        // The letters neither answer nor move the focus away from Yes, so Enter still presses it.
        QTest::newRow("typing then Enter is still Yes") << "no>" << true << true;
        // Focus starts on Yes; Tab moves it to No and Space presses the focused button.
        QTest::newRow("Tab to No and Space") << "|_" << true << false;
    }

    void questionIsAnsweredOnlyOnPurpose() {
        QFETCH(QString, keys);
        QFETCH(bool, answered);
        QFETCH(bool, yes);
        CQtPrompts prompts;
        bool open = false;
        QStringList texts;
        QPointer<QDialog> handled;
        const bool answer = Answering<bool>(
            [&] { return prompts.AskYesNo(nullptr, "vantrel", "the sequence is done!"); },
            [&](QDialog& dialog) {
                // The waits below process events: the box is seen again meanwhile.
                if (handled == &dialog) {
                    return;
                }
                handled = &dialog;
                for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
                    texts << button->text();
                }
                // Without an active window there is no focus widget, and the keys would not take
                // the path a user's keys take.
                QVERIFY(QTest::qWaitForWindowActive(&dialog));
                for (const QChar key : keys) {
                    // Looked up anew for each key because Tab moves the focus: in "|_" the Space
                    // must reach the button that Tab selected.
                    QWidget* focus = QApplication::focusWidget();
                    QWidget* target = focus != nullptr ? focus : &dialog;
                    switch (key.unicode()) {
                        case '|':
                            QTest::keyClick(target, Qt::Key_Tab);
                            break;
                        case '_':
                            QTest::keyClick(target, Qt::Key_Space);
                            break;
                        case '^':
                            QTest::keyClick(target, Qt::Key_Escape);
                            break;
                        case '>':
                            QTest::keyClick(target, Qt::Key_Return);
                            break;
                        default:
                            QTest::keyClicks(target, QString(key));
                            break;
                    }
                }
                // A click answers at the latest; its answer is told apart by
                // being the one the keys could not give.
                QTest::qWait(50);
                // Still visible means the keys gave no answer. AskYesNo cannot return before this
                // lambda does, because the lambda runs inside that call's event loop.
                open = dialog.isVisible();
                if (open) {
                    // Clicks the opposite of the expected answer. If Enter failed to answer in the
                    // ">" row, No is clicked, so the miss cannot pass as a Yes.
                    dialog.findChild<QAbstractButton*>(yes ? "noButton" : "yesButton")->click();
                }
            });
        // findChildren gives no useful order for comparing, so the texts are sorted first. The
        // comparison also shows that there are exactly two buttons.
        texts.sort();
        QCOMPARE(texts, (QStringList{"No", "Yes"}));
        QCOMPARE(!open, answered);
        // In the other rows the answer came from the click above and says nothing about the keys.
        if (answered) {
            QCOMPARE(answer, yes);
        }
    }

    void messagesAndQuestions() {
        CQtPrompts prompts;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        const bool yes = Answering<bool>(
            [&] { return prompts.AskYesNo(nullptr, "vantrel", "done!\r\n Click Yes"); },
            [&](QDialog& dialog) {
                auto* box = qobject_cast<QMessageBox*>(&dialog);
                QVERIFY(box != nullptr);
                text = box->text();
                icon = box->icon();
                box->findChild<QAbstractButton*>("noButton")->click();
            });
        QVERIFY(!yes);
        // The carriage return is removed from the text before it is shown; the line feed and the
        // space after it stay.
        QCOMPARE(text, QString("done!\n Click Yes"));
        QCOMPARE(icon, QMessageBox::Question);
        // ShowMessage returns nothing, so the lambda supplies a dummy result for Answering, which
        // is ignored.
        Answering<bool>(
            [&] {
                prompts.ShowMessage(nullptr, "vantrel", "The filename is too short",
                                    EMessageIcon::kNone);
                return true;
            },
            [&](QDialog& dialog) {
                auto* box = qobject_cast<QMessageBox*>(&dialog);
                QVERIFY(box != nullptr);
                text = box->text();
                icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            });
        QCOMPARE(text, QString("The filename is too short"));
        QCOMPARE(icon, QMessageBox::NoIcon);
    }
};

QTEST_MAIN(PromptsTest)
#include "PromptsTest.moc"
