// "Train the eigen model..." and "Recognize a sign..." driven through their
// menu items with scripted answers.
#include <QAction>
#include <QLineEdit>
#include <QtTest>
#include <filesystem>

#include "UiTestSupport.h"
#include "features/SampleDatabase.h"
#include "model/Recognition.h"
#include "ui/ResourceIds.h"

namespace fs = std::filesystem;

namespace {

// Three signs recorded twice, small enough to train in a moment.
std::string WriteSigns(const CTempDir& temp) {
    // Three classes times two repeats give six samples. The tests count on this: 6 after one pass
    // over the database, 12 after two.
    CSampleDatabaseOptions options;
    options.classes = 3;
    options.repeats = 2;
    options.framesPerSign = 6;
    options.width = 160;
    options.height = 120;
    const std::string database = (temp.Path() / "signs").string();
    std::string error;
    if (!WriteSampleDatabase(database, options, &error)) {
        // The path is returned even after a failure, so the reason appears in the log and the
        // calling test then fails at its own checks.
        qWarning("%s", error.c_str());
    }
    return database;
}

}  // namespace

// Triggers the menu actions of a real dialog and checks the engine behind it. Answers are queued
// in the fixture's prompts before trigger(), because the command asks for them while trigger() is
// still running. Training has ended when trigger() returns, so its results are compared at once;
// recognition goes on afterwards and has to be awaited.
class EigenCommandsTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void recognizingWithoutAModelSaysWhatToDoFirst() {
        CDialogFixture fixture;
        fixture.dialog->CommandAction(ID_RECOGNIZE_SIGN)->trigger();
        // The missing model is reported before a folder is asked for, so the operator does not
        // pick one in vain.
        QVERIFY(fixture.prompts->Of(CPromptRecord::kFolder).empty());
        const auto messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        // The message has to name the menu item that helps, not just refuse.
        QVERIFY(messages[0].text.find("Train the eigen model...") != std::string::npos);
        QVERIFY(!fixture.dialog->OperationRunning());
    }

    void trainedModelRecognisesASignAndIsSaved() {
        // Declared before the fixture and so destroyed after it: the dialog is gone before its
        // files are removed.
        CTempDir temp;
        const std::string database = WriteSigns(temp);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(database);
        dialog.CommandAction(ID_TRAIN_EIGEN_MODEL)->trigger();
        QCOMPARE(fixture.prompts->unexpected, 0);
        QVERIFY(fixture.prompts->Of(CPromptRecord::kMessage).empty());
        QCOMPARE(dialog.engine.signSamples.size(), std::size_t{6});
        // Training leaves one projection for each frame of a sample.
        for (const auto& sample : dialog.engine.signSamples) {
            QCOMPARE(sample->projections.size(), static_cast<std::size_t>(sample->frameCount));
        }
        QVERIFY(dialog.engine.eigenValues.at<float>(0) > 0);
        QVERIFY(dialog.resultEdit->text().startsWith("Eigen model of 6 samples"));

        // This sequence was part of the training, so the result can be predicted exactly: its own
        // sign comes first, with 0.
        const std::string sequence = (fs::path(database) / "SIGN2_1").string();
        fixture.prompts->folders.push_back(sequence);
        dialog.CommandAction(ID_RECOGNIZE_SIGN)->trigger();
        // The macro runs the event loop while it waits, which the dialog needs to take in the end
        // of the operation.
        QTRY_VERIFY(!dialog.OperationRunning());
        QVERIFY2(dialog.resultEdit->text().startsWith("Best: SIGN2 (0), then "),
                 qPrintable(dialog.resultEdit->text()));
        QVERIFY(!dialog.engine.loadedFrame.empty());
        // Recognition only reads the sequence; a label file would mean that it had acted like a
        // labeling walk.
        QVERIFY(!fs::exists(fs::path(sequence) / "label.txt"));

        // "Save a model" now writes the trained model.
        const std::string saved = (temp.Path() / "trained.asl").string();
        std::string error;
        QVERIFY(dialog.engine.SaveModel(saved, &error));
        CEigenModel model;
        std::vector<std::unique_ptr<CSignSample>> samples;
        // Reads into fresh objects, so the checks below see what is in the file and not what the
        // engine still holds.
        QVERIFY(ReadEigenModelFile(saved, model, samples, error));
        QVERIFY(model.HasBasis());
        QCOMPARE(samples.size(), std::size_t{6});
        // The projections must compare equal after the round trip, so the file may not shorten
        // their values.
        QCOMPARE(samples[0]->projections, dialog.engine.signSamples[0]->projections);
    }

    void trainingAsksBeforeReplacingSamples_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void trainingAsksBeforeReplacingSamples() {
        QFETCH(bool, replace);
        CTempDir temp;
        const std::string database = WriteSigns(temp);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        std::string reason;
        // Collecting twice fills the engine without training it, and makes the outcomes distinct:
        // 6 samples when replaced, 12 when kept, and 18 if training were to add to them.
        QVERIFY(dialog.engine.CollectDatabase(database, &reason));
        QVERIFY(dialog.engine.CollectDatabase(database, &reason));
        QCOMPARE(dialog.engine.signSamples.size(), std::size_t{12});
        fixture.prompts->folders.push_back(database);
        fixture.prompts->answers.push_back(replace);
        dialog.CommandAction(ID_TRAIN_EIGEN_MODEL)->trigger();
        QCOMPARE(fixture.prompts->Of(CPromptRecord::kQuestion).size(), std::size_t{1});
        QCOMPARE(dialog.engine.signSamples.size(), replace ? std::size_t{6} : std::size_t{12});
        // Collecting computes no eigenvalues, so they are present only if the training really ran.
        QCOMPARE(dialog.engine.eigenValues.empty(), !replace);
    }

    void failedTrainingKeepsWhatTheEngineHeld() {
        CTempDir temp;
        const std::string database = WriteSigns(temp);
        const std::string blank = temp.MakeDir("blank/white");
        // The frame decodes but is white all over, which leaves the training nothing to build a
        // model from.
        WriteJpeg(blank + "/0001.jpg", SolidFrame(64, 48, {255, 255, 255}));
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        std::string reason;
        QVERIFY(dialog.engine.CollectDatabase(database, &reason));
        fixture.prompts->folders.push_back((temp.Path() / "blank").string());
        // The engine already holds samples, so the question comes first; yes makes sure that the
        // failure happens after consent to replace them.
        fixture.prompts->answers.push_back(true);
        dialog.CommandAction(ID_TRAIN_EIGEN_MODEL)->trigger();
        const auto messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(messages[0].text, std::string(kNoFrameForModel));
        // These are the six samples collected before: the old set may be given up only once the
        // new training has succeeded.
        QCOMPARE(dialog.engine.signSamples.size(), std::size_t{6});
        QVERIFY(dialog.engine.eigenValues.empty());
        // A failure must leave the command usable for another try.
        QVERIFY(dialog.CommandAction(ID_TRAIN_EIGEN_MODEL)->isEnabled());
    }
};

QTEST_MAIN(EigenCommandsTest)
#include "EigenCommandsTest.moc"
