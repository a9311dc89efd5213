// The progress window: caption rule, one window per object, Escape, and the
// remembered position.
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QtTest>
#include <thread>

#include "UiTestSupport.h"
#include "ui/ProgressWindow.h"

namespace {

// A top-level window that can own the progress window.
class COwnerWidget : public QWidget, public IOwnerWindow {
  public:
    bool AskYesNo(const std::string&) override { return true; }
    void ShowMessage(const std::string&) override {}
};

// Removing the group drops X and Y together. The default QSettings is located by the organization
// and application names, so this must run after initTestCase has set them.
void ClearPosition() {
    QSettings settings;
    settings.remove("Settings");
}

void StorePosition(int x, int y) {
    QSettings settings;
    settings.setValue("Settings/X", x);
    settings.setValue("Settings/Y", y);
}

int TopLevelProgressFrames() {
    int count = 0;
    // Hidden windows are in this list too, so a second frame would be counted even if it was never
    // shown.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<CProgressFrame*>(widget) != nullptr) {
            ++count;
        }
    }
    return count;
}

}  // namespace

class ProgressWindowTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }
    // Runs before every test function and every data row, so a position saved when the previous
    // row's window was destroyed cannot decide where the next one opens.
    void init() { ClearPosition(); }

    void withoutWindowNothingHappens() {
        CProgressWindow progress;
        progress.SetText("ignored");
        progress.SetRange(0, 10, 2);
        // A first step returns 0 with or without a window, so this alone proves little; upper
        // still at 100 and step at 1, instead of 10 and 2, show that the range was ignored.
        QCOMPARE(progress.StepIt(), 0);
        QCOMPARE(progress.SetPos(7), 0);
        QCOMPARE(progress.upper, 100);
        QCOMPARE(progress.step, 1);
        QVERIFY(!progress.HasWindow());
        progress.PumpMessages(true);
        QVERIFY(!progress.cancelled);
    }

    void captionShowsPercentOfRange_data() {
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("caption");
        QTest::newRow("half") << 0 << 200 << 100 << "Progress [50%]";
        // 201 * 100 / 200 is 100.5, and the fraction is dropped.
        QTest::newRow("integer division") << 0 << 200 << 201 << "Progress [100%]";
        QTest::newRow("not clamped") << 0 << 200 << 300 << "Progress [150%]";
        // 1 * 100 / 200 gives 0, and a percentage of 0 does not replace the title given to Create.
        QTest::newRow("zero keeps the created title") << 0 << 200 << 1 << "Training Progress";
        // The range 5 to 5 has width 0, so there is no percentage to compute; the call must
        // survive that and leave the title alone.
        QTest::newRow("empty range keeps the created title") << 5 << 5 << 3 << "Training Progress";
        QTest::newRow("inverted range") << 10 << 0 << 50 << "Training Progress";
    }

    void captionShowsPercentOfRange() {
        QFETCH(int, lower);
        QFETCH(int, upper);
        QFETCH(int, position);
        QFETCH(QString, caption);
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        progress.SetRange(lower, upper, 1);
        progress.SetPos(position);
        QCOMPARE(progress.Window()->windowTitle(), caption);
        // The position is stored as given even when the caption does not follow it: 300 stays 300
        // in a range that ends at 200.
        QCOMPARE(progress.position, position);
    }

    void stepItAdvancesByStepAndReturnsPreviousPosition() {
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        progress.SetRange(0, 120, 1);
        for (int i = 0; i < 10; ++i) {
            // The return value is the position before the step, so the calls give 0 to 9 while the
            // position ends at 10.
            QCOMPARE(progress.StepIt(), i);
        }
        QCOMPARE(progress.position, 10);
        QCOMPARE(progress.progressBar->value(), 10);
        QCOMPARE(progress.progressBar->maximum(), 120);
        // 10 * 100 / 120 is 8.33, shown as 8.
        QCOMPARE(progress.Window()->windowTitle(), QString("Progress [8%]"));
    }

    void createTwiceKeepsOneWindow() {
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        // Kept to compare identity later. Cancelling only hides the window, so the pointer stays
        // usable after OnCancel.
        QWidget* first = progress.Window();
        progress.SetRange(0, 4, 1);
        // One step of four changes the caption to a percentage, so finding "Second" at the end
        // shows that the repeated Create sets the title again and not just the visibility.
        progress.StepIt();
        progress.OnCancel();
        QVERIFY(!first->isVisible());
        QVERIFY(progress.Create(nullptr, "Second", true));
        QCOMPARE(progress.Window(), first);
        QCOMPARE(TopLevelProgressFrames(), 1);
        QVERIFY(first->isVisible());
        QCOMPARE(first->windowTitle(), QString("Second"));
    }

    void windowHasTextBarAndCancelLaidOut() {
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        progress.SetText("Now Training the ASL Database ...\n\nLoading Database ...");
        QCOMPARE(progress.textLabel->text(),
                 QString("Now Training the ASL Database ...\n\nLoading Database ..."));
        QCOMPARE(progress.cancelButton->text(), QString(" Cancel "));
        QWidget* window = progress.Window();
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Without a close button in the title bar, the window offers its own Cancel button
        // instead.
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        // The text area is 390 pixels wide at (10, 10) in a 410-pixel client area.
        QCOMPARE(progress.textLabel->geometry().topLeft(), QPoint(10, 10));
        QCOMPARE(progress.textLabel->width(), 390);
        QCOMPARE(window->width(), 410);
        // Button right-aligned under the text; the bar 10 pixels to its left.
        const QRect button = progress.cancelButton->geometry();
        const QRect bar = progress.progressBar->geometry();
        QCOMPARE(button.right(), progress.textLabel->geometry().right());
        // QRect::bottom() is the last row inside the rectangle, so + 1 reaches the first free row
        // and + 10 is the gap. The check on bar.right() below works the same way.
        QCOMPARE(button.top(), progress.textLabel->geometry().bottom() + 1 + 10);
        QCOMPARE(bar.left(), 10);
        QCOMPARE(bar.right() + 1 + 10, button.left());
        // The bar is lower than the button and lies strictly within its height.
        QVERIFY(bar.top() > button.top() && bar.bottom() < button.bottom());
        // The 30 is three gaps of 10 pixels: above the text, between text and button, and below
        // the button.
        QCOMPARE(window->height(), progress.textLabel->height() + button.height() + 30);
    }

    void setTextIsBounded() {
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        progress.SetText(std::string(2000, 'x'));
        // The limit is 511 bytes, which for plain ASCII is also 511 characters.
        QCOMPARE(progress.textLabel->text().size(), 511);
        // A character of several bytes is not cut in half.
        progress.SetText(std::string(510, 'x') + "\xC3\xA9\xC3\xA9");
        // The first two-byte character would fill bytes 511 and 512. Only its first byte fits the
        // limit, so the whole character is dropped and 510 remain.
        QCOMPARE(progress.textLabel->text(), QString(510, 'x'));
    }

    void escapeWhilePumpingCancels() {
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        // The key goes to an unrelated window, so the pump has to notice Escape whichever widget
        // it is addressed to.
        QWidget target;
        target.show();
        // The event must be on the heap because the queue takes ownership. It waits there until
        // PumpMessages dispatches it.
        QCoreApplication::postEvent(
            &target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        progress.PumpMessages(true);
        QVERIFY(progress.cancelled);
        QVERIFY(!progress.Window()->isVisible());
        // Cancelled: later pumps return without dispatching anything.
        bool ran = false;
        // A zero timer fires as soon as events are processed, so it reveals whether the pump
        // dispatched anything.
        QTimer::singleShot(0, &target, [&] { ran = true; });
        progress.PumpMessages(true);
        QVERIFY(!ran);
        // Spins the event loop itself, which proves the timer was ready all along and lets it fire
        // while `ran` still exists.
        QTRY_VERIFY(ran);
        // The next step shows the window again; cancelled stays set.
        progress.StepIt();
        QVERIFY(progress.Window()->isVisible());
        QVERIFY(progress.cancelled);
    }

    void escapeIsIgnoredWithoutCancelOnEscape() {
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        QWidget target;
        QCoreApplication::postEvent(
            &target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        // The same key as in the test above; only the argument differs, so the argument alone
        // decides whether Escape cancels.
        progress.PumpMessages(false);
        QVERIFY(!progress.cancelled);
    }

    void cancelButtonCancels() {
        CProgressWindow progress;
        QVERIFY(progress.Create(nullptr, "Training Progress", true));
        QTest::mouseClick(progress.cancelButton, Qt::LeftButton);
        QVERIFY(progress.cancelled);
        QVERIFY(!progress.Window()->isVisible());
    }

    void restoresSavedPositionOrCentresOverOwner_data() {
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("centred");
        QTest::newRow("origin honoured") << 0 << 0 << false;
        QTest::newRow("inside honoured") << 37 << 41 << false;
        QTest::newRow("negative x") << -5 << 10 << true;
        // Columns run from 0 to width - 1, so the width itself is the first value off the screen.
        // The next row does the same for the height.
        QTest::newRow("x at screen width") << screen.width() << 10 << true;
        QTest::newRow("y at screen height") << 10 << screen.height() << true;
        QTest::newRow("nothing saved") << -1 << -1 << true;
    }

    void restoresSavedPositionOrCentresOverOwner() {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(bool, centred);
        // The pair -1, -1 is this test's mark for storing nothing; init has already cleared the
        // keys. The row with -5 and 10 does store both values.
        if (x != -1 || y != -1) {
            StorePosition(x, y);
        }
        COwnerWidget owner;
        owner.setGeometry(100, 80, 500, 400);
        owner.show();
        CProgressWindow progress;
        QVERIFY(progress.Create(&owner, "Training Progress", true));
        const QRect frame = progress.Window()->frameGeometry();
        if (centred) {
            // Centres are computed in whole pixels, so halving an odd difference may shift them by
            // one.
            QVERIFY(qAbs(frame.center().x() - owner.frameGeometry().center().x()) <= 1);
            QVERIFY(qAbs(frame.center().y() - owner.frameGeometry().center().y()) <= 1);
        } else {
            QCOMPARE(frame.topLeft(), QPoint(x, y));
        }
    }

    void destroyingSavesThePosition() {
        {
            // The inner block ends the window's life before the settings are read, since the
            // position is saved on destruction.
            CProgressWindow progress;
            QVERIFY(progress.Create(nullptr, "Training Progress", true));
            progress.Window()->move(53, 61);
        }
        QSettings settings;
        QCOMPARE(settings.value("Settings/X").toInt(), 53);
        QCOMPARE(settings.value("Settings/Y").toInt(), 61);
        CProgressWindow again;
        QVERIFY(again.Create(nullptr, "Training Progress", true));
        // A second window closes the circle: what the first one saved is what the next one opens
        // with.
        QCOMPARE(again.Window()->frameGeometry().topLeft(), QPoint(53, 61));
    }

    void callsFromAWorkerRunOnTheInterfaceThread() {
        CProgressWindow progress;
        // Written by the worker and read by the test thread, hence atomic.
        std::atomic<bool> done{false};
        std::atomic<int> firstStep{-1};
        std::thread worker([&] {
            progress.Create(nullptr, "Training Progress", true);
            progress.SetText("from a worker");
            progress.SetRange(0, 4, 2);
            firstStep = progress.StepIt();
            progress.PumpMessages(true);
            done = true;
        });
        // The worker's calls are carried out on this thread, so its event loop has to run until
        // they are done. Joining first would leave both threads waiting for each other.
        QTRY_VERIFY(done.load());
        worker.join();
        // Create's result is not looked at inside the worker; its success is checked here instead.
        QVERIFY(progress.HasWindow());
        QCOMPARE(progress.Window()->thread(), QThread::currentThread());
        QCOMPARE(firstStep.load(), 0);
        QCOMPARE(progress.position, 2);
        QCOMPARE(progress.textLabel->text(), QString("from a worker"));
        // One step of 2 in a range of 4.
        QCOMPARE(progress.Window()->windowTitle(), QString("Progress [50%]"));
    }
};

QTEST_MAIN(ProgressWindowTest)
#include "ProgressWindowTest.moc"
