// The label editor driven through its keys, strip and list, and its place
// beside the main dialog: opening, the run list of a walk, refusing a walk
// over unsaved labels.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QUndoStack>
#include <QtTest>
#include <filesystem>

#include "UiTestSupport.h"
#include "ui/LabelEditorWnd.h"
#include "ui/ResourceIds.h"

namespace fs = std::filesystem;

namespace {

// A sequence folder with frames, an optional label file and an editor working on it. The
// constructor only prepares the files, so a test can still change them before Open(). Questions
// and errors are recorded by callbacks, since a message box would wait for an answer that nobody
// gives.
struct CEditorFixture {
    explicit CEditorFixture(int frames, const std::optional<std::string>& labels) {
        sequence = temp.MakeDir("db/seq");
        WriteFrames(sequence, frames);
        // Without a value no label.txt is made at all, which is a different start from an empty
        // file.
        if (labels) {
            WriteFile(LabelPath(), *labels);
        }
    }
    bool Open() {
        editor = std::make_unique<CLabelEditorWnd>();
        // The choice is looked up at the moment of asking, so a test can change closeChoice
        // between two attempts to close.
        editor->askSaveOnClose = [this] {
            ++questions;
            return closeChoice;
        };
        editor->showError = [this](const QString& text) { errors.push_back(text); };
        QString error;
        // On failure the editor stays hidden and the reason is kept in openError.
        if (!editor->Open(QString::fromStdString(sequence), error)) {
            openError = error;
            return false;
        }
        editor->show();
        editor->activateWindow();
        // Focus and shortcuts need an active window, so keys sent earlier could be lost.
        if (!QTest::qWaitForWindowActive(editor.get())) {
            return false;
        }
        // With the focus on the strip, letters act as commands; in the label field they would be
        // typed as text.
        editor->strip->setFocus();
        return true;
    }
    std::string LabelPath() const { return sequence + "/label.txt"; }
    // Sends the keys to the strip one after the other, each with its own modifiers, as if the
    // operator had pressed them there.
    void Keys(std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys) {
        for (const auto& [key, modifiers] : keys) {
            QTest::keyClick(editor->strip, key, modifiers);
        }
    }
    // Labels the selected range, or the current frame if nothing is selected. Return on the strip
    // opens the label field, and Return in the field commits the text as one edit.
    void TypeLabel(const QString& text) {
        QTest::keyClick(editor->strip, Qt::Key_Return);
        QTest::keyClicks(editor->labelField, text);
        QTest::keyClick(editor->labelField, Qt::Key_Return);
    }
    // Returns a copy, so a result taken before an edit is not changed by it.
    std::vector<FrameLabel> Labels() const { return editor->Document().labels; }

    // Declared first and so destroyed last: the editor is gone before its folder is removed.
    CTempDir temp;
    std::string sequence;
    std::unique_ptr<CLabelEditorWnd> editor;
    // With Cancel as the default, a question that a test did not expect makes close() return
    // false, and the test fails.
    CLabelEditorWnd::ECloseChoice closeChoice = CLabelEditorWnd::ECloseChoice::kCancel;
    int questions = 0;
    QStringList errors;
    QString openError;
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

QStringList ListTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts.push_back(list->item(i)->text());
    }
    return texts;
}

}  // namespace

// The first tests work on the editor alone through CEditorFixture; those from
// folderWithoutFramesIsRefused() on use the main dialog, where an editor and a labeling walk may
// want the same label.txt. Frames, ranges and EditRange() count from 0, while the texts on screen
// count from 1. Edits stay in memory until Save(), which keeps the earlier file as label.txt.bak,
// so many tests compare both files byte for byte. Loading frames, playing and walking go on in the
// background and are awaited.
class LabelEditorTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void openAndCloseChangesNothing_data() {
        QTest::addColumn<QString>("file");
        // Saving would change or refuse some of these files, for instance by turning CRLF into LF
        // or dropping surplus lines, so comparing the bytes reveals a write that nobody asked for.
        QTest::newRow("lf") << "coar\nHI\nHI\n";
        QTest::newRow("crlf") << "coar\r\nHI\r\nHI\r\n";
        QTest::newRow("fewer lines") << "coar\n";
        QTest::newRow("more lines") << "coar\nHI\nHI\nX\nY\n";
    }

    void openAndCloseChangesNothing() {
        QFETCH(QString, file);
        CEditorFixture f(3, file.toStdString());
        QVERIFY(f.Open());
        // Moving about, playing and selecting are no edits.
        f.Keys({{Qt::Key_Right, kNone}, {Qt::Key_End, kShift}, {Qt::Key_Home, kNone}});
        // Also gives the background loading time to finish before the window is closed.
        QTRY_VERIFY(f.editor->FrameShown(0));
        QVERIFY(!f.editor->HasUnsavedChanges());
        QVERIFY(f.editor->close());
        QCOMPARE(f.questions, 0);
        QCOMPARE(ReadFile(f.LabelPath()), file.toStdString());
        // A save leaves a backup, so its absence confirms that nothing was saved.
        QVERIFY(!fs::exists(f.LabelPath() + ".bak"));
    }

    void showsPositionRunsAndTitle() {
        // Twelve lines in four runs: coar on frames 1-2, HELLO on 3-5, an empty label on 6 and
        // coar on 7-12. The second coar run stays apart from the first because only neighbouring
        // frames are joined.
        CEditorFixture f(12, std::string("coar\ncoar\nHELLO\nHELLO\nHELLO\n\n"
                                         "coar\ncoar\ncoar\ncoar\ncoar\ncoar\n"));
        QVERIFY(f.Open());
        // Qt shows the modified mark in place of [*], but windowTitle() returns the placeholder as
        // it was set.
        QCOMPARE(f.editor->windowTitle(),
                 QString("Review labels - %1[*]").arg(QString::fromStdString(f.sequence)));
        QVERIFY(!f.editor->isWindowModified());
        QCOMPARE(f.editor->PositionText(), QString("Frame 1 of 12: 0001.jpg - coar"));
        QTRY_VERIFY(f.editor->FrameShown(0));
        QVERIFY(!f.editor->canvas->ShowsPlaceholder());
        QVERIFY(f.editor->WarningText().isEmpty());

        const QTreeWidget* list = f.editor->segmentList;
        QCOMPARE(list->topLevelItemCount(), 4);
        // First frame, last frame, number of frames and label of the second run, as shown: 3 to 5
        // makes 3 frames.
        const QStringList second{"3", "5", "3", "HELLO"};
        for (int column = 0; column < 4; ++column) {
            QCOMPARE(list->topLevelItem(1)->text(column), second[column]);
        }
        QCOMPARE(list->topLevelItem(2)->text(3), QString("(empty)"));

        // A click selects the run; a double click jumps to it.
        const QRect rect = list->visualItemRect(list->topLevelItem(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        // The list's 3-5 is the range 2-4 when counted from 0.
        QCOMPARE(f.editor->EditRange(), std::make_pair(std::size_t{2}, std::size_t{4}));
        // Selecting a run does not move the current frame; only the double click below does.
        QCOMPARE(f.editor->CurrentFrame(), std::size_t{0});
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(f.editor->CurrentFrame(), std::size_t{2});
        QCOMPARE(f.editor->PositionText(), QString("Frame 3 of 12: 0003.jpg - HELLO"));

        // Page keys move ten, clamped at the ends.
        f.Keys({{Qt::Key_PageDown, kNone}});
        // From frame 2, ten further would be 12, which is held at the last index, 11.
        QCOMPARE(f.editor->CurrentFrame(), std::size_t{11});
        f.Keys({{Qt::Key_PageUp, kNone}});
        // 11 - 10 = 1 needs no clamping; the next Page Up would reach -9 and stops at 0, where
        // Left has no effect either.
        QCOMPARE(f.editor->CurrentFrame(), std::size_t{1});
        f.Keys({{Qt::Key_PageUp, kNone}, {Qt::Key_Left, kNone}});
        QCOMPARE(f.editor->CurrentFrame(), std::size_t{0});
        f.Keys({{Qt::Key_End, kNone}, {Qt::Key_Right, kNone}});
        QCOMPARE(f.editor->CurrentFrame(), std::size_t{11});
        QTRY_VERIFY(f.editor->FrameShown(11));
    }

    void stripClickAndDragSelect() {
        // Ten line feeds are ten empty labels, one for each frame, so no warning about the line
        // count is involved.
        CEditorFixture f(10, std::string(10, '\n'));
        QVERIFY(f.Open());
        CLabelStrip* strip = f.editor->strip;
        // Each frame takes an equal share of the strip's width; aiming at the middle of a cell
        // keeps rounding from hitting its neighbour.
        const int cell = strip->width() / 10;
        auto at = [&](int frame) { return QPoint(frame * cell + cell / 2, strip->height() / 2); };
        QTest::mouseClick(strip, Qt::LeftButton, {}, at(3));
        QCOMPARE(f.editor->CurrentFrame(), std::size_t{3});
        QVERIFY(!f.editor->HasSelection());
        // Shift extends the selection from the frame of the last plain click, 3, to the one
        // clicked now.
        QTest::mouseClick(strip, Qt::LeftButton, Qt::ShiftModifier, at(6));
        QCOMPARE(f.editor->EditRange(), std::make_pair(std::size_t{3}, std::size_t{6}));
        // A drag from 8 back to 1.
        QTest::mousePress(strip, Qt::LeftButton, {}, at(8));
        // Built by hand to state that the left button is held during the move, which is what makes
        // it a drag. The button argument is NoButton because a move is caused by no button.
        QMouseEvent move(QEvent::MouseMove, at(1), strip->mapToGlobal(at(1)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strip, &move);
        QTest::mouseRelease(strip, Qt::LeftButton, {}, at(1));
        // The current frame follows the pointer to 1, while the range is given in ascending order
        // although the drag went backwards.
        QCOMPARE(f.editor->CurrentFrame(), std::size_t{1});
        QCOMPARE(f.editor->EditRange(), std::make_pair(std::size_t{1}, std::size_t{8}));
    }

    void rangeSetUndoRedo() {
        CEditorFixture f(6, std::string("a\na\na\na\na\na\n"));
        QVERIFY(f.Open());
        // Right moves to frame 1, and each Shift+Right takes in one more, which selects 1 to 3.
        f.Keys({{Qt::Key_Right, kNone}, {Qt::Key_Right, kShift}, {Qt::Key_Right, kShift}});
        QCOMPARE(f.editor->EditRange(), std::make_pair(std::size_t{1}, std::size_t{3}));
        f.TypeLabel("HELLO");
        const std::vector<FrameLabel> edited{"a", "HELLO", "HELLO", "HELLO", "a", "a"};
        QCOMPARE(f.Labels(), edited);
        QVERIFY(f.editor->HasUnsavedChanges());
        QVERIFY(f.editor->isWindowModified());
        // One run before the edit, three after it: a, HELLO, a.
        QCOMPARE(f.editor->segmentList->topLevelItemCount(), 3);

        // Splitting the run: one frame in its middle.
        f.Keys({{Qt::Key_Escape, kNone}, {Qt::Key_Left, kNone}});
        // Escape drops the selection but leaves the current frame at 3, so Left arrives at 2, in
        // the middle of the HELLO run.
        QCOMPARE(f.editor->EditRange(), std::make_pair(std::size_t{2}, std::size_t{2}));
        f.TypeLabel("X");
        // The X cuts the run in two: a, HELLO, X, HELLO, a.
        QCOMPARE(f.editor->segmentList->topLevelItemCount(), 5);

        // One undo takes back a whole edit, whatever the number of frames it covered: first the X,
        // then the three HELLO labels.
        QTest::keyClick(f.editor->strip, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.Labels(), edited);
        QTest::keyClick(f.editor->strip, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.Labels(), std::vector<FrameLabel>(6, "a"));
        // Undoing everything leads back to the loaded state, which counts as unchanged, so no
        // question would come on closing.
        QVERIFY(!f.editor->HasUnsavedChanges());
        QVERIFY(!f.editor->isWindowModified());
        QTest::keyClick(f.editor->strip, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.Labels(), edited);
        QVERIFY(f.editor->isWindowModified());
        // Editing, undoing and redoing stay in memory; the file changes only with a save.
        QCOMPARE(ReadFile(f.LabelPath()), std::string("a\na\na\na\na\na\n"));
    }

    void coarAndDeleteKeys() {
        CEditorFixture f(4, std::string("a\nb\nc\nd\n"));
        QVERIFY(f.Open());
        // On the strip, C sets the label coar at once, without going through the label field.
        f.Keys({{Qt::Key_C, kNone}});
        QCOMPARE(f.Labels(), (std::vector<FrameLabel>{"coar", "b", "c", "d"}));
        // Right goes to frame 1, Shift+End selects 1 to 3 and Delete empties these three labels in
        // one edit.
        f.Keys({{Qt::Key_Right, kNone}, {Qt::Key_End, kShift}, {Qt::Key_Delete, kNone}});
        QCOMPARE(f.Labels(), (std::vector<FrameLabel>{"coar", "", "", ""}));
        QCOMPARE(f.editor->PositionText(), QString("Frame 4 of 4: 0004.jpg - (empty)"));
        // The same label again is no edit.
        const int steps = f.editor->undoStack->count();
        // The range is still selected and already empty. An entry on the undo stack for it would
        // make the next undo appear to do nothing.
        f.Keys({{Qt::Key_Delete, kNone}});
        QCOMPARE(f.editor->undoStack->count(), steps);
    }

    void saveKeepsBackup() {
        // CRLF line ends show two things at once: the saved file uses LF, and the backup keeps the
        // old bytes as they were.
        const std::string old = "a\r\nb\r\nc\r\n";
        CEditorFixture f(3, old);
        QVERIFY(f.Open());
        f.Keys({{Qt::Key_End, kNone}, {Qt::Key_C, kNone}});
        QTest::keyClick(f.editor->strip, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(f.errors.isEmpty());
        QCOMPARE(ReadFile(f.LabelPath()), std::string("a\nb\ncoar\n"));
        QCOMPARE(ReadFile(f.LabelPath() + ".bak"), old);
        QVERIFY(!f.editor->isWindowModified());
        QVERIFY(f.editor->close());
        // After a save nothing is pending, so closing must not ask.
        QCOMPARE(f.questions, 0);
    }

    void failedSaveLeavesBothFiles() {
        CEditorFixture f(2, std::string("a\nb\n"));
        // A backup from an earlier save, to show that a failing one does not replace it.
        WriteFile(f.LabelPath() + ".bak", "older\n");
        QVERIFY(f.Open());
        f.Keys({{Qt::Key_C, kNone}});
        // The folder is now a regular file; the sequence lives elsewhere.
        const std::string moved = f.sequence + ".moved";
        // With a regular file where the folder was, nothing can be created below that path. Unlike
        // removed write permission, this also fails for a privileged user.
        fs::rename(f.sequence, moved);
        WriteFile(f.sequence, "not a folder");
        QTest::keyClick(f.editor->strip, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(f.errors.size(), 1);
        // The system's reason follows the colon and differs between platforms, so only the part
        // before it is compared.
        QVERIFY2(
            f.errors[0].startsWith(
                QString("Cannot write %1/label.txt: ").arg(QString::fromStdString(f.sequence))),
            qPrintable(f.errors[0]));
        QCOMPARE(ReadFile(f.sequence), std::string("not a folder"));
        QCOMPARE(ReadFile(moved + "/label.txt"), std::string("a\nb\n"));
        QCOMPARE(ReadFile(moved + "/label.txt.bak"), std::string("older\n"));
        // A failed save must not count as saved, or the edit would be lost on closing without a
        // question.
        QVERIFY(f.editor->isWindowModified());

        // Closing asks; Cancel keeps the window and the edit.
        f.closeChoice = CLabelEditorWnd::ECloseChoice::kCancel;
        QVERIFY(!f.editor->close());
        QCOMPARE(f.questions, 1);
        // Save fails again: the window stays.
        f.closeChoice = CLabelEditorWnd::ECloseChoice::kSave;
        QVERIFY(!f.editor->close());
        // The close tried to save and reported the failure once more; giving up the window here
        // would have lost the edit.
        QCOMPARE(f.errors.size(), 2);
        // Puts the real folder back. The choice is still Save, so the next close can write the
        // edit and succeed.
        fs::remove(f.sequence);
        fs::rename(moved, f.sequence);
        QVERIFY(f.editor->close());
        QCOMPARE(ReadFile(f.LabelPath()), std::string("coar\nb\n"));
    }

    void discardOnClose() {
        CEditorFixture f(2, std::string("a\nb\n"));
        QVERIFY(f.Open());
        f.Keys({{Qt::Key_Delete, kNone}});
        f.closeChoice = CLabelEditorWnd::ECloseChoice::kDiscard;
        // Discard lets the window close and leaves the file as it was.
        QVERIFY(f.editor->close());
        QCOMPARE(f.questions, 1);
        QCOMPARE(ReadFile(f.LabelPath()), std::string("a\nb\n"));
    }

    void fewerLinesMustBeLabelledBeforeSaving() {
        // Two lines for five frames: frames 3 to 5 have no line, which the editor keeps apart from
        // having an empty label.
        CEditorFixture f(5, std::string("a\r\nb\r\n"));
        QVERIFY(f.Open());
        QCOMPARE(f.editor->WarningText(),
                 QString("label.txt has 2 lines for 5 frames: frames 3-5 have no line"));
        // The third run covers the frames without a line; an empty label would read "(empty)"
        // instead.
        QCOMPARE(f.editor->segmentList->topLevelItem(2)->text(3), QString("(no line)"));
        f.Keys({{Qt::Key_End, kNone}});
        QCOMPARE(f.editor->PositionText(), QString("Frame 5 of 5: 0005.jpg - (no line)"));
        // Saving would have to invent lines for the three frames, so it is refused and the file
        // stays untouched, CRLF included.
        QVERIFY(!f.editor->Save());
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(f.errors[0].contains("3 frames have no label"), qPrintable(f.errors[0]));
        QCOMPARE(ReadFile(f.LabelPath()), std::string("a\r\nb\r\n"));
        // Emptying them explicitly makes the file whole.
        f.Keys({{Qt::Key_Left, kShift}, {Qt::Key_Left, kShift}, {Qt::Key_Delete, kNone}});
        // Delete gave frames 2 to 4, counted from 0, an explicit empty label, so each frame now
        // has a line to write.
        QVERIFY(f.editor->Save());
        // Two labels followed by three empty lines, five line ends for five frames.
        QCOMPARE(ReadFile(f.LabelPath()), std::string("a\nb\n\n\n\n"));
        QVERIFY(f.editor->WarningText().isEmpty());
    }

    void extraLinesAreDroppedOnlyBySaving() {
        const std::string old = "a\nb\nx\ny\n";
        CEditorFixture f(2, old);
        QVERIFY(f.Open());
        QCOMPARE(f.editor->WarningText(),
                 QString("label.txt has 4 lines for 2 frames: lines 3-4 belong to no frame"));
        // The surplus lines are left out of the document on loading; the file still has them.
        QCOMPARE(f.Labels(), (std::vector<FrameLabel>{"a", "b"}));
        QCOMPARE(ReadFile(f.LabelPath()), old);
        // Nothing was edited, yet an explicit save writes the file anew, one line for each frame.
        // The dropped lines survive only in the backup.
        QVERIFY(f.editor->Save());
        QCOMPARE(ReadFile(f.LabelPath()), std::string("a\nb\n"));
        QCOMPARE(ReadFile(f.LabelPath() + ".bak"), old);
        QVERIFY(f.editor->WarningText().isEmpty());
    }

    void completerOffersOwnAndSiblingGlosses() {
        CEditorFixture f(3, std::string("HELLO\ncoar\n\n"));
        // A sibling is a folder beside the sequence, under the same parent. The label file written
        // below "elsewhere" must therefore add nothing.
        WriteFile(f.temp.MakeDir("db/other") + "/label.txt", "coar\nBOOK\nBOOK\nthanks\n");
        WriteFile(f.temp.MakeDir("elsewhere") + "/label.txt", "FAR\n");
        QVERIFY(f.Open());
        // The glosses may come in after Open() has returned, so they are awaited. They are sorted
        // and listed once each, without coar and without empty labels.
        QTRY_COMPARE(f.editor->CompletionGlosses(), (QStringList{"BOOK", "HELLO", "thanks"}));
        // A new gloss joins them; one no frame has any more leaves.
        f.Keys({{Qt::Key_End, kNone}});
        // The last frame had an empty label, so this adds a gloss and removes none.
        f.TypeLabel("APPLE");
        QCOMPARE(f.editor->CompletionGlosses(), (QStringList{"APPLE", "BOOK", "HELLO", "thanks"}));
        f.Keys({{Qt::Key_Home, kNone}});
        f.TypeLabel("BOOK");
        // HELLO was on the first frame only, so replacing it there takes it off the list. BOOK was
        // already offered by the sibling and is not doubled.
        QCOMPARE(f.editor->CompletionGlosses(), (QStringList{"APPLE", "BOOK", "thanks"}));
    }

    void undecodableFrameShowsPlaceholder() {
        CEditorFixture f(3, std::string("a\nb\nc\n"));
        WriteBrokenFrame(f.sequence + "/0002.JPG");
        fs::remove(f.sequence + "/0002.jpg");
        QVERIFY(f.Open());
        // The broken frame still counts, also with its extension in capitals. Leaving it out would
        // move the later labels to the wrong frames.
        QCOMPARE(f.editor->Document().FrameCount(), std::size_t{3});
        f.Keys({{Qt::Key_Right, kNone}});
        QCOMPARE(f.editor->PositionText(), QString("Frame 2 of 3: 0002.JPG - b"));
        // A frame counts as shown when loading it has ended, even if only the placeholder could be
        // drawn.
        QTRY_VERIFY(f.editor->FrameShown(1));
        QVERIFY(f.editor->canvas->ShowsPlaceholder());
        f.Keys({{Qt::Key_Right, kNone}});
        QTRY_VERIFY(f.editor->FrameShown(2));
        QVERIFY(!f.editor->canvas->ShowsPlaceholder());
    }

    void spacePlaysToTheEnd() {
        CEditorFixture f(8, std::string(8, '\n'));
        QVERIFY(f.Open());
        f.editor->SetPlayRate(0);
        f.Keys({{Qt::Key_Space, kNone}});
        QVERIFY(f.editor->Playing());
        // Playing stops by itself at the last of the eight frames, index 7.
        QTRY_COMPARE(f.editor->CurrentFrame(), std::size_t{7});
        QTRY_VERIFY(!f.editor->Playing());
        // Home leaves the last frame, the first Space starts playing and the second stops it
        // before the end is reached.
        f.Keys({{Qt::Key_Home, kNone}, {Qt::Key_Space, kNone}, {Qt::Key_Space, kNone}});
        QVERIFY(!f.editor->Playing());
        QVERIFY(f.editor->CurrentFrame() < 7);
    }

    void folderWithoutFramesIsRefused() {
        CTempDir temp;
        CDialogFixture fixture;
        QVERIFY(fixture.Show());
        const std::string empty = temp.MakeDir("empty");
        fixture.prompts->folders.push_back(empty);
        fixture.dialog->CommandAction(ID_REVIEW_LABELS)->trigger();
        QCOMPARE(fixture.prompts->Of(CPromptRecord::kFolder).at(0).title,
                 std::string("Pick a Directory"));
        const std::vector<CPromptRecord> messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(messages[0].text, "No frames (*.jpg) in " + empty);
        // The refusal must not leave an editor for this folder behind.
        QVERIFY(fixture.dialog->LabelEditorFor(QString::fromStdString(empty)) == nullptr);
    }

    void dialogOpensOneEditorPerFolder() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 2);
        CDialogFixture fixture;
        QVERIFY(fixture.Show());
        QCOMPARE(fixture.dialog->CommandAction(ID_REVIEW_LABELS)->text(),
                 QString("Review &labels..."));
        // Opens the review for a given folder directly, so no folder prompt has to be scripted.
        fixture.dialog->OpenLabelReview(QString::fromStdString(sequence));
        CLabelEditorWnd* editor = fixture.dialog->LabelEditorFor(QString::fromStdString(sequence));
        QVERIFY(editor != nullptr);
        QVERIFY(editor->isVisible());
        // The trailing slash names the same folder. Paths must be matched regardless of it, or two
        // editors could hold different edits of one file.
        fixture.dialog->OpenLabelReview(QString::fromStdString(sequence + "/"));
        QCOMPARE(fixture.dialog->findChildren<CLabelEditorWnd*>().size(), 1);
        QVERIFY(fixture.prompts->Of(CPromptRecord::kMessage).empty());
    }

    void walkRunsInTheListAndRefusalOverUnsavedLabels() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 3);
        WriteFile(sequence + "/label.txt", "x\nx\nx\n");
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        // An old entry, to show that a new walk begins with an empty list.
        dialog.handList->addItem("left over");

        // Unsaved labels of the folder: the walk is refused and nothing changes.
        dialog.OpenLabelReview(QString::fromStdString(sequence));
        CLabelEditorWnd* editor = dialog.LabelEditorFor(QString::fromStdString(sequence));
        QVERIFY(editor != nullptr);
        // Labels the current frame without saving, which is what makes the editor object to the
        // walk.
        editor->SetLabel(std::string("EDITED"));
        fixture.prompts->folders.push_back(sequence);
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        QVERIFY(!dialog.OperationRunning());
        const std::vector<CPromptRecord> messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QVERIFY2(messages[0].text.find("unsaved labels of " + sequence) != std::string::npos,
                 messages[0].text.c_str());
        // The refusal has to come before the walk empties the file for its own lines.
        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("x\nx\nx\n"));
        // Saved, the walk may go.
        QVERIFY(editor->Save());

        fixture.prompts->folders.push_back(sequence);
        // Agrees to the question that comes before the walk begins.
        fixture.prompts->answers.push_back(true);
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        QVERIFY(dialog.OperationRunning());
        QCOMPARE(dialog.handList->count(), 0);
        // The file exists from before, so only its size tells that the walk has emptied it and
        // begun.
        QTRY_VERIFY(fs::exists(sequence + "/label.txt") &&
                    fs::file_size(sequence + "/label.txt") == 0);
        dialog.coarticulationCheck->setChecked(true);
        // The first step only brings up frame 1. The label of a frame is taken with the step that
        // leaves it, so three frames need four steps.
        QTest::mouseClick(dialog.stepButton, Qt::LeftButton);
        QTRY_COMPARE(dialog.framePosition->text(), QString("Frame 1 of 3: 0001.jpg"));
        // The walk returns to kStop when it waits for the operator. The next click is sent only
        // then, so that each click makes one step.
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));
        QTest::mouseClick(dialog.stepButton, Qt::LeftButton);
        QTRY_COMPARE(ListTexts(dialog.handList), QStringList{"1-1  coar"});
        dialog.coarticulationCheck->setChecked(false);
        // Frame 1 is already written, so this label applies from frame 2 on.
        dialog.labelEdit->setText("HELLO");
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));
        QTest::mouseClick(dialog.stepButton, Qt::LeftButton);
        QTRY_COMPARE(ListTexts(dialog.handList), (QStringList{"1-1  coar", "2-2  HELLO"}));
        QTRY_COMPARE(dialog.engine.playState.load(), static_cast<int>(kStop));
        QTest::mouseClick(dialog.stepButton, Qt::LeftButton);
        QTRY_VERIFY(!dialog.OperationRunning());
        // The third frame has the same label as the second, so the last run grows from 2-2 to 2-3
        // and no entry is added.
        QCOMPARE(ListTexts(dialog.handList), (QStringList{"1-1  coar", "2-3  HELLO"}));
        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("coar\nHELLO\nHELLO\n"));
        // The editor, with nothing unsaved, shows what the walk wrote.
        QCOMPARE(editor->Document().labels, (std::vector<FrameLabel>{"coar", "HELLO", "HELLO"}));
        QCOMPARE(fixture.prompts->unexpected, 0);
    }

    void saveWaitsWhileAWalkWritesTheFolder() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 2);
        WriteFile(sequence + "/label.txt", "a\nb\n");
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        fixture.prompts->folders.push_back(sequence);
        fixture.prompts->answers.push_back(true);
        dialog.CommandAction(ID_RECOGNIZE_SENTENCE)->trigger();
        // Waits until the walk has taken over the file; a save before that would not meet the
        // conflict this test is about.
        QTRY_VERIFY(fs::exists(sequence + "/label.txt") &&
                    fs::file_size(sequence + "/label.txt") == 0);

        // Opened during the walk, the editor may edit but not save.
        dialog.OpenLabelReview(QString::fromStdString(sequence));
        CLabelEditorWnd* editor = dialog.LabelEditorFor(QString::fromStdString(sequence));
        QVERIFY(editor != nullptr);
        QStringList errors;
        // Collects the message instead of showing it, so that it can be compared and no box waits
        // for an answer.
        editor->showError = [&errors](const QString& text) { errors.push_back(text); };
        // Both frames are selected, so the one edit below labels them together.
        editor->SelectRange(0, 1);
        editor->SetLabel(std::string("MINE"));
        // Two writers on one file would overwrite each other, so the save is refused while the
        // walk lasts. The edit itself stays in the editor.
        QVERIFY(!editor->Save());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith("A labeling walk is writing"), qPrintable(errors[0]));
        // The walk kept the old labels as the backup; the refused save left it.
        QCOMPARE(ReadFile(sequence + "/label.txt.bak"), std::string("a\nb\n"));

        dialog.labelEdit->setText("WALK");
        // Play runs through both frames with the label just set and ends the walk.
        QTest::mouseClick(dialog.playButton, Qt::LeftButton);
        QTRY_VERIFY(!dialog.OperationRunning());
        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("WALK\nWALK\n"));
        // The unsaved edit is kept, and may be saved now.
        QCOMPARE(editor->Document().labels, (std::vector<FrameLabel>{"MINE", "MINE"}));
        // With the walk over, the save goes ahead, and its backup now holds the labels of the walk
        // instead of the original ones.
        QVERIFY(editor->Save());
        QCOMPARE(ReadFile(sequence + "/label.txt"), std::string("MINE\nMINE\n"));
        QCOMPARE(ReadFile(sequence + "/label.txt.bak"), std::string("WALK\nWALK\n"));
    }

    void databaseWalkAsksAboutASequenceWithUnsavedLabels() {
        CTempDir temp;
        const std::string database = temp.MakeDir("db");
        const std::string first = temp.MakeDir("db/a");
        const std::string second = temp.MakeDir("db/b");
        WriteFrames(first, 1);
        WriteFrames(second, 1);
        WriteFile(first + "/label.txt", "old\n");
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        dialog.OpenLabelReview(QString::fromStdString(first));
        CLabelEditorWnd* editor = dialog.LabelEditorFor(QString::fromStdString(first));
        QVERIFY(editor != nullptr);
        editor->SetLabel(std::string("EDITED"));

        // No passes the edited sequence over; the next one is labelled.
        fixture.prompts->folders.push_back(database);
        // The answers are used in order: no to the question about the unsaved labels of db/a, yes
        // to the one for db/b.
        fixture.prompts->answers = {false, true};
        dialog.CommandAction(ID_LABEL_DATABASE)->trigger();
        QVERIFY(dialog.OperationRunning());
        // The label file of the second sequence shows that the walk has passed over the first one
        // and moved on.
        QTRY_VERIFY(fs::exists(second + "/label.txt"));
        // No label was entered, so the walk writes coar for the single frame.
        QTest::mouseClick(dialog.playButton, Qt::LeftButton);
        QTRY_VERIFY(!dialog.OperationRunning());
        const std::vector<CPromptRecord> questions = fixture.prompts->Of(CPromptRecord::kQuestion);
        QCOMPARE(questions.size(), std::size_t{2});
        QVERIFY2(questions[0].text.find("unsaved labels of " + first) != std::string::npos,
                 questions[0].text.c_str());
        QCOMPARE(ReadFile(first + "/label.txt"), std::string("old\n"));
        QCOMPARE(ReadFile(second + "/label.txt"), std::string("coar\n"));
        // Passing the sequence over leaves both sides alone: the file keeps its old label and the
        // editor its unsaved edit.
        QVERIFY(editor->HasUnsavedChanges());
    }
};

QTEST_MAIN(LabelEditorTest)
#include "LabelEditorTest.moc"
