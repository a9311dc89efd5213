// The main dialog without worker threads: start-up state, layout, menu, the
// file commands, the label controls, the keys, About and the window menu.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "UiTestSupport.h"
#include "ui/AboutDlg.h"
#include "ui/MyView.h"
#include "ui/ResourceIds.h"

namespace fs = std::filesystem;

namespace {

// Runs `action` while closing every About box that opens; returns how many did
// and records the caption of the last one.
int CountAboutBoxes(const std::function<void()>& action, QString* caption = nullptr) {
    // The timer can fire only while an event loop runs, so a box is seen when `action` opens it
    // modally and waits in the box's own loop. An action that returns without running a loop gives
    // 0.
    int opened = 0;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The cast leaves any other modal window alone, so only boxes of this class are counted.
        if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            ++opened;
            // The caption is read before the box is accepted. With several boxes, each one
            // overwrites the last.
            if (caption != nullptr) {
                *caption = about->windowTitle();
            }
            // Accepting hides the box, which ends its modal loop and lets `action` go on. It is
            // then no longer the active modal widget, so the next tick does not count it again.
            about->accept();
        }
    });
    closer.start();
    action();
    closer.stop();
    return opened;
}

// Runs `open` while closing the first popup menu that opens; returns the texts
// of its items.
QStringList CaptureWindowMenu(const std::function<void()>& open) {
    // Works like CountAboutBoxes: the timer fires inside the popup's own event loop while `open`
    // is still waiting for the menu to go away.
    QStringList texts;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                // A separator has an empty text, so it shows up in the result as "" and keeps its
                // place in the order.
                texts << action->text();
            }
            // Closing the menu without choosing an item lets `open` return and triggers no
            // command.
            menu->close();
        }
    });
    closer.start();
    open();
    closer.stop();
    return texts;
}

// A two-view input of `blocks` blocks of 112 candidates.
std::string TwoViewInput(int blocks, float offset) {
    // The numbers rise by one from `offset`. With offset 5 a block starts "sign0 5.000000 0 0",
    // "sign1 6.000000 0 0" and ends with sign111 at 116, so sign0 holds the smallest number of its
    // block.
    std::string text;
    for (int block = 0; block < blocks; ++block) {
        text += "block" + std::to_string(block) + "\n";
        for (int i = 0; i < 112; ++i) {
            text += "sign" + std::to_string(i) + " " + std::to_string(offset + i) + " 0 0\n";
        }
    }
    return text;
}

}  // namespace

// QTest runs the private slots in the order they are declared. A slot ending in `_data` fills the
// table for the slot of the same name, which then runs once per row and reads its row with QFETCH.
// Tests that need the dialog build their own CDialogFixture, so dialog and engine state does not
// carry over between rows. The two-view files in the current directory are shared by name, so the
// combine tests remove them themselves.
class LabelerDialogTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // QTest calls this once before the first test, so the environment is ready before any dialog
    // is built.
    void initTestCase() { PrepareUiTestEnvironment(); }

    void startUpState() {
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        // The window has to be shown first, because isVisible() on a pane further down is true
        // only when its parents are visible too.
        QVERIFY(fixture.Show());
        QCOMPARE(dialog.windowTitle(), QString("Frame Labeler of ASL"));
        QCOMPARE(dialog.resultEdit->text(), QString("Result Here"));
        QCOMPARE(dialog.resultText, std::string("Result Here"));
        QVERIFY(dialog.resultEdit->isReadOnly());
        // The three playback buttons start disabled; the tests that click them call
        // EnablePlaybackButtons(true) first. Save Hand does not depend on that and can be used at
        // once.
        QVERIFY(!dialog.playButton->isEnabled());
        QVERIFY(!dialog.stepButton->isEnabled());
        QVERIFY(!dialog.stopButton->isEnabled());
        QVERIFY(dialog.saveHandButton->isEnabled());
        QVERIFY(dialog.framePosition->text().isEmpty());
        QCOMPARE(dialog.playSpeed->currentText(), QString("Full"));
        // Rate 0 is the engine's side of "Full"; the other choices store their frames per second.
        QCOMPARE(dialog.engine.playRate.load(), 0);
        // The cast gives QCOMPARE two operands of the same type, since it compares the stored
        // number with an enumerator.
        QCOMPARE(dialog.engine.playState.load(), static_cast<int>(kStep));
        QVERIFY(!dialog.windowIcon().isNull());
        // The engine gets the panes left, middle, right; each lies on its placeholder.
        QCOMPARE(dialog.engine.frameView, static_cast<IPaneView*>(dialog.frameView));
        QCOMPARE(dialog.engine.processedView, static_cast<IPaneView*>(dialog.processedView));
        QCOMPARE(dialog.engine.relationView, static_cast<IPaneView*>(dialog.relationView));
        // geometry() is relative to the parent, so a pane covers its placeholder only while both
        // rectangles are equal under the same parent.
        QCOMPARE(dialog.frameView->geometry(), dialog.Control(IDC_PANE_FRAME)->geometry());
        QCOMPARE(dialog.processedView->geometry(), dialog.Control(IDC_PANE_PROCESSED)->geometry());
        QCOMPARE(dialog.relationView->geometry(), dialog.Control(IDC_PANE_RELATION)->geometry());
        QVERIFY(dialog.frameView->isVisible());
        QCOMPARE(dialog.engine.ownerDialog, static_cast<IOwnerWindow*>(&dialog));
        QVERIFY(dialog.engine.coarticulationCheck != nullptr);
        QVERIFY(dialog.engine.labelEdit != nullptr);
        // Starting up must not ask or report anything; a record here would mean a prompt opened
        // before the user did something.
        QCOMPARE(fixture.prompts->records.size(), std::size_t{0});
    }

    void menuItemsCarryTheirTextsAndIds_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("menu");
        // The position has a column of its own because the ids do not follow the menu order: 32778
        // is second and 32777 third.
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        // Ids written as numbers pin the value itself, so renumbering the constant makes the row
        // fail. The rows that use a constant check only that the item and the constant agree.
        QTest::newRow("train") << 32775 << "&Command" << 0 << "&Train a model"
                               << "ID_TRAIN_MODEL";
        QTest::newRow("save") << 32778 << "&Command" << 1 << "&Save a model"
                              << "ID_SAVE_MODEL";
        QTest::newRow("load") << 32777 << "&Command" << 2 << "&Load a model"
                              << "ID_LOAD_MODEL";
        QTest::newRow("recognize") << 32776 << "&Command" << 3 << "&Recognize a sentence"
                                   << "ID_RECOGNIZE_SENTENCE";
        QTest::newRow("language") << 32779 << "&Command" << 4 << "&Read Language Model"
                                  << "ID_READ_LANGUAGE_MODEL";
        QTest::newRow("database") << 32781 << "&Command" << 5 << "Label a database"
                                  << "ID_LABEL_DATABASE";
        QTest::newRow("combine") << 32782 << "&Command" << 6 << "Combine &Twoviews"
                                 << "ID_COMBINE_TWOVIEWS";
        QTest::newRow("categories") << 32783 << "&Command" << 7 << "&Categoried Recognize ALL"
                                    << "ID_CATEGORIZED_RECOGNIZE_ALL";
        QTest::newRow("import video") << ID_IMPORT_VIDEO << "&Command" << 8 << "&Import a video..."
                                      << "ID_IMPORT_VIDEO";
        QTest::newRow("eigen") << ID_TRAIN_EIGEN_MODEL << "&Command" << 9
                               << "Train the &eigen model..."
                               << "ID_TRAIN_EIGEN_MODEL";
        QTest::newRow("sign") << ID_RECOGNIZE_SIGN << "&Command" << 10 << "Recognize a &sign..."
                              << "ID_RECOGNIZE_SIGN";
        QTest::newRow("review") << ID_REVIEW_LABELS << "&Command" << 11 << "Review &labels..."
                                << "ID_REVIEW_LABELS";
        QTest::newRow("about") << 32780 << "&About" << 0 << "About &Vantrel"
                               << "ID_ABOUT";
    }

    void menuItemsCarryTheirTextsAndIds() {
        QFETCH(int, id);
        QFETCH(QString, menu);
        QFETCH(int, position);
        QFETCH(QString, text);
        QFETCH(QString, name);
        CDialogFixture fixture;
        QAction* action = fixture.dialog->CommandAction(id);
        QVERIFY(action != nullptr);
        QCOMPARE(action->text(), text);
        QCOMPARE(action->objectName(), name);
        // The action carries its own id as data, which ties the lookup by id to the item that was
        // found.
        QCOMPARE(action->data().toInt(), id);
        QVERIFY(action->isEnabled());
        // The menu is reached through the action's parent, so an action owned by something other
        // than its QMenu fails here.
        auto* owner = qobject_cast<QMenu*>(action->parent());
        QVERIFY(owner != nullptr);
        QCOMPARE(owner->title(), menu);
        QCOMPARE(owner->actions().indexOf(action), position);
        // actions() counts separators as well, so 12 matches positions 0 to 11 exactly and leaves
        // no room for a separator in the Command menu.
        QCOMPARE(owner->actions().size(), menu == "&Command" ? 12 : 1);
    }

    void controlsSitAtTheirTemplatePositions_data() {
        QTest::addColumn<int>("id");
        // Left, top, width and height in dialog units, not pixels; the test scales them with the
        // dialog's font.
        QTest::addColumn<QRect>("units");
        QTest::addColumn<QString>("text");
        QTest::newRow("play") << IDC_PLAY << QRect(2, 144, 55, 14) << "&Play";
        QTest::newRow("stop") << IDC_STOP << QRect(62, 144, 42, 14) << "&Stop";
        QTest::newRow("step") << IDC_STEP << QRect(108, 144, 55, 14) << "&Step";
        QTest::newRow("middle pane") << IDC_PANE_PROCESSED << QRect(172, 2, 160, 120) << "";
        QTest::newRow("right pane") << IDC_PANE_RELATION << QRect(342, 2, 160, 120) << "";
        QTest::newRow("left pane") << IDC_PANE_FRAME << QRect(2, 2, 160, 120) << "";
        QTest::newRow("result") << IDC_RESULT << QRect(26, 177, 282, 14) << "Result Here";
        QTest::newRow("hand list") << IDC_HAND_LIST << QRect(18, 215, 469, 40) << "";
        QTest::newRow("save hand") << IDC_SAVE_HAND << QRect(288, 148, 50, 14) << "&Save Hand";
        QTest::newRow("coarticulation")
            << IDC_COARTICULATION << QRect(193, 144, 58, 10) << "&Coarticulation";
        QTest::newRow("label edit") << IDC_LABEL_EDIT << QRect(193, 157, 40, 14) << "";
        QTest::newRow("redo") << IDC_REDO << QRect(9, 162, 30, 10) << "&Redo";
    }

    void controlsSitAtTheirTemplatePositions() {
        QFETCH(int, id);
        QFETCH(QRect, units);
        QFETCH(QString, text);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        // Dialog units of the dialog's font: a quarter of the average letter
        // width (a whole number of pixels) across, an eighth of the line height down.
        const QFontMetrics metrics(dialog.font());
        // The width of all 52 letters is averaged and rounded before it is used. A total of 330
        // pixels gives 6.35 and so 6; skipping this rounding would shift wide controls by several
        // pixels.
        const int average = qRound(
            metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
            52.0);
        // With an average of 6, a width of 55 units is 55 * 6 / 4 = 82.5, rounded to 83 pixels.
        // With a line height of 15, a height of 14 units is 14 * 15 / 8 = 26.25, rounded to 26.
        auto across = [&](int value) { return qRound(value * average / 4.0); };
        auto down = [&](int value) { return qRound(value * metrics.height() / 8.0); };
        QWidget* control = dialog.Control(id);
        QVERIFY(control != nullptr);
        // Position and size are rounded separately. Taking the width as the difference of two
        // rounded edges could come out one pixel off.
        QCOMPARE(control->geometry(), QRect(across(units.x()), down(units.y()),
                                            across(units.width()), down(units.height())));
        // Check boxes count as buttons here. For a control that is neither a button nor a line
        // edit, only the geometry is checked and the text column is not used.
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            QCOMPARE(button->text(), text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->text(), text);
        }
    }

    void dialogHasFixedSizeInItsFont() {
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        // font() reports the family that was asked for, so this holds even where the system draws
        // with a substitute.
        QCOMPARE(dialog.font().family(), QString("Comic Sans MS"));
        QCOMPARE(dialog.font().pointSize(), 8);
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        const CDialogUnits& units = dialog.DialogUnits();
        QVERIFY(units.averageCharWidth > 0 && units.charHeight > 0);
        // The size is measured on the widget that holds the controls, not on the dialog itself,
        // which is a different widget.
        QCOMPARE(dialog.Control(IDC_PLAY)->parentWidget()->size(),
                 QSize(units.X(503), units.Y(286)));
        // The pane captions sit under their panes.
        QStringList captions;
        // findChildren searches all levels, so the captions are found although they may not be
        // direct children of the dialog.
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            captions << label->text();
        }
        QVERIFY(captions.contains("Original Frame"));
        QVERIFY(captions.contains("Processed Frame"));
        QVERIFY(captions.contains("Relation Features"));
    }

    void labelControlsClearEachOther() {
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        // Both boxes are ticked before the edit gets the focus, so that the unticking can be seen.
        dialog.coarticulationCheck->setChecked(true);
        dialog.redoCheck->setChecked(true);
        // Giving the edit the focus unticks both boxes.
        QTest::mouseClick(dialog.labelEdit, Qt::LeftButton);
        // Focus depends on the window being active, which can take a few turns of the event loop,
        // so the check retries instead of looking once.
        QTRY_VERIFY(dialog.labelEdit->hasFocus());
        QVERIFY(!dialog.coarticulationCheck->isChecked());
        QVERIFY(!dialog.redoCheck->isChecked());
        QTest::keyClicks(dialog.labelEdit, "hello");
        QCOMPARE(dialog.labelEdit->text(), QString("hello"));
        // A click on Coarticulation empties the edit, whether it ticks or unticks.
        QTest::mouseClick(dialog.coarticulationCheck, Qt::LeftButton);
        QVERIFY(dialog.coarticulationCheck->isChecked());
        QVERIFY(dialog.labelEdit->text().isEmpty());
        // The edit was emptied by the first click, so it is filled again to give the unticking
        // click something to clear.
        dialog.labelEdit->setText("again");
        QTest::mouseClick(dialog.coarticulationCheck, Qt::LeftButton);
        QVERIFY(!dialog.coarticulationCheck->isChecked());
        QVERIFY(dialog.labelEdit->text().isEmpty());
        // Redo does nothing to the other two.
        dialog.labelEdit->setText("kept");
        QTest::mouseClick(dialog.redoCheck, Qt::LeftButton);
        QCOMPARE(dialog.labelEdit->text(), QString("kept"));
    }

    void playStopStepButtonsSetThePlayState() {
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        // Disabled buttons ignore clicks, and the playback buttons start that way.
        dialog.EnablePlaybackButtons(true);
        // The dialog starts in kStep, so the states run step, play, stop, step, stop. Each click
        // has to change the state, and a button without effect cannot pass on a value left from
        // before.
        const struct {
            QPushButton* button;
            int state;
        } clicks[] = {{dialog.playButton, kPlay},
                      {dialog.stopButton, kStop},
                      {dialog.stepButton, kStep},
                      {dialog.stopButton, kStop}};
        for (const auto& click : clicks) {
            QTest::mouseClick(click.button, Qt::LeftButton);
            QCOMPARE(dialog.engine.playState.load(), click.state);
        }
    }

    void enterInLabelEditKeepsTheDialogOpen() {
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        dialog.labelEdit->setFocus();
        QTest::keyClicks(dialog.labelEdit, "sign");
        // Return and the keypad's Enter are different key codes, and a QDialog by default treats
        // both as a press of its default button. Both therefore have to be tried.
        QTest::keyClick(dialog.labelEdit, Qt::Key_Return);
        QTest::keyClick(dialog.labelEdit, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.labelEdit->text(), QString("sign"));
        // Escape still closes.
        QTest::keyClick(dialog.labelEdit, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

    void playbackKeysWorkWhereverTheFocusIs_data() {
        // The id of the control that gets the focus. These widgets have uses of their own for
        // Space or the arrow keys: a check box toggles on Space, and a line edit moves its cursor
        // on Ctrl+Right.
        QTest::addColumn<int>("focus");
        QTest::newRow("label edit") << IDC_LABEL_EDIT;
        QTest::newRow("result") << IDC_RESULT;
        QTest::newRow("hand list") << IDC_HAND_LIST;
        QTest::newRow("coarticulation") << IDC_COARTICULATION;
        QTest::newRow("speed") << IDC_PLAY_SPEED;
    }

    void playbackKeysWorkWhereverTheFocusIs() {
        QFETCH(int, focus);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        QWidget* target = dialog.Control(focus);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        // Text and cursor serve as markers: a typed space would change "name", and a word jump
        // would move the cursor away from 0.
        dialog.labelEdit->setText("name");
        dialog.labelEdit->setCursorPosition(0);
        // Read after the focus has settled, because giving the label edit the focus unticks this
        // box.
        const bool coarticulation = dialog.coarticulationCheck->isChecked();
        // Disabled buttons: the keys do nothing.
        QTest::keyClick(target, Qt::Key_Space, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(dialog.engine.playState.load(), static_cast<int>(kStep));

        // From here on the same keys have to act, so the earlier lack of effect came from the
        // disabled buttons and not from lost key events.
        dialog.EnablePlaybackButtons(true);
        // Ctrl+Space depends on the current state: it plays from kStep and stops from kPlay.
        // Ctrl+Right gives kStep from both kStop and kPlay. The list walks through these changes,
        // starting from the kStep of start-up.
        const struct {
            Qt::Key key;
            int state;
        } presses[] = {{Qt::Key_Space, kPlay}, {Qt::Key_Space, kStop}, {Qt::Key_Right, kStep},
                       {Qt::Key_Space, kPlay}, {Qt::Key_Right, kStep}, {Qt::Key_Space, kPlay}};
        for (const auto& press : presses) {
            QTest::keyClick(target, press.key, Qt::ControlModifier);
            QCOMPARE(dialog.engine.playState.load(), press.state);
        }
        // The widget with the focus saw nothing of the keys.
        QCOMPARE(dialog.labelEdit->text(), QString("name"));
        QCOMPARE(dialog.labelEdit->cursorPosition(), 0);
        QCOMPARE(dialog.coarticulationCheck->isChecked(), coarticulation);
        // Index 0 is the start-up choice "Full", so the keys must not have moved the selection of
        // the speed box either.
        QCOMPARE(dialog.playSpeed->currentIndex(), 0);
    }

    void speedControlSetsThePlayRate_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        // Frames per second as the engine stores them, with 0 for "Full".
        QTest::addColumn<int>("rate");
        QTest::newRow("30") << 1 << "30 fps" << 30;
        QTest::newRow("15") << 2 << "15 fps" << 15;
        QTest::newRow("5") << 3 << "5 fps" << 5;
        QTest::newRow("full") << 0 << "Full" << 0;
    }

    void speedControlSetsThePlayRate() {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(int, rate);
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        // Away from the default first, so that "Full" is a real change too.
        dialog.playSpeed->setCurrentIndex(index == 0 ? 3 : 0);
        // A combo box reports a change only when the index differs. For "Full" the index goes 0,
        // 3, 0 and the rate ends at 0 after having been 5. For the other rows the line above
        // changes nothing, and this is the one real change.
        dialog.playSpeed->setCurrentIndex(index);
        QCOMPARE(dialog.playSpeed->currentText(), text);
        QCOMPARE(dialog.engine.playRate.load(), rate);
    }

    void fileCommandsAskAndCheckTheName_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("mustExist");
        QTest::addColumn<QString>("answer");
        // The last two columns choose the expected outcome: cancelled gives no message, too short
        // gives the length message, and neither of them gives a warning from the engine.
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("tooShort");
        // Three commands with three answers each make nine rows. Only loading a model asks for an
        // existing file; a missing language model can get past the prompt.
        const struct {
            const char* name;
            int id;
            const char* filter;
            bool mustExist;
        } commands[] = {
            {"load", ID_LOAD_MODEL, "ASL Data Files(*.asl)", true},
            {"save", ID_SAVE_MODEL, "ASL Data Files(*.asl)", false},
            {"language model", ID_READ_LANGUAGE_MODEL, "ASL Lan Model Files(*.lm)", false},
        };
        for (const auto& c : commands) {
            const QString name(c.name);
            // qPrintable points into a temporary that lives until the end of the statement. That
            // is long enough, because newRow copies the name.
            QTest::newRow(qPrintable(name + ", cancel"))
                << c.id << c.filter << c.mustExist << "" << true << false;
            // Four characters are the longest name that is still rejected and five the shortest
            // that passes, so these two rows stand on either side of the limit.
            QTest::newRow(qPrintable(name + ", four characters"))
                << c.id << c.filter << c.mustExist << "a.as" << false << true;
            QTest::newRow(qPrintable(name + ", five characters"))
                << c.id << c.filter << c.mustExist << "nx/ab" << false << false;
        }
    }

    void fileCommandsAskAndCheckTheName() {
        QFETCH(int, command);
        QFETCH(QString, filter);
        QFETCH(bool, mustExist);
        QFETCH(QString, answer);
        QFETCH(bool, cancelled);
        QFETCH(bool, tooShort);
        CDialogFixture fixture;
        CScriptedPrompts& prompts = *fixture.prompts;
        // The scripted answer has to be queued before the command is triggered. An empty optional
        // stands for Cancel, which differs from answering with an empty name.
        prompts.files.push_back(cancelled ? std::nullopt
                                          : std::optional<std::string>(answer.toStdString()));
        fixture.dialog->CommandAction(command)->trigger();

        const std::vector<CPromptRecord> asked = prompts.Of(CPromptRecord::kFile);
        // The prompt appears exactly once in all three outcomes, so a rejected name does not lead
        // to a second question.
        QCOMPARE(asked.size(), std::size_t{1});
        QCOMPARE(asked[0].request.title, std::string("Select an input file..."));
        QCOMPARE(QString::fromStdString(asked[0].request.filter), filter);
        QCOMPARE(asked[0].request.fileMustExist, mustExist);
        const std::vector<CPromptRecord> messages = prompts.Of(CPromptRecord::kMessage);
        if (cancelled) {
            QVERIFY(messages.empty());
        } else if (tooShort) {
            QCOMPARE(messages.size(), std::size_t{1});
            QCOMPARE(messages[0].text, std::string("The filename is too short"));
            // The length message comes without an icon, while failures reported by the engine
            // carry a warning icon. This tells the two apart apart from their text.
            QCOMPARE(messages[0].icon, EMessageIcon::kNone);
            QCOMPARE(QString::fromStdString(messages[0].title),
                     QCoreApplication::applicationName());
        } else {
            // Five characters pass the rule and reach the engine, which cannot
            // use a path under a missing folder and says so.
            QCOMPARE(messages.size(), std::size_t{1});
            QVERIFY(messages[0].text != "The filename is too short");
            QVERIFY(messages[0].text.find("nx/ab") != std::string::npos);
            QCOMPARE(messages[0].icon, EMessageIcon::kWarning);
        }
        QCOMPARE(prompts.unexpected, 0);
    }

    void modelSavedAndLoadedBack() {
        CTempDir temp;
        const std::string path = temp.Str() + "/model";  // used as typed, no extension added
        CDialogFixture fixture;
        CScriptedPrompts& prompts = *fixture.prompts;
        // One answer for each command, used in order: the first for saving, the second for
        // loading.
        prompts.files = {path, path};
        fixture.dialog->CommandAction(ID_SAVE_MODEL)->trigger();
        QVERIFY(fs::is_regular_file(path));
        QVERIFY(fs::file_size(path) > 0);
        fixture.dialog->CommandAction(ID_LOAD_MODEL)->trigger();
        // Looked at after both commands, so a warning from either of them fails the test.
        QVERIFY(prompts.Of(CPromptRecord::kMessage).empty());
        QCOMPARE(prompts.unexpected, 0);
    }

    void failedSaveAndRejectedFilesShowTheReason_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("content");
        // The content is not used for this row. The file only has to exist as a regular file, so
        // that it cannot serve as a folder.
        QTest::newRow("save under a regular file") << ID_SAVE_MODEL << "";
        QTest::newRow("model file of garbage") << ID_LOAD_MODEL << "garbage";
        // The `+` binds tighter than `<<`, so the word of 300 letters and its line end go into the
        // table as one string.
        QTest::newRow("language model with a long word")
            << ID_READ_LANGUAGE_MODEL << QString(300, 'w') + "\n";
    }

    void failedSaveAndRejectedFilesShowTheReason() {
        QFETCH(int, command);
        QFETCH(QString, content);
        CTempDir temp;
        const std::string file = temp.Str() + "/input";
        WriteFile(file, content.toStdString());
        // For saving, the path lies below the regular file, as in "<temp>/input/model.asl", and
        // cannot be created. The reading commands get the file itself.
        const std::string path = command == ID_SAVE_MODEL ? file + "/model.asl" : file;
        CDialogFixture fixture;
        fixture.prompts->files.push_back(path);
        fixture.dialog->CommandAction(command)->trigger();
        const std::vector<CPromptRecord> messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(messages[0].icon, EMessageIcon::kWarning);
        // The message has to name the file the user chose; the wording around it is left open.
        QVERIFY(messages[0].text.find(path) != std::string::npos);
    }

    void languageModelIsRead() {
        CTempDir temp;
        const std::string path = temp.Str() + "/sentences.lm";
        WriteFile(path, "a b\nb c\n");
        CDialogFixture fixture;
        fixture.prompts->files.push_back(path);
        fixture.dialog->CommandAction(ID_READ_LANGUAGE_MODEL)->trigger();
        QVERIFY(fixture.prompts->Of(CPromptRecord::kMessage).empty());
        // "a" occurs only in the first line and "c" only in the last, so finding both shows that
        // the whole file was read.
        QVERIFY(fixture.dialog->engine.languageModel.FindState("a") != nullptr);
        QVERIFY(fixture.dialog->engine.languageModel.FindState("c") != nullptr);
    }

    void combineWithoutInputsSaysWhyAndGoesOn() {
        // The command uses fixed names in the current directory. Files left there by another test
        // or run would make the merge succeed, so they are removed first.
        fs::remove("leftview.txt");
        fs::remove("rightview.txt");
        CDialogFixture fixture;
        fixture.dialog->CommandAction(ID_COMBINE_TWOVIEWS)->trigger();
        // An empty status means that the program was not asked to end; a failed merge leaves the
        // dialog in use.
        QVERIFY(!fixture.exitStatus.has_value());
        const std::vector<CPromptRecord> messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t{1});
        QVERIFY(!messages[0].text.empty());
        QCOMPARE(messages[0].icon, EMessageIcon::kWarning);
        // No prompt before the merge.
        QVERIFY(fixture.prompts->Of(CPromptRecord::kFile).empty());
        QVERIFY(fixture.prompts->Of(CPromptRecord::kFolder).empty());
    }

    void combineAfterAMergeEndsWithStatusOne() {
        // Both views hold one block, numbered from 5 on the left and from 1 on the right. sign0 is
        // smallest in both, so it is the expected name whatever the offset between the views.
        WriteFile("leftview.txt", TwoViewInput(1, 5.0f));
        WriteFile("rightview.txt", TwoViewInput(1, 1.0f));
        // With the old result gone, the text compared below can only come from this merge.
        fs::remove("twoview.txt");
        CDialogFixture fixture;
        fixture.dialog->CommandAction(ID_COMBINE_TWOVIEWS)->trigger();
        // The fixture records the requested exit status instead of ending the process, which is
        // why the test can go on to read the result.
        QCOMPARE(fixture.exitStatus, std::optional<int>(1));
        QVERIFY(fixture.prompts->Of(CPromptRecord::kMessage).empty());
        QCOMPARE(ReadFile("twoview.txt"), std::string("\nblock0\nsign0\n"));
        // The names are fixed and shared, so the files must not stay behind for later runs.
        fs::remove("leftview.txt");
        fs::remove("rightview.txt");
        fs::remove("twoview.txt");
    }

    void aboutFromTheMenu() {
        CDialogFixture fixture;
        QVERIFY(fixture.Show());
        QString caption;
        const int opened =
            CountAboutBoxes([&] { fixture.dialog->CommandAction(ID_ABOUT)->trigger(); }, &caption);
        QCOMPARE(opened, 1);
        QCOMPARE(caption, QString("About Vantrel v1.0"));
    }

    void aboutBoxContent() {
        // The box is examined without being shown; its children exist once it is constructed, so
        // no modal loop is needed.
        CAboutDlg about;
        QStringList texts;
        bool hasPicture = false;
        for (QLabel* label : about.findChildren<QLabel*>()) {
            texts << label->text();
            // A label that shows text has a null pixmap, so one label with a picture is enough to
            // set the flag.
            hasPicture = hasPicture || !label->pixmap().isNull();
        }
        QVERIFY(texts.contains("Vantrel Version 1.0"));
        QVERIFY(texts.contains("Copyright (C) 2026 The Vantrel developers"));
        QVERIFY(hasPicture);
        auto* ok = about.findChild<QPushButton*>("IDOK");
        QVERIFY(ok != nullptr);
        QVERIFY(ok->isDefault());
        QCOMPARE(about.minimumSize(), about.maximumSize());
    }

    void systemCommandsSixteenToThirtyOneOpenAbout() {
        CDialogFixture fixture;
        QVERIFY(fixture.Show());
        // The low four bits of a system command are ignored: 16 to 31 all give 16 once they are
        // masked off.
        for (unsigned id = 16; id <= 31; ++id) {
            QCOMPARE(CountAboutBoxes([&] { fixture.dialog->OnSysCommand(id, 0); }), 1);
        }
        // 15 masks to 0 and 32 stays 32, so these two are the nearest ids on either side that must
        // not open the box.
        for (unsigned id : {0u, 15u, 32u, 0xF000u, 0xF010u}) {
            QCOMPARE(CountAboutBoxes([&] { fixture.dialog->OnSysCommand(id, 0); }), 0);
        }
        QVERIFY(fixture.dialog->isVisible());
        fixture.dialog->OnSysCommand(SC_MINIMIZE, 0);
        QTRY_VERIFY(fixture.dialog->isMinimized());
        // Restores the window, so that the close command below acts on a visible dialog and the
        // last check has a change to see.
        fixture.dialog->showNormal();
        // The added 3 lies in the ignored low bits, so the command still counts as SC_CLOSE.
        fixture.dialog->OnSysCommand(SC_CLOSE + 3, 0);
        QVERIFY(!fixture.dialog->isVisible());
    }

    void windowMenuHoldsTheAboutItem_data() {
        QTest::addColumn<QString>("aboutText");
        QTest::addColumn<QStringList>("texts");
        // Runs in step with the texts; -1 marks a separator. The About item carries 16, the start
        // of the range that opens the box through OnSysCommand.
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("with the item")
            << "About Pictavo..." << QStringList{"Mi&nimize", "&Close", "", "About Pictavo..."}
            << QList<int>{0xF020, 0xF060, -1, 16};
        // Without an About text the separator is left out as well, so the menu does not end in a
        // bare line.
        QTest::newRow("empty text adds nothing")
            << "" << QStringList{"Mi&nimize", "&Close"} << QList<int>{0xF020, 0xF060};
    }

    void windowMenuHoldsTheAboutItem() {
        QFETCH(QString, aboutText);
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, ids);
        CDialogFixture fixture;
        QVERIFY(fixture.Show());
        // The text has to be set before the menu is created, because the menu is built from it.
        fixture.dialog->aboutBoxText = aboutText.toStdString();
        const std::unique_ptr<QMenu> menu = fixture.dialog->CreateSystemMenu();
        // These pointers belong to the menu and stay valid only as long as `menu` lives, which is
        // until the end of the test.
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), texts.size());
        for (int i = 0; i < actions.size(); ++i) {
            // The id decides what is expected: a negative one means a separator, whose text and
            // data are then not compared.
            QCOMPARE(actions[i]->isSeparator(), ids[i] < 0);
            if (ids[i] >= 0) {
                QCOMPARE(actions[i]->text(), texts[i]);
                QCOMPARE(actions[i]->data().toInt(), ids[i]);
            }
        }
        // The About item opens the box; with an empty text the menu command still does.
        if (!aboutText.isEmpty()) {
            QCOMPARE(CountAboutBoxes([&] { actions.last()->trigger(); }), 1);
        }
        QCOMPARE(CountAboutBoxes([&] { fixture.dialog->CommandAction(ID_ABOUT)->trigger(); }), 1);
    }

    void windowMenuOpensOnRightClickAndAltSpace() {
        CDialogFixture fixture;
        CLabelerDlg& dialog = *fixture.dialog;
        QVERIFY(fixture.Show());
        // The About text is not set here, so the last entry also checks the dialog's start-up
        // value. The "" is the separator.
        const QStringList expected{"Mi&nimize", "&Close", "", "About Pictavo..."};
        // The click goes to the widget that holds the controls, and the point below is in that
        // widget's coordinates.
        QWidget* client = dialog.Control(IDC_PLAY)->parentWidget();
        // A point in dialog units that lies below the panes, to the right of the result field and
        // above the hand list, so it does not hit one of them.
        const QPoint freeArea = dialog.DialogUnits().Map(400, 170, 1, 1).topLeft();
        QCOMPARE(CaptureWindowMenu([&] {
                     // The event needs the position both within the widget and on the screen.
                     // sendEvent delivers it at once, so the menu opens and is closed before the
                     // call returns.
                     QContextMenuEvent click(QContextMenuEvent::Mouse, freeArea,
                                             client->mapToGlobal(freeArea));
                     QApplication::sendEvent(client, &click);
                 }),
                 expected);
        dialog.labelEdit->setFocus();
        QCOMPARE(CaptureWindowMenu(
                     [&] { QTest::keyClick(dialog.labelEdit, Qt::Key_Space, Qt::AltModifier); }),
                 expected);
        // The space of Alt+Space must open the menu without being typed into the edit that has the
        // focus.
        QVERIFY(dialog.labelEdit->text().isEmpty());
        QVERIFY(dialog.isVisible());
    }

    void handSnapshotNames_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        // The number is padded with zeros to four digits, so 25 becomes 0025.
        QTest::newRow("before the first frame") << 25 << "/seq/hand0025.bmp";
        QTest::newRow("first frame") << 26 << "/seq/hand0026.bmp";
        QTest::newRow("four digits") << 9999 << "/seq/hand9999.bmp";
        // Four digits are a minimum and not a limit: 10000 is written in full rather than cut,
        // which keeps its name apart from those of lower numbers.
        QTest::newRow("five digits") << 10000 << "/seq/hand10000.bmp";
    }

    void handSnapshotNames() {
        QFETCH(int, number);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(HandSnapshotPath("/seq", number)), name);
    }

    void saveHandBeforeAnyWalkWritesNothing() {
        CTempDir temp;
        CDialogFixture fixture;
        // Snapshots go to this folder; pointing it at an empty temporary one makes any file that
        // is written show up.
        fixture.dialog->engine.sequenceDir = temp.Str();
        QTest::mouseClick(fixture.dialog->saveHandButton, Qt::LeftButton);
        // Nothing has filled `relationDisplay` yet, so there is no picture to save and the click
        // leaves the folder empty.
        QVERIFY(fs::is_empty(temp.Path()));
        QVERIFY(!fs::exists(temp.Str() + "/hand0025.bmp"));
    }

    void saveHandThatCannotBeWrittenSaysSo() {
        CTempDir temp;
        WriteFile(temp.Str() + "/plain", "x");
        CDialogFixture fixture;
        auto& engine = fixture.dialog->engine;
        // A small black picture stands in for a processed frame. Without it the click would write
        // nothing and the failing path would not be reached.
        engine.relationDisplay = cv::Mat::zeros(12, 16, CV_8UC3);
        engine.sequenceDir = temp.Str() + "/plain";  // a folder under a regular file
        QTest::mouseClick(fixture.dialog->saveHandButton, Qt::LeftButton);
        const auto messages = fixture.prompts->Of(CPromptRecord::kMessage);
        QCOMPARE(messages.size(), std::size_t(1));
        const std::string expected = "Cannot write " + temp.Str() + "/plain/hand0025.bmp";
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and lets a reason follow the path.
        QVERIFY2(messages[0].text.rfind(expected, 0) == 0, messages[0].text.c_str());

        // A folder that can be written to gets the bitmap and no message.
        engine.sequenceDir = temp.Str();
        QTest::mouseClick(fixture.dialog->saveHandButton, Qt::LeftButton);
        QVERIFY(fs::exists(temp.Str() + "/hand0025.bmp"));
        // The count is still the one message from the failed attempt, so the second click added
        // none.
        QCOMPARE(fixture.prompts->Of(CPromptRecord::kMessage).size(), std::size_t(1));
    }
};

// Creates the QApplication that the widgets need and runs the slots of the class. Since the class
// with Q_OBJECT is defined in a .cpp file, its generated moc code has to be included below.
QTEST_MAIN(LabelerDialogTest)
#include "LabelerDialogTest.moc"
