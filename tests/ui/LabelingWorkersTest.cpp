// The commands that run on worker threads, driven through the real buttons:
// labeling one sequence and a database, category collection, training,
// Save Hand during a walk, and closing while a worker runs.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "UiTestSupport.h"
#include "ui/MyView.h"
#include "ui/ProgressWindow.h"
#include "ui/ResourceIds.h"

namespace fs = std::filesystem;

namespace {

const int kEngineCommands[] = {
    ID_TRAIN_MODEL,         ID_SAVE_MODEL,     ID_LOAD_MODEL,       ID_RECOGNIZE_SENTENCE,
    ID_READ_LANGUAGE_MODEL, ID_LABEL_DATABASE, ID_COMBINE_TWOVIEWS, ID_CATEGORIZED_RECOGNIZE_ALL,
    ID_TRAIN_EIGEN_MODEL,   ID_RECOGNIZE_SIGN};

bool EngineCommandsEnabled(const CLabelerDlg& dialog, bool enabled) {
    for (int id : kEngineCommands) {
        if (dialog.CommandAction(id)->isEnabled() != enabled) {
            return false;
        }
    }
    return true;
}

QString FrameLine(const CLabelerDlg& dialog) {
    return dialog.framePosition->text();
}

// Waits until a walk waits for the operator (it has created its label file
// afresh, which it does after its last change of the play state) and then
// presses `button`.
#define PRESS_WHEN_WALK_WAITS(dialog, button, labelFile)                     \
    do {                                                                     \
        QTRY_VERIFY(fs::exists(labelFile) && fs::file_size(labelFile) == 0); \
        QCOMPARE((dialog).engine.playState.load(), static_cast<int>(kStop)); \
        QTest::mouseClick((dialog).button, Qt::LeftButton);                  \
    } while (false)

}  // namespace

class LabelingWorkersTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void labelOneSequenceStepByStep() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 3);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers.push_back(true);

        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        QCOMPARE(fixture.prompts->Of(CPromptRecord::kFolder).at(0).title,
                 std::string("Pick a Directory"));
        QCOMPARE(dialog.directory, sequence);
        QVERIFY(dialog.playButton->isEnabled());
        QVERIFY(dialog.stepButton->isEnabled());
        QVERIFY(dialog.stopButton->isEnabled());
        QVERIFY(dialog.OperationRunning());
        QVERIFY(EngineCommandsEnabled(dialog, false));
        QVERIFY(dialog.CommandAction(ID_ABOUT)->isEnabled());

        PRESS_WHEN_WALK_WAITS(dialog, stepButton, sequence + "/label.txt");
        QTRY_COMPARE(FrameLine(dialog), QString("Frame 1 of 3: 0001.jpg"));
        QTest::mouseClick(dialog.labelEdit, Qt::LeftButton);
        QTest::keyClicks(dialog.labelEdit, "hello");
        // A Step pressed before the walk has used up the one before counts
        // as that one: each waits until the walk waits.
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));
        QTest::mouseClick(dialog.stepButton, Qt::LeftButton);
        QTRY_COMPARE(FrameLine(dialog), QString("Frame 2 of 3: 0002.jpg"));
        QTest::mouseClick(dialog.coarticulationCheck, Qt::LeftButton);
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));
        QTest::mouseClick(dialog.stepButton, Qt::LeftButton);
        QTRY_COMPARE(FrameLine(dialog), QString("Frame 3 of 3: 0003.jpg"));
        QVERIFY(dialog.OperationRunning());
        // The last line waits for a final Step.
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));
        QTest::mouseClick(dialog.stepButton, Qt::LeftButton);
        QTRY_VERIFY(!dialog.OperationRunning());

        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("hello\ncoar\ncoar\n"));
        const std::vector<CPromptRecord> questions = fixture.prompts->Of(CPromptRecord::kQuestion);
        QCOMPARE(questions.size(), std::size_t{1});
        QCOMPARE(questions[0].text,
                 "the sequence " + sequence +
                     " is done!\r\n Click Yes to Proceed to next sequence, No to relabel this one");
        QCOMPARE(dialog.resultEdit->text().toStdString(), "over " + sequence);
        QVERIFY(FrameLine(dialog).isEmpty());
        QVERIFY(EngineCommandsEnabled(dialog, true));
        // The buttons stay enabled for the rest of the run.
        QVERIFY(dialog.playButton->isEnabled());
        QVERIFY(dialog.stepButton->isEnabled());
        QVERIFY(dialog.stopButton->isEnabled());
        QCOMPARE(fixture.prompts->unexpected, 0);
    }

    void playLabelsTheWholeSequenceAndPassesTheFinalWait() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 4);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        dialog.labelEdit->setText("sign");
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers.push_back(true);
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        PRESS_WHEN_WALK_WAITS(dialog, playButton, sequence + "/label.txt");
        QTRY_VERIFY(!dialog.OperationRunning());
        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("sign\nsign\nsign\nsign\n"));
        QCOMPARE(dialog.resultEdit->text().toStdString(), "over " + sequence);
        QCOMPARE(dialog.engine.framesLoaded.load(), 4);
        // The left pane shows the last frame upright: its colour fills the pane.
        const QImage pane = dialog.frameView->grab().toImage();
        const cv::Mat last = cv::imread(sequence + "/0004.jpg");
        const cv::Vec3b bgr = last.at<cv::Vec3b>(last.rows / 2, last.cols / 2);
        const QColor shown = pane.pixelColor(pane.width() / 2, pane.height() / 2);
        QVERIFY(qAbs(shown.blue() - bgr[0]) <= 2);
        QVERIFY(qAbs(shown.green() - bgr[1]) <= 2);
        QVERIFY(qAbs(shown.red() - bgr[2]) <= 2);
    }

    void sequenceWithoutFramesKeepsTheResult() {
        CTempDir temp;
        const std::string empty = temp.MakeDir("empty");
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        fixture.prompts->folders.push_back(empty);
        CStdoutCapture output;
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        QTRY_VERIFY(!dialog.OperationRunning());
        QCOMPARE(output.Take(), std::string("No .TXT files found.No .TXT files found."));
        QCOMPARE(dialog.resultEdit->text(), QString("Result Here"));
        QVERIFY(!fs::exists(empty + "/label.txt"));
        QVERIFY(fixture.prompts->Of(CPromptRecord::kQuestion).empty());
    }

    void cancellingTheFolderPickerChangesNothing_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("recognize") << ID_RECOGNIZE_SENTENCE;
        QTest::newRow("database") << ID_LABEL_DATABASE;
        QTest::newRow("categories") << ID_CATEGORIZED_RECOGNIZE_ALL;
        QTest::newRow("train") << ID_TRAIN_MODEL;
    }

    void cancellingTheFolderPickerChangesNothing() {
        QFETCH(int, command);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        dialog.directory = "/before";
        fixture.prompts->folders.push_back(std::nullopt);
        dialog.CommandAction(command)->trigger();
        QCOMPARE(fixture.prompts->Of(CPromptRecord::kFolder).size(), std::size_t{1});
        QCOMPARE(dialog.directory, std::string("/before"));
        QVERIFY(!dialog.playButton->isEnabled());
        QVERIFY(!dialog.OperationRunning());
        QVERIFY(EngineCommandsEnabled(dialog, true));
        QVERIFY(dialog.engine.signSamples.empty());
        QVERIFY(fixture.prompts->Of(CPromptRecord::kMessage).empty());
    }

    void labelDatabaseWithARelabel() {
        CTempDir temp;
        const std::string database = temp.MakeDir("db");
        WriteFrames(temp.MakeDir("db/a"), 2);
        WriteFrames(temp.MakeDir("db/b"), 1);
        WriteFile(database + "/notes.txt", "not a sequence");
        // Frames beside the sequences and in the folder above them: a walk of
        // "." or ".." would label them.
        WriteFrames(database, 1);
        WriteFrames(temp.Str(), 1);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        CScriptedPrompts& prompts = *fixture.prompts;
        QVERIFY(fixture.Show());
        prompts.folders.push_back(database);
        prompts.answers = {false, true, true};
        struct CSeen {
            QString result;
            bool redo;
            bool coarticulation;
        };
        std::vector<CSeen> seen;
        prompts.onQuestion = [&] {
            seen.push_back({dialog.resultEdit->text(), dialog.redoCheck->isChecked(),
                            dialog.coarticulationCheck->isChecked()});
        };
        dialog.CommandAction(ID_LABEL_DATABASE)->trigger();

        // "a": both boxes ticked at its start; the operator clicks into the
        // edit (unticking both) and types the sign.
        QTRY_COMPARE(dialog.resultEdit->text().toStdString(), database + "/a");
        PRESS_WHEN_WALK_WAITS(dialog, stepButton, database + "/a/label.txt");
        QTRY_COMPARE(FrameLine(dialog), QString("Frame 1 of 2: 0001.jpg"));
        QVERIFY(dialog.redoCheck->isChecked());
        QVERIFY(dialog.coarticulationCheck->isChecked());
        QTest::mouseClick(dialog.labelEdit, Qt::LeftButton);
        QTest::keyClicks(dialog.labelEdit, "A");
        QTest::mouseClick(dialog.playButton, Qt::LeftButton);
        QTRY_COMPARE(prompts.Of(CPromptRecord::kQuestion).size(), std::size_t{1});
        // No: the same sequence again, the boxes left as the operator left them.
        PRESS_WHEN_WALK_WAITS(dialog, playButton, database + "/a/label.txt");
        QTRY_COMPARE(prompts.Of(CPromptRecord::kQuestion).size(), std::size_t{2});
        // Yes: on to "b", whose start ticks both boxes again.
        PRESS_WHEN_WALK_WAITS(dialog, playButton, database + "/b/label.txt");
        QTRY_VERIFY(!dialog.OperationRunning());

        QCOMPARE(prompts.Of(CPromptRecord::kQuestion).size(), std::size_t{3});
        QCOMPARE(seen.size(), std::size_t{3});
        QCOMPARE(seen[0].result.toStdString(), database + "/a");
        QCOMPARE(seen[1].result.toStdString(), database + "/a");
        QVERIFY(!seen[1].coarticulation && !seen[1].redo);
        QCOMPARE(seen[2].result.toStdString(), database + "/b");
        QVERIFY(seen[2].coarticulation && seen[2].redo);
        QCOMPARE(ReadFile(database + "/a/label.txt"), std::string("A\nA\n"));
        QCOMPARE(ReadFile(database + "/b/label.txt"), std::string("coar\n"));
        QVERIFY(!fs::exists(database + "/label.txt"));
        QVERIFY(!fs::exists(temp.Str() + "/label.txt"));
        // The plain file was tried last and shown; then the closing message.
        QCOMPARE(dialog.resultEdit->text().toStdString(), database + "/notes.txt");
        const std::vector<CPromptRecord> messages = prompts.Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(messages[0].text,
                 std::string(" All the seuqence is labelled, Please Save the txt file"));
        QCOMPARE(messages[0].icon, EMessageIcon::kNone);
        QCOMPARE(prompts.unexpected, 0);
    }

    void saveHandWritesTheRightPaneDuringAWalk() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 2, 66, 50);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers.push_back(true);
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        PRESS_WHEN_WALK_WAITS(dialog, stepButton, sequence + "/label.txt");
        QTRY_COMPARE(dialog.engine.framesLoaded.load(), 1);
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));
        {
            // The first rows in memory are the bottom of the pane's picture.
            std::lock_guard<std::mutex> lock(dialog.engine.DisplayMutex());
            dialog.engine.relationDisplay.rowRange(0, 10).setTo(cv::Scalar(255, 255, 255));
        }
        QTest::mouseClick(dialog.saveHandButton, Qt::LeftButton);
        const std::string first = sequence + "/hand0026.bmp";
        QVERIFY(fs::exists(first));
        const cv::Mat snapshot = cv::imread(first, cv::IMREAD_UNCHANGED);
        QCOMPARE(snapshot.type(), CV_8UC3);
        QCOMPARE(snapshot.cols, 66);
        QCOMPARE(snapshot.rows, 50);
        QCOMPARE(snapshot.at<cv::Vec3b>(49, 10), cv::Vec3b(255, 255, 255));
        QCOMPARE(snapshot.at<cv::Vec3b>(0, 10), cv::Vec3b(0, 0, 0));
        // Twice on the same frame: the same file again.
        QTest::mouseClick(dialog.saveHandButton, Qt::LeftButton);
        QCOMPARE(std::distance(fs::directory_iterator(sequence), fs::directory_iterator()), 4);

        QTest::mouseClick(dialog.playButton, Qt::LeftButton);
        QTRY_VERIFY(!dialog.OperationRunning());
        QTest::mouseClick(dialog.saveHandButton, Qt::LeftButton);
        QVERIFY(fs::exists(sequence + "/hand0027.bmp"));
        dialog.engine.framesLoaded = 9975;
        QTest::mouseClick(dialog.saveHandButton, Qt::LeftButton);
        QVERIFY(fs::exists(sequence + "/hand10000.bmp"));
    }

    void handListSelectionRefreshesOnlyWhenStopped() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 1);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers.push_back(true);
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        PRESS_WHEN_WALK_WAITS(dialog, playButton, sequence + "/label.txt");
        QTRY_VERIFY(!dialog.OperationRunning());
        dialog.handList->addItems({"one", "two", "three"});
        const struct {
            int state;
            int row;
            bool refreshed;
        } cases[] = {{kPlay, 0, false}, {kStep, 1, false}, {kStop, 2, true}};
        for (const auto& c : cases) {
            dialog.engine.loadedFrame.setTo(cv::Scalar(c.row, 7, 9));
            dialog.engine.playState = c.state;
            dialog.handList->setCurrentRow(c.row);
            const cv::Vec3b shown = dialog.engine.frameDisplay.at<cv::Vec3b>(0, 0);
            QCOMPARE(shown == cv::Vec3b(c.row, 7, 9), c.refreshed);
        }
    }

    void secondCommandIsRefusedWhileAWalkRuns() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 2);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers.push_back(true);
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        QVERIFY(dialog.OperationRunning());
        dialog.OnLabelDatabase();
        dialog.OnTrainModel();
        dialog.OnSaveModel();
        QCOMPARE(fixture.prompts->Of(CPromptRecord::kFolder).size(), std::size_t{1});
        QVERIFY(fixture.prompts->Of(CPromptRecord::kFile).empty());
        const std::vector<CPromptRecord> messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{3});
        for (const CPromptRecord& message : messages) {
            QCOMPARE(message.text, std::string(kEngineBusyMessage));
        }
        PRESS_WHEN_WALK_WAITS(dialog, playButton, sequence + "/label.txt");
        QTRY_VERIFY(!dialog.OperationRunning());
    }

    void closingDuringAWalkStopsItAndKeepsTheLines_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("one sequence") << ID_RECOGNIZE_SENTENCE;
        QTest::newRow("database") << ID_LABEL_DATABASE;
    }

    void closingDuringAWalkStopsItAndKeepsTheLines() {
        QFETCH(int, command);
        CTempDir temp;
        const std::string database = temp.MakeDir("db");
        const std::string sequence = temp.MakeDir("db/seq");
        WriteFrames(sequence, 4);
        WriteFrames(temp.MakeDir("db/zzz"), 2);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(command == ID_LABEL_DATABASE ? database : sequence);
        dialog.labelEdit->setText("x");
        dialog.coarticulationCheck->setChecked(false);
        dialog.CommandAction(command)->trigger();
        PRESS_WHEN_WALK_WAITS(dialog, stepButton, sequence + "/label.txt");
        QTRY_COMPARE(FrameLine(dialog), QString("Frame 1 of 4: 0001.jpg"));
        if (command == ID_LABEL_DATABASE) {
            QTest::mouseClick(dialog.labelEdit, Qt::LeftButton);
        }
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));
        QTest::mouseClick(dialog.stepButton, Qt::LeftButton);
        QTRY_COMPARE(FrameLine(dialog), QString("Frame 2 of 4: 0002.jpg"));
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));

        // Asked first; Yes stops the walk and closes.
        fixture.prompts->answers.push_back(true);
        dialog.close();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.OperationRunning());
        QVERIFY(!dialog.engine.OperationRunning());
        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("x\n"));
        // Only the close question, nothing else labelled, no closing message.
        const std::vector<CPromptRecord> questions = fixture.prompts->Of(CPromptRecord::kQuestion);
        QCOMPARE(questions.size(), std::size_t{1});
        QCOMPARE(questions[0].text, std::string(kStopLabelingQuestion));
        QVERIFY(fixture.prompts->Of(CPromptRecord::kMessage).empty());
        QVERIFY(!fs::exists(database + "/zzz/label.txt"));
    }

    void destroyingTheDialogDuringAWalkWaitsForTheWorker() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 3);
        auto fixture = std::make_unique<CDialogFixture>();
        fixture->prompts->folders.push_back(sequence);
        fixture->dialog->CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        QTRY_VERIFY(fs::exists(sequence + "/label.txt"));
        fixture.reset();
        QVERIFY(fs::exists(sequence + "/label.txt"));
    }

    void trainAModelCollectsTheDatabase() {
        CTempDir temp;
        const std::string database = temp.MakeDir("db");
        WriteFrames(temp.MakeDir("db/s1"), 3);
        WriteFrames(temp.MakeDir("db/s2"), 1);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(database);
        dialog.CommandAction(ID_TRAIN_MODEL)->trigger();
        QVERIFY(!dialog.OperationRunning());
        QVERIFY(fixture.prompts->Of(CPromptRecord::kMessage).empty());
        QCOMPARE(dialog.engine.signSamples.size(), std::size_t{2});
        QCOMPARE(dialog.engine.totalFrameCount, 4);
        QCOMPARE(fs::file_size("relationfile.tmp"), std::uintmax_t{4 * 4096});
        // The collection is over: the whole bar for a moment, then the window hides.
        auto* progress = dynamic_cast<CProgressWindow*>(dialog.engine.progressWindow.get());
        QVERIFY(progress != nullptr);
        QVERIFY(progress->HasWindow());
        QVERIFY(progress->Window()->isVisible());
        QCOMPARE(progress->Window()->windowTitle(), QString("Progress [100%]"));
        QCOMPARE(progress->progressBar->value(), progress->progressBar->maximum());
        QCOMPARE(progress->textLabel->text(),
                 QString("Now Training the ASL Database ...\n\nLoading Database ..."));
        QTRY_VERIFY(!progress->Window()->isVisible());
        // Play, Step and Stop are not touched by training.
        QVERIFY(!dialog.playButton->isEnabled());
        QVERIFY(EngineCommandsEnabled(dialog, true));
    }

    void closingDuringTrainingClosesOnceTheCollectionStopped() {
        CTempDir temp;
        const std::string database = temp.MakeDir("db");
        for (const char* sign : {"s1", "s2", "s3", "s4", "s5"}) {
            WriteFrames(temp.MakeDir(std::string("db/") + sign), 2);
        }
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(database);
        // Runs inside the collection, from the progress window's first pump.
        QTimer::singleShot(0, &dialog, [&] {
            QVERIFY(dialog.OperationRunning());
            dialog.close();
            QVERIFY(dialog.isVisible());
        });
        dialog.CommandAction(ID_TRAIN_MODEL)->trigger();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.OperationRunning());
        QVERIFY(dialog.engine.signSamples.size() < 5);
        QVERIFY(fixture.prompts->Of(CPromptRecord::kMessage).empty());
        // A collection closes without asking.
        QVERIFY(fixture.prompts->Of(CPromptRecord::kQuestion).empty());
    }

    void collectionWaitsKeepTheInterfaceThreadAnswering() {
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(dialog.engine.collectionWaitHook);
        bool ran = false;
        QTimer::singleShot(0, &dialog, [&] { ran = true; });
        // From a worker thread the hook leaves the interface thread's events alone.
        std::thread worker([&] { dialog.engine.collectionWaitHook(); });
        worker.join();
        QVERIFY(!ran);
        dialog.engine.collectionWaitHook();
        QVERIFY(ran);
    }

    void trainAModelShowsWhyItStopped() {
        CTempDir temp;
        const std::string database = temp.MakeDir("db");
        WriteFrames(temp.MakeDir("db/a"), 2);
        WriteFile(database + "/b.txt", "not a sign");
        CDialogFixture fixture;
        fixture.prompts->folders.push_back(database);
        fixture.dialog->CommandAction(ID_TRAIN_MODEL)->trigger();
        const std::vector<CPromptRecord> messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(messages[0].icon, EMessageIcon::kWarning);
        QVERIFY(messages[0].text.find("b.txt") != std::string::npos);
        QCOMPARE(fixture.dialog->engine.signSamples.size(), std::size_t{1});
    }

    void categoriesAreCollectedOneAfterAnother() {
        CTempDir temp;
        const std::string categories = temp.MakeDir("cats");
        WriteFrames(temp.MakeDir("cats/c1/s1"), 2);
        WriteFrames(temp.MakeDir("cats/c1/s2"), 2);
        WriteFrames(temp.MakeDir("cats/c2/s1"), 1);
        WriteFile(temp.MakeDir("cats/c3") + "/loose.txt", "not a sign");
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(categories);
        std::vector<std::string> shown;
        connect(dialog.resultEdit, &QLineEdit::textChanged,
                [&](const QString& text) { shown.push_back(text.toStdString()); });
        dialog.CommandAction(ID_CATEGORIZED_RECOGNIZE_ALL)->trigger();
        QVERIFY(dialog.playButton->isEnabled());
        QTRY_VERIFY(!dialog.OperationRunning());
        QCOMPARE(dialog.engine.signSamples.size(), std::size_t{3});
        QCOMPARE(dialog.directory, categories + "/c3");
        QVERIFY(shown.size() >= 4);
        QCOMPARE(shown[0], categories + "/c1");
        QCOMPARE(shown[1], categories + "/c2");
        QCOMPARE(shown[2], categories + "/c3");
        // The category that stopped early says why after its path.
        QVERIFY(shown.back().rfind(categories + "/c3: ", 0) == 0);
        QVERIFY(shown.back().find("loose.txt") != std::string::npos);
        QVERIFY(EngineCommandsEnabled(dialog, true));
    }

    void closingDuringACategoryCollectionStopsIt() {
        CTempDir temp;
        const std::string categories = temp.MakeDir("cats");
        constexpr int kCategories = 40;
        for (int c = 0; c < kCategories; ++c) {
            char name[32];
            std::snprintf(name, sizeof name, "c%02d/sign", c);
            WriteFrames(temp.MakeDir(std::string("cats/") + name), 6);
        }
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(categories);
        dialog.CommandAction(ID_CATEGORIZED_RECOGNIZE_ALL)->trigger();
        QTRY_VERIFY(dialog.resultEdit->text().startsWith(QString::fromStdString(categories)));

        dialog.close();
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.OperationRunning());
        QVERIFY(!dialog.engine.OperationRunning());
        QVERIFY(fixture.prompts->Of(CPromptRecord::kQuestion).empty());
        // Stopped part way: the later categories were never collected.
        QVERIFY(dialog.engine.signSamples.size() < std::size_t{kCategories});
        for (const auto& sample : dialog.engine.signSamples) {
            QCOMPARE(sample->frameCount, 6);
        }
    }
};

QTEST_MAIN(LabelingWorkersTest)
#include "LabelingWorkersTest.moc"
