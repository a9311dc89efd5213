// The program ends when its dialog closes, whatever windows are open; the
// progress window ends every collection and keeps Escape from the dialog.
#include <QAction>
#include <QCloseEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QSettings>
#include <QtTest>
#include <memory>

#include "UiTestSupport.h"
#include "ui/LabelerApp.h"
#include "ui/ProgressWindow.h"
#include "ui/ResourceIds.h"

namespace {

// A top-level window that refuses every close.
class CStubbornWindow : public QWidget {
  protected:
    // Ignoring the event makes close() return false and leaves the window shown, so the window
    // stays open until its object is destroyed.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// The engine holds the window through a pointer that has to be cast down. A different type there
// would give a null pointer, which is then dereferenced, so use this only with fixtures whose
// engine has a CProgressWindow. The reference dies with the dialog's engine.
CProgressWindow& ProgressOf(CLabelerDlg& dialog) {
    return *dynamic_cast<CProgressWindow*>(dialog.engine.progressWindow.get());
}

}  // namespace

// QtTest runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. Because Q_OBJECT stands in a .cpp file, the .moc include at the end is needed.
class ProgramEndTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void theLoopEndsWhenTheDialogClosesWhateverIsOpen_data() {
        QTest::addColumn<bool>("stubborn");
        QTest::newRow("progress window shown") << false;
        QTest::newRow("progress window and a window that refuses to close") << true;
    }

    void theLoopEndsWhenTheDialogClosesWhateverIsOpen() {
        QFETCH(bool, stubborn);
        // Clears the whole group, so that a position left by an earlier row or run cannot satisfy
        // the X and Y checks below.
        QSettings().remove("Settings");
        // Held by pointer so the test can destroy the dialog midway and then read what was saved.
        // The dialog and progress references must not be used after the reset.
        auto fixture = std::make_unique<CDialogFixture>();
        CLabelerDlg& dialog = *fixture->dialog;
        CProgressWindow& progress = ProgressOf(dialog);
        QVERIFY(progress.Create(&dialog, "Training Progress", true));
        // One step of 48 is 2.08 percent, hence the 2% in the caption.
        progress.SetRange(0, 48, 1);
        progress.StepIt();  // "Progress [2%]", as a collection leaves it part way
        // X and Y differ, so swapped coordinates would fail the checks at the end.
        progress.Window()->move(47, 59);
        CStubbornWindow other;
        if (stubborn) {
            other.show();
        }
        // Fires only once RunMainDialog is processing events, so the close arrives inside the loop
        // under test.
        QTimer::singleShot(100, &dialog, [&] { dialog.close(); });
        // Fails the test instead of hanging it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        QCOMPARE(RunMainDialog(dialog), 0);
        QVERIFY(!dialog.isVisible());
        // The position is saved as the dialog and its engine go.
        fixture.reset();
        QSettings settings;
        QCOMPARE(settings.value("Settings/X").toInt(), 47);
        QCOMPARE(settings.value("Settings/Y").toInt(), 59);
    }

    void aQuitIsNotRefusedByTheProgressWindow() {
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        // The quit has to come from within the running loop, because a quit before exec() would
        // have no effect.
        QTimer::singleShot(50, qApp, [] { QCoreApplication::quit(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        // A normal quit returns 0, while the watchdog's exit would return 99 and fail the
        // comparison.
        QCOMPARE(QApplication::exec(), 0);
    }

    void escapeWhileTrainingWaitsCancelsTheProgressNotTheDialog() {
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        CProgressWindow& progress = ProgressOf(dialog);
        QVERIFY(progress.Create(&dialog, "Training Progress", true));
        dialog.labelEdit->setFocus();
        QTRY_VERIFY(dialog.labelEdit->hasFocus());
        // The second Escape comes when the first has already hidden the progress window, and it
        // must still not reach the dialog.
        for (int press = 0; press < 2; ++press) {
            // Posted rather than sent, so the key stays queued until the wait hook below processes
            // events. The event queue takes ownership of the new event.
            QCoreApplication::postEvent(
                dialog.labelEdit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            dialog.engine.collectionWaitHook();
            QVERIFY(progress.cancelled);
            QVERIFY(!progress.Window()->isVisible());
            QVERIFY2(dialog.isVisible(), "the Escape reached the dialog and closed it");
        }
        // Outside the waits Escape closes the dialog as before.
        QTest::keyClick(dialog.labelEdit, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

    void progressWindowShowsTheEndOfEveryCollectionAndHides_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("complete");
        QTest::newRow("train, complete") << ID_TRAIN_MODEL << true;
        QTest::newRow("train, stopped early") << ID_TRAIN_MODEL << false;
        QTest::newRow("categories, complete") << ID_CATEGORIZED_RECOGNIZE_ALL << true;
        QTest::newRow("categories, stopped early") << ID_CATEGORIZED_RECOGNIZE_ALL << false;
    }

    void progressWindowShowsTheEndOfEveryCollectionAndHides() {
        QFETCH(int, command);
        QFETCH(bool, complete);
        CTempDir temp;
        // Categories add one directory level: signs lie in root/c1/s1 instead of root/s1. The
        // folder given to the prompt is root in both cases.
        const bool categories = command == ID_CATEGORIZED_RECOGNIZE_ALL;
        const std::string root = temp.MakeDir("root");
        const std::string database = categories ? temp.MakeDir("root/c1") : root;
        for (const char* sign : {"s1", "s2", "s3", "s4", "s5", "s6"}) {
            WriteFrames(temp.MakeDir((std::string(categories ? "root/c1/" : "root/") + sign)), 1);
        }
        // The stray file beside the sign directories is the only difference between a complete row
        // and one stopped early.
        if (!complete) {
            WriteFile(database + "/s3.txt", "not a sign");
        }
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(root);
        CProgressWindow& progress = ProgressOf(dialog);
        QStringList captions;
        bool wholeBar = false;
        // Seen as the end shows: the caption first reaches 100% there.
        QTimer watch;
        watch.setInterval(1);
        // Polls from the event loop while the command runs. HasWindow() comes first because the
        // window may not exist yet. Consecutive equal captions are stored once, and the list
        // serves as the failure message.
        connect(&watch, &QTimer::timeout, [&] {
            if (progress.HasWindow() && progress.Window()->isVisible()) {
                const QString caption = progress.Window()->windowTitle();
                if (captions.isEmpty() || captions.back() != caption) {
                    captions << caption;
                }
                // Latches once caption and bar are full in the same poll, since the window is
                // hidden again by the time the result is checked.
                wholeBar =
                    wholeBar || (caption == "Progress [100%]" &&
                                 progress.progressBar->value() == progress.progressBar->maximum());
            }
        });
        watch.start();
        dialog.CommandAction(command)->trigger();
        QTRY_VERIFY(!dialog.OperationRunning());
        // Hiding may come after the operation ends, so it gets its own wait.
        QTRY_VERIFY(progress.HasWindow() && !progress.Window()->isVisible());
        watch.stop();
        QVERIFY2(wholeBar, qPrintable(captions.join(", ")));
        QCOMPARE(progress.Window()->windowTitle(), QString("Progress [100%]"));
    }

    void fileCommandsSayWhatTheyDid() {
        CTempDir temp;
        const std::string model = temp.Str() + "/two.asl";
        const std::string sentences = temp.Str() + "/sentences.lm";
        // Six words in three lines, but only a, b and c are distinct, which gives the "3 words"
        // expected below.
        WriteFile(sentences, "a b\nb c\nc a\n");
        const std::string database = temp.MakeDir("db");
        WriteFrames(temp.MakeDir("db/s1"), 1);
        WriteFrames(temp.MakeDir("db/s2"), 1);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        CScriptedPrompts& prompts = *fixture.prompts;
        prompts.folders.push_back(database);
        dialog.CommandAction(ID_TRAIN_MODEL)->trigger();
        // One sample for each of the two sign directories. The steps below build on this count.
        QCOMPARE(dialog.engine.signSamples.size(), std::size_t{2});

        // The order matters: the save writes the file that the load reads, and loading its 2
        // samples on top of the 2 held gives 4.
        const struct {
            int command;
            std::string file;
            std::string said;
        } steps[] = {
            {ID_SAVE_MODEL, model, "Saved 2 samples to " + model},
            {ID_LOAD_MODEL, model,
             "Loaded 2 samples from " + model +
                 "; the engine now holds 4 (added to the 2 already held)"},
            {ID_READ_LANGUAGE_MODEL, sentences, "Read " + sentences + ": 3 words"},
        };
        for (const auto& step : steps) {
            // The file answer is queued before the trigger, and the text is compared right after
            // it without waiting, so each command must finish within trigger().
            prompts.files.push_back(step.file);
            dialog.CommandAction(step.command)->trigger();
            QCOMPARE(dialog.resultEdit->text(), QString::fromStdString(step.said));
        }
        // A load into an empty engine adds to nothing.
        CDialogFixture fresh;
        // This second dialog has its own engine, and the model file still exists because temp
        // lives to the end of the test.
        fresh.prompts->files.push_back(model);
        fresh.dialog->CommandAction(ID_LOAD_MODEL)->trigger();
        QCOMPARE(fresh.dialog->resultEdit->text().toStdString(),
                 "Loaded 2 samples from " + model + "; the engine now holds 2");
        // Training and the three steps reported through the result field alone, with no message
        // prompt recorded.
        QVERIFY(prompts.Of(CPromptRecord::kMessage).empty());
    }
};

QTEST_MAIN(ProgramEndTest)
#include "ProgramEndTest.moc"
