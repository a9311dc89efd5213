// What keeps the operator's labels as chosen: the controls read as one, the
// boxes unticked only by the operator's own moves, relabeling on No, the
// question before closing during a walk, and the last frame held.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <chrono>
#include <filesystem>

#include "UiTestSupport.h"
#include "ui/ResourceIds.h"

namespace fs = std::filesystem;

namespace {

// Waits until a walk waits for the operator, with `labelFile` created afresh.
#define WAIT_FOR_WALK(dialog, labelFile)                                         \
    do {                                                                         \
        QTRY_VERIFY(fs::exists(labelFile) && fs::file_size(labelFile) == 0);     \
        QTRY_COMPARE((dialog).engine.playState.load(), static_cast<int>(kStop)); \
    } while (false)

// Flips the two label controls between (unticked, "hello") and (ticked, "")
// before every call a worker makes to the interface thread, so that two reads
// in separate calls see two different states.
class CTickBetweenCalls : public QObject {
  public:
    explicit CTickBetweenCalls(CLabelerDlg& dialog) : dialog(dialog) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            if (dialog.coarticulationCheck->isChecked()) {
                dialog.coarticulationCheck->setChecked(false);
                dialog.labelEdit->setText("hello");
            } else {
                dialog.coarticulationCheck->click();  // ticks and empties the edit
            }
        }
        return false;
    }

  private:
    CLabelerDlg& dialog;
};

// A window of the application that opens a menu and closes it again.
void OpenAndClosePopup(QWidget* owner) {
    QMenu menu(owner);
    menu.addAction("entry");
    QTimer::singleShot(50, &menu, [&menu] { menu.close(); });
    menu.exec(owner->mapToGlobal(QPoint(10, 10)));
}

}  // namespace

class LabelingSafetyTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void aTickBetweenTheReadsCannotGiveAnEmptyLine() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 12, 16, 12);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers.push_back(true);
        dialog.labelEdit->setText("hello");
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        WAIT_FOR_WALK(dialog, sequence + "/label.txt");
        CTickBetweenCalls ticks(dialog);
        qApp->installEventFilter(&ticks);
        dialog.engine.OnPlay();
        QTRY_VERIFY(!dialog.OperationRunning());
        qApp->removeEventFilter(&ticks);
        std::istringstream lines(ReadFile(sequence + "/label.txt"));
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            QVERIFY2(line == "hello" || line == "coar",
                     ("a line the controls never held: '" + line + "'").c_str());
        }
        QCOMPARE(count, 12);
    }

    void boxesAreUntickedOnlyByTheOperatorsOwnMoves_data() {
        QTest::addColumn<QString>("move");
        QTest::addColumn<bool>("unticks");
        QTest::newRow("click into the edit") << "click" << true;
        QTest::newRow("Tab into the edit") << "tab" << true;
        QTest::newRow("Shift+Tab into the edit") << "backtab" << true;
        QTest::newRow("typing with the focus already there") << "type" << true;
        QTest::newRow("window back after a message box") << "message box" << false;
        QTest::newRow("popup menu closing") << "popup" << false;
        QTest::newRow("focus set by the program") << "program" << false;
    }

    void boxesAreUntickedOnlyByTheOperatorsOwnMoves() {
        QFETCH(QString, move);
        QFETCH(bool, unticks);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        if (move == "type" || move == "message box" || move == "popup") {
            dialog.labelEdit->setFocus();
            QTRY_VERIFY(dialog.labelEdit->hasFocus());
        } else if (move == "tab") {
            dialog.coarticulationCheck->setFocus();  // the control before the edit
        } else if (move == "backtab") {
            dialog.redoCheck->setFocus();  // the control after the edit
        }
        dialog.coarticulationCheck->setChecked(true);
        dialog.redoCheck->setChecked(true);

        if (move == "click") {
            QTest::mouseClick(dialog.labelEdit, Qt::LeftButton);
        } else if (move == "tab") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } else if (move == "backtab") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        } else if (move == "type") {
            QTest::keyClicks(dialog.labelEdit, "hi");
        } else if (move == "message box") {
            // A real box of the dialog: the dialog is activated again when it goes.
            QMessageBox box(QMessageBox::Warning, "vantrel", "a message", QMessageBox::Ok, &dialog);
            QTimer::singleShot(100, &box, [&box] { box.accept(); });
            box.exec();
            if (!dialog.isActiveWindow()) {
                dialog.activateWindow();  // as a window manager does
            }
            QTRY_VERIFY(dialog.isActiveWindow());
        } else if (move == "popup") {
            OpenAndClosePopup(&dialog);
        } else {
            dialog.labelEdit->setFocus();
        }
        QTRY_VERIFY(dialog.labelEdit->hasFocus());
        QCoreApplication::processEvents();
        QCOMPARE(!dialog.coarticulationCheck->isChecked(), unticks);
        QCOMPARE(!dialog.redoCheck->isChecked(), unticks);
    }

    void keyboardOnlyLabelingOfADatabase() {
        CTempDir temp;
        const std::string database = temp.MakeDir("db");
        WriteFrames(temp.MakeDir("db/a"), 2);
        WriteFrames(temp.MakeDir("db/b"), 1);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(database);
        fixture.prompts->answers = {true, true};
        QTest::mouseClick(dialog.labelEdit, Qt::LeftButton);
        dialog.CommandAction(ID_LABEL_DATABASE)->trigger();

        // Each sequence starts ticked; the focus never leaves the edit.
        WAIT_FOR_WALK(dialog, database + "/a/label.txt");
        QTRY_VERIFY(dialog.coarticulationCheck->isChecked());
        QVERIFY(dialog.labelEdit->hasFocus());
        QTest::keyClicks(dialog.labelEdit, "A");
        QVERIFY(!dialog.coarticulationCheck->isChecked());
        QTest::keyClick(dialog.labelEdit, Qt::Key_Space, Qt::ControlModifier);  // Play

        WAIT_FOR_WALK(dialog, database + "/b/label.txt");
        QTRY_VERIFY(dialog.coarticulationCheck->isChecked());
        QTest::keyClick(dialog.labelEdit, Qt::Key_A, Qt::ControlModifier);  // select all
        QTest::keyClicks(dialog.labelEdit, "B");
        QTest::keyClick(dialog.labelEdit, Qt::Key_Space, Qt::ControlModifier);
        QTRY_VERIFY(!dialog.OperationRunning());

        QCOMPARE(ReadFile(database + "/a/label.txt"), std::string("A\nA\n"));
        QCOMPARE(ReadFile(database + "/b/label.txt"), std::string("B\n"));
        QCOMPARE(fixture.prompts->unexpected, 0);
    }

    void answeringNoRelabelsASingleSequence() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 2);
        WriteFile(sequence + "/label.txt", "yesterday\nyesterday\n");
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers = {false, true};
        dialog.labelEdit->setText("first");
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        WAIT_FOR_WALK(dialog, sequence + "/label.txt");
        QCOMPARE(ReadFile(sequence + "/label.txt.bak"), std::string("yesterday\nyesterday\n"));
        dialog.engine.OnPlay();
        QTRY_COMPARE(fixture.prompts->Of(CPromptRecord::kQuestion).size(), std::size_t{1});

        // No: the same sequence again, from a fresh label.txt.
        WAIT_FOR_WALK(dialog, sequence + "/label.txt");
        QVERIFY(dialog.OperationRunning());
        QCOMPARE(ReadFile(sequence + "/label.txt.bak"), std::string("first\nfirst\n"));
        dialog.labelEdit->setText("second");
        dialog.engine.OnPlay();
        QTRY_VERIFY(!dialog.OperationRunning());
        QCOMPARE(fixture.prompts->Of(CPromptRecord::kQuestion).size(), std::size_t{2});
        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("second\nsecond\n"));
        QCOMPARE(dialog.resultEdit->text().toStdString(), "over " + sequence);
        QCOMPARE(fixture.prompts->unexpected, 0);
    }

    void closingDuringAWalkAsksFirst_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("stop");
        for (const char* how : {"close", "Escape in the label edit", "window menu Close"}) {
            QTest::newRow(qPrintable(QString(how) + ", No")) << how << false;
            QTest::newRow(qPrintable(QString(how) + ", Yes")) << how << true;
        }
    }

    void closingDuringAWalkAsksFirst() {
        QFETCH(QString, how);
        QFETCH(bool, stop);
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 3);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers = {stop, true};
        dialog.labelEdit->setText("x");
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        WAIT_FOR_WALK(dialog, sequence + "/label.txt");
        dialog.engine.OnStep();
        QTRY_COMPARE(dialog.engine.framesLoaded.load(), 1);
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));

        if (how == "close") {
            dialog.close();
        } else if (how == "Escape in the label edit") {
            dialog.labelEdit->setFocus();
            QTest::keyClick(dialog.labelEdit, Qt::Key_Escape);
        } else {
            dialog.OnSysCommand(SC_CLOSE, 0);
        }
        const std::vector<CPromptRecord> asked = fixture.prompts->Of(CPromptRecord::kQuestion);
        QCOMPARE(asked.size(), std::size_t{1});
        QCOMPARE(
            asked[0].text,
            std::string("Stop labeling and close? The lines written so far stay in label.txt."));
        QCOMPARE(asked[0].icon, EMessageIcon::kQuestion);
        if (stop) {
            QVERIFY(!dialog.isVisible());
            QVERIFY(!dialog.OperationRunning());
            QCOMPARE(ReadFile(sequence + "/label.txt"), std::string());
            return;
        }
        // No: labeling goes on where it was.
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.OperationRunning());
        dialog.engine.OnPlay();
        QTRY_VERIFY(!dialog.OperationRunning());
        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("x\nx\nx\n"));
        QCOMPARE(fixture.prompts->Of(CPromptRecord::kQuestion).size(), std::size_t{2});
    }

    void aTimedCloseDuringAWalkDoesNotAsk() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 2);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(sequence);
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        WAIT_FOR_WALK(dialog, sequence + "/label.txt");
        dialog.RejectWithoutAsking();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.OperationRunning());
        QVERIFY(fixture.prompts->Of(CPromptRecord::kQuestion).empty());
        QCOMPARE(fixture.prompts->unexpected, 0);
    }

    void lastFrameIsHeldAtTheChosenSpeed() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 2);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        dialog.playSpeed->setCurrentIndex(dialog.playSpeed->findText("5 fps"));
        using Clock = std::chrono::steady_clock;
        std::vector<Clock::time_point> shown;
        Clock::time_point asked{};
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers.push_back(true);
        fixture.prompts->onQuestion = [&] { asked = Clock::now(); };
        // The position line changes as each frame goes on screen.
        QTimer watch;
        QString last;
        watch.setInterval(1);
        connect(&watch, &QTimer::timeout, [&] {
            if (dialog.framePosition->text() != last) {
                last = dialog.framePosition->text();
                if (!last.isEmpty()) {
                    shown.push_back(Clock::now());
                }
            }
        });
        watch.start();
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        WAIT_FOR_WALK(dialog, sequence + "/label.txt");
        QTest::mouseClick(dialog.playButton, Qt::LeftButton);
        QTRY_VERIFY(!dialog.OperationRunning());
        watch.stop();
        QCOMPARE(shown.size(), std::size_t{2});
        // 5 fps: 200 ms on screen for every frame, the last one included.
        QVERIFY(shown[1] - shown[0] >= std::chrono::milliseconds(190));
        QVERIFY(asked - shown[1] >= std::chrono::milliseconds(190));
    }
};

QTEST_MAIN(LabelingSafetyTest)
#include "LabelingSafetyTest.moc"
