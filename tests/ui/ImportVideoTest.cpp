// "&Import a video..." driven as an operator would: the recording, the folder,
// the settings with their preview, the import, and labeling what it wrote.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "UiTestSupport.h"
#include "media/SampleVideo.h"
#include "media/VideoImport.h"
#include "ui/ImportVideoDlg.h"
#include "ui/ProgressWindow.h"
#include "ui/ResourceIds.h"

namespace fs = std::filesystem;

namespace {

// Runs `act` on the settings dialog as soon as it is shown modally.
void WhenSettingsShown(std::function<void(CImportVideoDlg&)> act) {
    // Has to be called before the command is triggered: the modal dialog holds the caller up, and
    // only a timer that fires in the dialog's own event loop can reach it.
    QTimer::singleShot(20, [act] {
        auto* settings = qobject_cast<CImportVideoDlg*>(QApplication::activeModalWidget());
        // No modal widget, or one of another class, gives null; the attempt is then repeated every
        // 20 ms until the settings are up.
        if (settings == nullptr) {
            WhenSettingsShown(act);
            return;
        }
        act(*settings);
    });
}

std::string WriteVideo(const CTempDir& temp, const std::string& name, int frames, int width = 160,
                       int height = 120) {
    CSampleVideoOptions options;
    options.frames = frames;
    options.width = width;
    options.height = height;
    const std::string path = (temp.Path() / name).string();
    std::string error;
    // An empty path reports the failure, which a caller can check before it goes on.
    if (!WriteSampleVideo(path, options, "", error)) {
        return {};
    }
    return path;
}

// Counts the direct entries of a folder, sub-folders included. A path that is not a folder counts
// as 0, so a missing folder does not throw.
int FileCount(const fs::path& dir) {
    int count = 0;
    if (fs::is_directory(dir)) {
        for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) {
            ++count;
        }
    }
    return count;
}

}  // namespace

// Walks through the import command with the file and folder prompts scripted, but with the real
// settings dialog and progress window. The settings are modal and are worked from a timer set by
// WhenSettingsShown() before trigger(). The import itself goes on after trigger() has returned, so
// its results are awaited with the QTRY macros, which keep the event loop running. What was
// written is then judged from the files on disk.
class ImportVideoTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void importThenLabelTheNewSequence() {
        CTempDir temp;
        const std::string video = WriteVideo(temp, "hello.mp4", 6);
        QVERIFY(!video.empty());
        const std::string database = temp.MakeDir("db");
        // With a file already in it, the chosen folder is taken as a database, and the frames go
        // to a sub-folder named after the video: hello.mp4 gives db/hello. An empty folder
        // receives the frames itself, as the cancelled import below shows.
        WriteFile((fs::path(database) / "notes.txt").string(), "an earlier file");
        const fs::path sequence = fs::path(database) / "hello";

        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        QAction* command = dialog.CommandAction(ID_IMPORT_VIDEO);
        QVERIFY(command != nullptr);
        QCOMPARE(command->text(), QString("&Import a video..."));
        // All answers are queued up front because the prompts appear while the command and the
        // import run. Choice 0 takes the offer to label the new sequence.
        fixture.prompts->files.push_back(video);
        fixture.prompts->folders.push_back(database);
        fixture.prompts->choices.push_back(0);
        fixture.prompts->answers.push_back(true);

        // A QVERIFY that fails inside the lambda returns from the lambda only, so this flag shows
        // that its checks were passed to the end.
        bool previewChecked = false;
        WhenSettingsShown([&](CImportVideoDlg& settings) {
            // The preview shows the chosen frame before and after.
            QVERIFY(!settings.beforeView->pixmap().isNull());
            QVERIFY(!settings.afterView->pixmap().isNull());
            // The slider counts from 0 and the label from 1, so value 4 reads as frame 5.
            settings.frameSlider->setValue(4);
            QCOMPARE(settings.frameLabel->text(), QString("Frame 5 of 6"));
            const QImage after = settings.afterView->pixmap().toImage();
            // The backdrop's corner turns white, the signer stays.
            QCOMPARE(after.pixelColor(2, 2), QColor(255, 255, 255));
            QVERIFY(settings.coverageLabel->text().startsWith("Signer: "));
            // Plate and skin-only choices follow the method.
            QVERIFY(!settings.plateFramesSpin->isEnabled());
            // The third method has no use for the skin choice, so the box must be disabled while
            // it is selected.
            settings.methodCombo->setCurrentIndex(2);
            QVERIFY(!settings.keepSkinCheck->isEnabled());
            // Going back also decides the import: the first method is the one that the import file
            // must record as "blue".
            settings.methodCombo->setCurrentIndex(0);
            QVERIFY(settings.keepSkinCheck->isEnabled());
            previewChecked = true;
            // Comes last, since accepting closes the dialog and lets the import begin.
            QTest::mouseClick(settings.buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        command->trigger();
        QVERIFY(previewChecked);

        // The import ends with the offer; Label starts the walk on the sequence.
        QTRY_COMPARE(fixture.prompts->Of(CPromptRecord::kChoice).size(), std::size_t{1});
        const std::string offer = fixture.prompts->Of(CPromptRecord::kChoice)[0].text;
        QVERIFY2(offer.find("Imported 6 frames") != std::string::npos, offer.c_str());
        // Files are numbered from 0001 with four digits, so six frames end at 0006 and a seventh
        // file would be one too many.
        QVERIFY(fs::exists(sequence / "0006.jpg"));
        QVERIFY(!fs::exists(sequence / "0007.jpg"));
        // The import file tells a finished import from one that was broken off, and records the
        // settings used.
        const auto json = nlohmann::json::parse(ReadFile((sequence / kImportFileName).string()));
        QCOMPARE(json["complete"].get<bool>(), true);
        QCOMPARE(json["segmentation"]["method"].get<std::string>(), std::string("blue"));

        // An empty label.txt is the sign that the walk has begun; it receives its lines later.
        QTRY_VERIFY(fs::exists(sequence / "label.txt") &&
                    fs::file_size(sequence / "label.txt") == 0);
        QCOMPARE(dialog.directory, sequence.string());
        QVERIFY(dialog.OperationRunning());
        QTest::mouseClick(dialog.labelEdit, Qt::LeftButton);
        QTest::keyClicks(dialog.labelEdit, "hello");
        // Play carries the typed label through the remaining frames, which gives six equal lines
        // without further input.
        QTest::mouseClick(dialog.playButton, Qt::LeftButton);
        QTRY_VERIFY(!dialog.OperationRunning());
        QCOMPARE(ReadFile((sequence / "label.txt").string()),
                 std::string("hello\nhello\nhello\nhello\nhello\nhello\n"));
        QCOMPARE(fixture.prompts->unexpected, 0);
    }

    void cancelledSettingsWriteNothing() {
        CTempDir temp;
        const std::string video = WriteVideo(temp, "take.avi", 3);
        const std::string out = temp.MakeDir("out");
        CDialogFixture fixture;
        QVERIFY(fixture.Show());
        fixture.prompts->files.push_back(video);
        fixture.prompts->folders.push_back(out);
        WhenSettingsShown([](CImportVideoDlg& settings) {
            QTest::mouseClick(settings.buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        fixture.dialog->CommandAction(ID_IMPORT_VIDEO)->trigger();
        // The folder is still empty after Cancel, so neither frames nor an import file may be
        // written before the settings are accepted.
        QCOMPARE(FileCount(out), 0);
        QVERIFY(!fixture.dialog->OperationRunning());
        QVERIFY(fixture.prompts->Of(CPromptRecord::kChoice).empty());
        QCOMPARE(fixture.prompts->unexpected, 0);
    }

    void refusalsComeBeforeTheSettings_data() {
        QTest::addColumn<bool>("sequenceExists");
        QTest::newRow("not a video") << false;
        QTest::newRow("sequence folder not empty") << true;
    }

    void refusalsComeBeforeTheSettings() {
        QFETCH(bool, sequenceExists);
        CTempDir temp;
        // Each row prepares one reason to refuse: a sequence folder db/take that already holds a
        // frame, or a text file that is only named like a video.
        std::string video;
        if (sequenceExists) {
            video = WriteVideo(temp, "take.avi", 3);
            temp.MakeDir("db/take");
            WriteFile((temp.Path() / "db" / "take" / "0001.jpg").string(), "mine");
        } else {
            video = (temp.Path() / "take.avi").string();
            WriteFile(video, "no recording here");
            // Makes the database exist and not be empty, so that only the unreadable video can be
            // the reason for refusing.
            temp.MakeDir("db/other");
        }
        CDialogFixture fixture;
        QVERIFY(fixture.Show());
        fixture.prompts->files.push_back(video);
        fixture.prompts->folders.push_back((temp.Path() / "db").string());
        // No WhenSettingsShown() is set on purpose. If the settings did open, nothing would close
        // them and trigger() would not return.
        fixture.dialog->CommandAction(ID_IMPORT_VIDEO)->trigger();
        const auto messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(messages[0].icon, EMessageIcon::kWarning);
        const std::string expected = sequenceExists ? "is not empty" : "Cannot read video ";
        QVERIFY2(messages[0].text.find(expected) != std::string::npos, messages[0].text.c_str());
        QVERIFY(!fixture.dialog->OperationRunning());
        // The operator's own frame keeps its content; in the other row no frame may have appeared
        // in its place.
        QCOMPARE(ReadFile((temp.Path() / "db" / "take" / "0001.jpg").string()),
                 std::string(sequenceExists ? "mine" : ""));
    }

    void cancelInTheProgressWindowLeavesAnIncompleteImport() {
        CTempDir temp;
        // Long enough that the import is still running when Cancel comes.
        const std::string video = WriteVideo(temp, "long.avi", 1500, 96, 64);
        // The folder is empty, so the frames are written directly into it and not into a
        // sub-folder.
        const std::string out = temp.MakeDir("out");
        CDialogFixture fixture;
        QVERIFY(fixture.Show());
        fixture.prompts->files.push_back(video);
        fixture.prompts->folders.push_back(out);
        WhenSettingsShown([](CImportVideoDlg& settings) {
            QTest::mouseClick(settings.buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        fixture.dialog->CommandAction(ID_IMPORT_VIDEO)->trigger();
        // Cancel once a frame has been written.
        QTRY_VERIFY(fs::exists(fs::path(out) / "0002.jpg"));
        QWidget* progress = nullptr;
        // The progress window is found by the object name of its Cancel button among the visible
        // top-level windows; a hidden one must not be clicked.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() &&
                top->findChild<QPushButton*>("IDC_PROGRESS_CANCEL") != nullptr) {
                progress = top;
            }
        }
        QVERIFY(progress != nullptr);
        QTest::mouseClick(progress->findChild<QPushButton*>("IDC_PROGRESS_CANCEL"), Qt::LeftButton);
        // Cancelling is a request: the import stops some time after the click, so its end has to
        // be awaited before the files are read.
        QTRY_VERIFY(!fixture.dialog->OperationRunning());
        const auto messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QVERIFY2(messages[0].text.find("cancelled") != std::string::npos, messages[0].text.c_str());
        const auto json =
            nlohmann::json::parse(ReadFile((fs::path(out) / kImportFileName).string()));
        QCOMPARE(json["complete"].get<bool>(), false);
        // Fewer than all the frames proves that Cancel took effect before the import was through.
        QVERIFY(json["frameFiles"].size() < 1500u);
        // The list must match the disk even after a cancel. The extra one is the import file
        // itself: 40 listed frames mean 41 files.
        QCOMPARE(static_cast<int>(json["frameFiles"].size()) + 1, FileCount(out));
    }
};

QTEST_MAIN(ImportVideoTest)
#include "ImportVideoTest.moc"
