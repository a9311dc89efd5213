/*
 * Shows the progress of a long operation in a small window and records whether the operator
 * cancelled it. Create builds the window or reuses the present one; SetRange, SetText, SetPos and
 * StepIt update it, Finish fills the bar and starts a timed hide, and DestroyWindow saves the
 * place and frees it. Calls from another thread are passed to the constructing thread, so window
 * state is touched there alone. Cancel and Escape both end in OnCancel, which sets `cancelled` and
 * interrupts nothing, so the running operation has to look at that flag. Pumping is what lets
 * clicks and keys through while work occupies the interface thread.
 */
#include "ui/ProgressWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

// Width and height of a three-dimensional edge, as the layout counts them.
constexpr int kEdgeX = 2;
constexpr int kEdgeY = 2;
constexpr int kTextWidth = 390;
constexpr std::size_t kTextBufferSize = 512;

// Cuts `text` to fewer than `size` bytes without splitting a UTF-8 character.
std::string Bounded(const std::string& text, std::size_t size) {
    if (text.size() < size) {
        return text;
    }
    // With size 512 the cut starts at byte 511. If a two-byte character occupies bytes 510 and
    // 511, byte 511 is a continuation byte, so the cut moves back to 510 and the whole character
    // is dropped.
    std::size_t end = size - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// Cancels the progress window on an Escape pressed anywhere in the
// application while it pumps.
class CEscapeFilter : public QObject {
  public:
    explicit CEscapeFilter(CProgressWindow& progress) : progress(progress) {}

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (!progress.cancelled) {
                progress.OnCancel();
            }
            // Swallowed even when already cancelled, so that an Escape pressed again does not
            // reach another window, where it could close a dialog.
            return true;
        }
        return false;
    }

  private:
    CProgressWindow& progress;
};

}  // namespace

CProgressFrame::CProgressFrame(CProgressWindow& owner)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint),
      progress(owner) {
    // The window appears without taking the keyboard focus, so an Escape usually goes to some
    // other window; this is why the pumps watch the whole application with a filter.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCursor(Qt::BusyCursor);
}

void CProgressFrame::closeEvent(QCloseEvent* event) {
    // No close box: a close from the window system is refused and the window
    // goes with Cancel or with its owner. A close asked for by the program (the
    // application ending) is never refused, or the program could not end.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void CProgressFrame::keyPressEvent(QKeyEvent* event) {
    // Covers an Escape delivered to this window outside a pump, as when a worker thread reports
    // progress and the interface thread runs its normal loop. `escapeCancels` holds what the last
    // PumpMessages asked for.
    if (event->key() == Qt::Key_Escape && progress.escapeCancels && !progress.cancelled) {
        progress.OnCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

CProgressWindow::CProgressWindow() {
    InitDefaults();
}

CProgressWindow::~CProgressWindow() {
    DestroyWindow();
}

void CProgressWindow::InitDefaults() {
    textLines = 4;
    position = 0;
    lastPercent = 0;
    step = 1;
    lower = 0;
    upper = 100;
    title = "Progress";
    cancelLabel = " Cancel ";
    cancelled = false;
}

bool CProgressWindow::OnOwnThread() const {
    return QThread::currentThread() == caller.thread();
}

bool CProgressWindow::Create(IOwnerWindow* parent, const std::string& titleText, bool smooth) {
    // The lambda may capture the arguments by reference because Get comes back only with the
    // result, while they are still alive. The other methods forward in the same way.
    if (!OnOwnThread()) {
        return caller.Get([&] { return Create(parent, titleText, smooth); });
    }
    // The interface pointer is cross-cast to its widget; a parent that is no QWidget gives a null
    // owner, which later code checks for.
    owner = parent != nullptr ? dynamic_cast<QWidget*>(parent) : QApplication::activeWindow();
    // The caption shows the text given here; `title` keeps its own value.
    if (window) {
        // A new collection: its bar starts empty and the window stays.
        hideTimer->stop();
        position = 0;
        lastPercent = 0;
        barPosition = 0;
        progressBar->setValue(progressBar->minimum());
        window->setWindowTitle(QString::fromStdString(titleText));
        Show();
        return true;
    }
    window = std::make_unique<CProgressFrame>(*this);
    window->setWindowTitle(QString::fromStdString(titleText));
    font = QApplication::font("QMessageBox");

    textLabel = new QLabel(window.get());
    textLabel->setObjectName("IDC_PROGRESS_TEXT");
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(false);
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    progressBar = new QProgressBar(window.get());
    progressBar->setObjectName("IDC_PROGRESS_BAR");
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    // Qt's bar has one look; the smooth flag has nothing to choose between.
    static_cast<void>(smooth);
    cancelButton = new QPushButton(QString::fromStdString(cancelLabel), window.get());
    cancelButton->setObjectName("IDC_PROGRESS_CANCEL");
    cancelButton->setAutoDefault(false);
    // The window is the context object of this connection and of the timer's, so both end when the
    // window is destroyed.
    QObject::connect(cancelButton, &QPushButton::clicked, window.get(), [this] { OnCancel(); });
    cancelButton->setFont(font);
    textLabel->setFont(font);
    barPosition = 0;
    hideTimer = new QTimer(window.get());
    hideTimer->setSingleShot(true);
    hideTimer->setInterval(kFinishShowMs);
    QObject::connect(hideTimer, &QTimer::timeout, window.get(), [this] { Hide(); });

    // The order matters: the layout measures with `font` and places the controls made above, and
    // centring in RestorePosition needs the final window size.
    LayoutControls(textLines, kTextWidth);
    RestorePosition();
    Show();
    return true;
}

void CProgressWindow::LayoutControls(int lines, int width) {
    const QFontMetrics metrics(font);
    // One "M" per line, so four lines measure "M\nM\nM\nM" and the label gets room for exactly
    // that height.
    QString probe = "M";
    for (int i = 1; i < lines; ++i) {
        probe += "\nM";
    }
    const QSize textSize = metrics.size(0, probe);
    const QSize labelSize = metrics.size(Qt::TextSingleLine | Qt::TextShowMnemonic,
                                         QString::fromStdString(cancelLabel + "  "));
    // Rectangles as left, top, right, bottom with exclusive right and bottom.
    const int textLeft = 10;
    const int textTop = 10;
    const int textRight = textLeft + width;
    const int textBottom = textTop + textSize.height();
    const int cancelWidth = labelSize.width() + 4 * kEdgeX;
    const int cancelHeight = labelSize.height() + 3 * kEdgeY;
    const int cancelLeft = textRight - cancelWidth;
    const int cancelTop = textBottom + 10;
    const int cancelBottom = cancelTop + cancelHeight;
    const int barTop = cancelTop + kEdgeY;
    const int barBottom = cancelBottom - kEdgeY;

    // The 20 is a margin of 10 on each side, so a text width of 390 gives a window 410 wide. The
    // 30 is 10 above the text, 10 between text and button and 10 below.
    window->setFixedSize(textRight - textLeft + 20,
                         (textBottom - textTop) + (cancelBottom - cancelTop) + 30);
    progressBar->setGeometry(textLeft, barTop, cancelLeft - 10 - textLeft, barBottom - barTop);
    cancelButton->setGeometry(cancelLeft, cancelTop, cancelWidth, cancelHeight);
    textLabel->setGeometry(textLeft, textTop, textRight - textLeft, textBottom - textTop);
}

void CProgressWindow::RestorePosition() {
    QSettings settings;
    const int x = settings.value("Settings/X", -1).toInt();
    const int y = settings.value("Settings/Y", -1).toInt();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen != nullptr ? screen->geometry().size() : QSize(0, 0);
    // Nothing saved reads as -1 and fails this test, as does a place outside the primary screen's
    // size; the window is then centred on its owner, or on the screen without one.
    if (x < 0 || x >= screenSize.width() || y < 0 || y >= screenSize.height()) {
        const QPoint centre = owner               ? owner->frameGeometry().center()
                              : screen != nullptr ? screen->geometry().center()
                                                  : QPoint(0, 0);
        const QSize size = window->frameGeometry().size();
        window->move(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
        return;
    }
    window->move(x, y);
}

void CProgressWindow::SavePosition() {
    if (!window) {
        return;
    }
    QSettings settings;
    settings.setValue("Settings/X", window->frameGeometry().left());
    settings.setValue("Settings/Y", window->frameGeometry().top());
}

void CProgressWindow::SetText(const std::string& text) {
    if (!OnOwnThread()) {
        caller.Call([&] { SetText(text); });
        return;
    }
    if (!window) {
        return;
    }
    textLabel->setText(QString::fromStdString(Bounded(text, kTextBufferSize)));
}

void CProgressWindow::SetRange(int lowerBound, int upperBound, int stepSize) {
    if (!OnOwnThread()) {
        caller.Call([&] { SetRange(lowerBound, upperBound, stepSize); });
        return;
    }
    if (!window) {
        return;
    }
    // An empty range would turn Qt's bar into a busy indicator.
    progressBar->setRange(lowerBound, std::max(upperBound, lowerBound + 1));
    // The bounds are kept as given, not as widened for the bar: after SetRange(0, 0, 1) the bar
    // runs from 0 to 1 while `upper` stays 0, and SetPos then reports 0 percent instead of
    // dividing by zero.
    upper = upperBound;
    lower = lowerBound;
    step = stepSize;
}

int CProgressWindow::SetPos(int newPos) {
    if (!OnOwnThread()) {
        return caller.Get([&] { return SetPos(newPos); });
    }
    if (!window) {
        return position;
    }
    Show();
    position = newPos;
    // Widened before multiplying, since newPos * 100 overflows an int above 21474836. With a range
    // of 0 to 120, position 30 gives 25.
    const int percent =
        upper > lower ? static_cast<int>(static_cast<long long>(newPos) * 100 / (upper - lower))
                      : 0;
    // The caption passed to Create stays until the percentage first changes; from then on it is
    // built from `title`.
    if (percent != lastPercent) {
        lastPercent = percent;
        window->setWindowTitle(QString("%1 [%2%]").arg(QString::fromStdString(title)).arg(percent));
    }
    const int previous = barPosition;
    // Only the bar is clamped. `position` keeps the raw value, so StepIt goes on counting from it
    // even past the end.
    barPosition = std::clamp(newPos, progressBar->minimum(), progressBar->maximum());
    progressBar->setValue(barPosition);
    return previous;
}

int CProgressWindow::StepIt() {
    if (!OnOwnThread()) {
        return caller.Get([&] { return StepIt(); });
    }
    if (!window) {
        return position;
    }
    Show();
    return SetPos(position + step);
}

void CProgressWindow::PumpMessages(bool cancelOnEscape) {
    if (!OnOwnThread()) {
        // The interface thread runs its own event loop; only the Escape rule
        // has to reach it.
        caller.Call([&] { escapeCancels = cancelOnEscape; });
        return;
    }
    escapeCancels = cancelOnEscape;
    if (cancelled) {
        return;
    }
    CEscapeFilter filter(*this);
    if (cancelOnEscape) {
        qApp->installEventFilter(&filter);
    }
    // Handlers run inside this call, the Cancel button's among them, so `cancelled` may be set by
    // the time it returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (cancelOnEscape) {
        qApp->removeEventFilter(&filter);
    }
}

void CProgressWindow::Finish() {
    if (!OnOwnThread()) {
        caller.Call([&] { Finish(); });
        return;
    }
    if (!window) {
        return;
    }
    SetPos(upper);
    // Needed for an empty range: with bounds 0 and 0, SetPos leaves the bar at 0 of 1, and this
    // fills it.
    barPosition = progressBar->maximum();
    progressBar->setValue(barPosition);
    // Paints at once, because the caller may not return to the event loop soon; the timer does
    // need that loop to fire and hide the window.
    window->repaint();
    hideTimer->start();
}

void CProgressWindow::ProcessEventsWhileWaiting() {
    if (!OnOwnThread()) {
        return;  // another thread's events are not ours to process
    }
    CEscapeFilter filter(*this);
    qApp->installEventFilter(&filter);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&filter);
}

void CProgressWindow::Show() {
    if (!OnOwnThread()) {
        caller.Call([&] { Show(); });
        return;
    }
    if (window && !window->isVisible()) {
        window->show();
        window->update();
    }
}

void CProgressWindow::Hide() {
    if (!OnOwnThread()) {
        caller.Call([&] { Hide(); });
        return;
    }
    if (window && window->isVisible()) {
        window->hide();
    }
}

void CProgressWindow::OnCancel() {
    if (!OnOwnThread()) {
        caller.Call([&] { OnCancel(); });
        return;
    }
    // Only hides the window; it exists until DestroyWindow. `owner` is a QPointer and turns null
    // if that widget has been deleted meanwhile.
    cancelled = true;
    Hide();
    if (owner) {
        owner->raise();
        owner->activateWindow();
    }
}

bool CProgressWindow::DestroyWindow() {
    if (!OnOwnThread()) {
        return caller.Get([&] { return DestroyWindow(); });
    }
    if (!window) {
        return false;
    }
    // Must come before the reset, as it reads the window's geometry. The controls and the timer
    // are children that die with the window, so their pointers are cleared too. A second call
    // finds no window and returns false, which lets the destructor follow an explicit call.
    SavePosition();
    hideTimer = nullptr;
    textLabel = nullptr;
    progressBar = nullptr;
    cancelButton = nullptr;
    window.reset();
    return true;
}
