/*
 * Shows a sequence's frames beside their labels and lets the user move, select, relabel, undo and
 * save. The window owns the document, and the strip and the segment list are views of it that
 * RefreshLabels brings up to date. Label changes go through SetLabel, which pushes a command whose
 * redo and undo call ApplyEdit, so the undo stack's clean state tells whether anything is unsaved.
 * Frames come from a cache with its own decoding threads; ShowCurrentFrame asks for one and is
 * called again through OnFrameDecoded when it was not ready.
 */
#include "ui/LabelEditorWnd.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStringListModel>
#include <QTimer>
#include <QTreeWidget>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <set>

#include "engine/FrameCache.h"
#include "engine/Listing.h"

namespace {

// Decoded frames kept at most: some thirty-five frames of 640 × 480, far
// more than the read-ahead needs.
constexpr std::size_t kCacheBytes = 32u * 1024u * 1024u;
constexpr int kDecodeWorkers = 2;
// The step of Page Up and Page Down.
constexpr std::size_t kPageFrames = 10;

// The dialog's Play speeds: frames per second, 0 = as fast as frames decode.
struct CReviewSpeed {
    // The text is what the combo box shows and the rate is stored as item data, which is handed to
    // SetPlayRate.
    const char* text;
    int rate;
};
const CReviewSpeed kReviewSpeeds[] = {{"Full", 0}, {"30 fps", 30}, {"15 fps", 15}, {"5 fps", 5}};

const QColor kEmptyColour(176, 176, 176);
const QColor kCoarColour(222, 170, 60);
const QColor kMissingColour(255, 205, 205);
const QColor kMissingHatch(200, 0, 0);
const QColor kSelectionColour(30, 90, 220);

// A frame without a line and a frame with an empty line are different states: the optional has no
// value in the first and holds an empty string in the second.
QString LabelShown(const FrameLabel& label) {
    if (!label) {
        return "(no line)";
    }
    return label->empty() ? QString("(empty)") : QString::fromStdString(*label);
}

// Stable across runs, so that a gloss keeps its colour from one day to the next.
std::uint32_t Fnv1a(const std::string& text) {
    // The 32-bit FNV-1a hash: each byte is mixed in by XOR before the multiplication, and overflow
    // wraps as unsigned arithmetic does. Reading the bytes as unsigned char gives the same hash
    // whether or not plain char is signed.
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

}  // namespace

QColor LabelColour(const std::string& label) {
    if (label.empty()) {
        return kEmptyColour;
    }
    if (label == kCoarticulationLabel) {
        return kCoarColour;
    }
    // Hues away from red, which marks frames without a line.
    const std::uint32_t hash = Fnv1a(label);
    // Different bits of the hash choose hue, brightness and saturation: hue 40 to 319, value 200
    // to 239, saturation 110 to 169. The high values keep the fill light enough for the black text
    // drawn on it.
    const int hue = 40 + static_cast<int>(hash % 280);
    const int value = 200 + static_cast<int>((hash >> 12) % 40);
    return QColor::fromHsv(hue, 110 + static_cast<int>((hash >> 20) % 60), value);
}

// --- Frame view ------------------------------------------------------------------

CFrameCanvas::CFrameCanvas(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to clear the background first, which avoids flicker. In return paintEvent must
    // cover the whole widget, and it does so before anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(160, 120);
}

void CFrameCanvas::SetFrame(std::shared_ptr<const cv::Mat> frame, const QString& name,
                            bool undecodable) {
    // The shared pointer keeps the pixels alive for repainting even if the cache drops the frame.
    // The failed flag separates a frame that cannot be decoded from having no frame yet, which
    // paints only the dark background.
    image = std::move(frame);
    fileName = name;
    failed = undecodable;
    update();
}

void CFrameCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(32, 32, 32));
    if (failed || !image || image->empty()) {
        if (failed) {
            painter.setPen(QColor(230, 230, 230));
            painter.drawText(rect(), Qt::AlignCenter, QString("Cannot decode\n%1").arg(fileName));
        }
        return;
    }
    const cv::Mat& mat = *image;
    // A view of the decoded bytes; the frame outlives the paint.
    const QImage view(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step),
                      QImage::Format_BGR888);
    // The smaller ratio fits the whole frame in. In a view of 960 × 600 a frame of 640 × 480 has
    // ratios 1.5 and 1.25, so it is drawn at 800 × 600 with 80 pixels free on either side. The
    // minimum of 1 keeps a very flat frame from vanishing.
    const double scale =
        std::min(static_cast<double>(width()) / mat.cols, static_cast<double>(height()) / mat.rows);
    const int w = std::max(1, static_cast<int>(mat.cols * scale));
    const int h = std::max(1, static_cast<int>(mat.rows * scale));
    const QRect target((width() - w) / 2, (height() - h) / 2, w, h);
    // Smoothing is used only when shrinking; an enlarged frame keeps its pixels sharp.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
    painter.drawImage(target, view);
}

// --- Time line -----------------------------------------------------------------------

CLabelStrip::CLabelStrip(QWidget* parent) : QWidget(parent) {
    // Takes focus by click and by Tab. Keys the strip does not handle itself go on to the parent,
    // where the editor window's keyPressEvent acts on them.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(40);
    setMouseTracking(false);
}

void CLabelStrip::SetLabels(const std::vector<FrameLabel>* frameLabels) {
    // The strip borrows the vector and does not copy it, so the owner must keep it in place and
    // call update after changing it. The window passes its own document.labels, whose address
    // stays the same when another document is assigned.
    labels = frameLabels;
    update();
}

void CLabelStrip::SetMarks(std::size_t frame,
                           std::optional<std::pair<std::size_t, std::size_t>> range) {
    current = frame;
    selection = range;
    update();
}

int CLabelStrip::CellLeft(std::size_t frame) const {
    // Without labels the count is taken as 1, which avoids dividing by zero. With 3 frames on 100
    // pixels the cells begin at 0, 33 and 66, and frame 3 gives 100, so the right edge of the last
    // cell is the edge of the widget. The product is formed in 64 bits.
    const std::size_t n = labels != nullptr && !labels->empty() ? labels->size() : 1;
    return static_cast<int>(static_cast<long long>(frame) * width() / static_cast<long long>(n));
}

std::size_t CLabelStrip::FrameAt(int x) const {
    if (labels == nullptr || labels->empty() || width() <= 0) {
        return 0;
    }
    const long long n = static_cast<long long>(labels->size());
    // With 3 frames on 100 pixels, x = 50 gives 150 / 100, so frame 1. A drag can leave the
    // widget: positions left of it give frame 0 and those right of it the last frame.
    const long long frame = static_cast<long long>(std::max(0, x)) * n / width();
    return static_cast<std::size_t>(std::clamp<long long>(frame, 0, n - 1));
}

void CLabelStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (labels == nullptr || labels->empty()) {
        return;
    }
    const int top = 6;
    const int cellHeight = height() - top - 2;
    const QFontMetrics metrics(font());
    // Painted in layers: the runs first, then the selection tint, then the current frame's outline
    // and marker, so that the later ones stay visible. One rectangle per run is enough, however
    // many frames it has.
    for (const LabelRun& run : ComputeLabelRuns(*labels)) {
        const int x0 = CellLeft(run.first);
        // At least one pixel wide, or a short run would disappear when there are more frames than
        // pixels.
        const int x1 = std::max(x0 + 1, CellLeft(run.last + 1));
        const QRect cells(x0, top, x1 - x0, cellHeight);
        if (!run.label) {
            painter.fillRect(cells, kMissingColour);
            painter.fillRect(cells, QBrush(kMissingHatch, Qt::BDiagPattern));
        } else {
            painter.fillRect(cells, LabelColour(*run.label));
            const QString text = QString::fromStdString(*run.label);
            // The text is left out when it does not fit with 6 pixels to spare; the colour then
            // has to identify the run.
            if (!text.isEmpty() && metrics.horizontalAdvance(text) + 6 <= cells.width()) {
                painter.setPen(Qt::black);
                painter.drawText(cells, Qt::AlignCenter, text);
            }
        }
        // Run boundaries stay visible between runs of similar colours.
        painter.fillRect(QRect(x1 - 1, top, 1, cellHeight), QColor(0, 0, 0, 90));
    }
    if (selection) {
        const int x0 = CellLeft(selection->first);
        const int x1 = std::max(x0 + 2, CellLeft(selection->second + 1));
        // Drawn with an alpha of 70 out of 255, so the label colours and texts show through.
        painter.fillRect(
            QRect(x0, top, x1 - x0, cellHeight),
            QColor(kSelectionColour.red(), kSelectionColour.green(), kSelectionColour.blue(), 70));
        painter.setPen(QPen(kSelectionColour, 2));
        painter.drawRect(QRect(x0 + 1, top + 1, x1 - x0 - 2, cellHeight - 2));
    }
    // The current frame: a frame of its cell and a marker above it.
    const int x0 = CellLeft(current);
    const int x1 = std::max(x0 + 2, CellLeft(current + 1));
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRect(QRect(x0, top, x1 - x0, cellHeight));
    const int middle = (x0 + x1) / 2;
    const QPoint marker[] = {{middle - 5, 0}, {middle + 5, 0}, {middle, top}};
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(marker, 3);
}

void CLabelStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        Q_EMIT FramePicked(FrameAt(event->position().toPoint().x()),
                           (event->modifiers() & Qt::ShiftModifier) != 0);
    }
}

void CLabelStrip::mouseMoveEvent(QMouseEvent* event) {
    // Move events carry the held buttons in buttons(), while button() is empty for them. A drag
    // always extends, so the frame that was pressed first becomes the start of the selection.
    if ((event->buttons() & Qt::LeftButton) != 0) {
        Q_EMIT FramePicked(FrameAt(event->position().toPoint().x()), true);
    }
}

// --- Undo steps ------------------------------------------------------------------------

class CLabelEditCommand : public QUndoCommand {
  public:
    // Takes the edit already computed. QUndoStack::push calls redo at once, and that is how an
    // edit reaches the document the first time; applying it before the push as well would do it
    // twice.
    CLabelEditCommand(CLabelEditorWnd* window, LabelEdit labelEdit, const QString& text)
        : QUndoCommand(text), window(window), edit(std::move(labelEdit)) {}
    void redo() override { window->ApplyEdit(edit, false); }
    void undo() override { window->ApplyEdit(edit, true); }

  private:
    // Not owned. The stack holding these commands is a child of the window.
    CLabelEditorWnd* window;
    LabelEdit edit;
};

// --- The window ------------------------------------------------------------------------

CLabelEditorWnd::CLabelEditorWnd(QWidget* parent) : QWidget(parent, Qt::Window) {
    // The undo stack and the timer must exist before CreateWidgets and CreateActions connect
    // handlers that use them. The question on closing and the error message are kept as functions,
    // so closeEvent and Save do not depend on message boxes.
    setObjectName("labelEditor");
    undoStack = new QUndoStack(this);
    playTimer = new QTimer(this);
    connect(playTimer, &QTimer::timeout, this, &CLabelEditorWnd::OnPlayTick);
    askSaveOnClose = [this] {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, windowTitle(), QString("Save the labels of %1?").arg(directory),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        return answer == QMessageBox::Save      ? ECloseChoice::kSave
               : answer == QMessageBox::Discard ? ECloseChoice::kDiscard
                                                : ECloseChoice::kCancel;
    };
    showError = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    CreateWidgets();
    CreateActions();
    connect(undoStack, &QUndoStack::cleanChanged, this, [this] { RefreshTitle(); });
    resize(960, 760);
}

CLabelEditorWnd::~CLabelEditorWnd() {
    // The decoding threads end before the widgets they report to.
    cache.reset();
    // The undo stack, a child, reports being emptied when it is destroyed,
    // after this object's own members are gone.
    undoStack->disconnect(this);
}

void CLabelEditorWnd::CreateWidgets() {
    auto* layout = new QVBoxLayout(this);
    warningBar = new QLabel(this);
    warningBar->setObjectName("warningBar");
    warningBar->setTextFormat(Qt::PlainText);
    warningBar->setWordWrap(true);
    warningBar->setStyleSheet(
        "QLabel { background: #fff1c2; border: 1px solid #d9b44a; padding: 4px; }");
    warningBar->hide();
    layout->addWidget(warningBar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    canvas = new CFrameCanvas(splitter);
    canvas->setObjectName("frameCanvas");
    segmentList = new QTreeWidget(splitter);
    segmentList->setObjectName("segmentList");
    segmentList->setColumnCount(4);
    segmentList->setHeaderLabels({"First", "Last", "Frames", "Label"});
    segmentList->setRootIsDecorated(false);
    segmentList->setUniformRowHeights(true);
    // The list, the buttons and the speed box take no focus, so a click on them leaves the
    // keyboard with the strip or the label field and the editing keys go on working.
    segmentList->setFocusPolicy(Qt::NoFocus);
    segmentList->header()->setStretchLastSection(true);
    segmentList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    splitter->addWidget(canvas);
    splitter->addWidget(segmentList);
    segmentList->setMinimumWidth(250);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({690, 270});
    layout->addWidget(splitter, 1);

    positionLine = new QLabel(this);
    positionLine->setObjectName("positionLine");
    positionLine->setTextFormat(Qt::PlainText);
    layout->addWidget(positionLine);

    strip = new CLabelStrip(this);
    strip->setObjectName("labelStrip");
    layout->addWidget(strip);

    auto* row = new QHBoxLayout;
    auto* caption = new QLabel("&Label:", this);
    labelField = new QLineEdit(this);
    labelField->setObjectName("labelField");
    caption->setBuddy(labelField);
    completerModel = new QStringListModel(this);
    completer = new QCompleter(completerModel, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    labelField->setCompleter(completer);
    // Lets eventFilter see Escape before the field does.
    labelField->installEventFilter(this);
    auto* coarButton = new QPushButton("&Coarticulation (C)", this);
    auto* emptyButton = new QPushButton("&Empty (Del)", this);
    auto* saveButton = new QPushButton("&Save (Ctrl+S)", this);
    for (QPushButton* button : {coarButton, emptyButton, saveButton}) {
        button->setFocusPolicy(Qt::NoFocus);
    }
    playSpeed = new QComboBox(this);
    playSpeed->setObjectName("playSpeed");
    playSpeed->setFocusPolicy(Qt::NoFocus);
    playSpeed->setToolTip("Play speed (Space plays and stops)");
    for (const CReviewSpeed& speed : kReviewSpeeds) {
        // The rate goes in as item data. The signal is connected further down, after the items are
        // added, so filling the box does not call SetPlayRate.
        playSpeed->addItem(speed.text, speed.rate);
    }
    row->addWidget(caption);
    row->addWidget(labelField, 1);
    row->addWidget(coarButton);
    row->addWidget(emptyButton);
    row->addWidget(new QLabel("Play:", this));
    row->addWidget(playSpeed);
    row->addWidget(saveButton);
    layout->addLayout(row);

    connect(strip, &CLabelStrip::FramePicked, this,
            [this](std::size_t frame, bool extend) { MoveTo(frame, extend); });
    connect(segmentList, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { OnSegmentClicked(item); });
    connect(segmentList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { OnSegmentDoubleClicked(item); });
    connect(coarButton, &QPushButton::clicked, this,
            [this] { SetLabel(std::string(kCoarticulationLabel)); });
    connect(emptyButton, &QPushButton::clicked, this, [this] { SetLabel(std::string()); });
    connect(saveButton, &QPushButton::clicked, this, [this] { Save(); });
    // Also reached through the completer's list, which hands Enter on to the
    // field after completing the text.
    connect(labelField, &QLineEdit::returnPressed, this, [this] { CommitLabelField(); });
    connect(playSpeed, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) {
            SetPlayRate(playSpeed->itemData(index).toInt());
        }
    });
}

void CLabelEditorWnd::CreateActions() {
    auto add = [this](const QList<QKeySequence>& keys, auto handler) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        // With the window context a shortcut works whichever child has the focus. The action must
        // also be added to the window, since an action that belongs to no widget receives no
        // shortcuts.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    add({QKeySequence(Qt::CTRL | Qt::Key_Z)}, [this] { Undo(); });
    add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)},
        [this] { Redo(); });
    add({QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { Save(); });
}

bool CLabelEditorWnd::Open(const QString& folder, QString& error) {
    // Set before loading because LoadDocument and its error texts read it.
    directory = QDir::cleanPath(folder);
    if (!LoadDocument(error)) {
        return false;
    }
    // Suggestions from the other sequences come once the window is up.
    QTimer::singleShot(0, this, [this] {
        siblingGlosses = SiblingGlosses(directory.toStdString());
        RefreshCompleter();
    });
    return true;
}

// Everything that can fail is done first, on local variables. When it returns false, the open
// document, its cache and its undo steps are still as they were.
bool CLabelEditorWnd::LoadDocument(QString& error) {
    const std::string dir = directory.toStdString();
    if (!IsDirectory(dir)) {
        error = QString("%1 is not a folder").arg(directory);
        return false;
    }
    CDirListing listing = ListDirectory(dir, "*.jpg");
    if (listing.failed) {
        error = QString("Cannot list the frames of %1").arg(directory);
        return false;
    }
    if (!listing.started || listing.names.empty()) {
        error = QString("No frames (*.jpg) in %1").arg(directory);
        return false;
    }
    // Built before the names are moved into OpenLabelDocument. Paths and names keep the same
    // order, so a frame index means the same picture in the cache and in the document.
    std::vector<std::string> paths;
    paths.reserve(listing.names.size());
    for (const std::string& name : listing.names) {
        paths.push_back(JoinPath(dir, name));
    }
    LabelDocument loaded;
    std::string reason;
    if (!OpenLabelDocument(dir, std::move(listing.names), loaded, reason)) {
        error = QString::fromStdString(reason);
        return false;
    }
    // The old decoding ends before the document changes. A report from it may still be queued;
    // OnFrameDecoded then merely asks the new cache for the current frame.
    cache.reset();
    document = std::move(loaded);
    // The commands hold edits made for the old document and must not be applied to the new one.
    // Clearing also makes the stack clean, so the new document starts without unsaved changes.
    undoStack->clear();
    current = 0;
    anchor.reset();
    shownFrame.reset();
    selectionRange.reset();
    cache = std::make_unique<CFrameCache>(
        std::move(paths), kCacheBytes, kDecodeWorkers, [this](std::size_t frame) {
            // Runs on a decoding thread, so the report is posted to the interface thread. Call
            // would block the decoder until that thread is free, and the two would wait for each
            // other if the interface thread were just then ending the cache.
            decodedCaller.Post([this, frame] { OnFrameDecoded(frame); });
        });
    strip->SetLabels(&document.labels);
    const QString warning = QString::fromStdString(LineCountWarning(document));
    warningBar->setText(warning);
    warningBar->setVisible(!warning.isEmpty());
    // Computes the runs and fills the list, strip and suggestions; the frame is asked for last,
    // when the cache and the names are in place.
    RefreshLabels();
    RefreshTitle();
    ShowCurrentFrame();
    return true;
}

void CLabelEditorWnd::ReloadIfUnchanged() {
    if (HasUnsavedChanges() || directory.isEmpty()) {
        return;
    }
    // Remembered because LoadDocument goes back to frame 0. If the folder shrank from 100 frames
    // to 50, index 80 becomes 49. When loading fails the message is dropped and the old document
    // stays open.
    const std::size_t keep = current;
    QString error;
    if (LoadDocument(error)) {
        MoveTo(std::min(keep, document.FrameCount() - 1), false);
    }
}

bool CLabelEditorWnd::HasUnsavedChanges() const {
    return !undoStack->isClean();
}

std::pair<std::size_t, std::size_t> CLabelEditorWnd::EditRange() const {
    // What an edit applies to: the selection if there is one, otherwise just the current frame.
    // Both ends are inclusive.
    if (selectionRange) {
        return *selectionRange;
    }
    return {current, current};
}

QStringList CLabelEditorWnd::CompletionGlosses() const {
    return completerModel->stringList();
}

QString CLabelEditorWnd::PositionText() const {
    return positionLine->text();
}

QString CLabelEditorWnd::WarningText() const {
    // Asks whether the bar itself is hidden, not whether the window is on screen, so the text is
    // also found before the window is first shown.
    return warningBar->isVisibleTo(this) ? warningBar->text() : QString();
}

bool CLabelEditorWnd::FrameShown(std::size_t frame) const {
    // An empty shownFrame equals no frame number, so this is false until a first frame has been
    // displayed.
    return shownFrame == frame;
}

std::size_t CLabelEditorWnd::CachedBytes() const {
    return cache ? cache->BytesHeld() : 0;
}

void CLabelEditorWnd::MoveTo(std::size_t frame, bool extend) {
    if (document.FrameCount() == 0) {
        return;
    }
    // Callers may pass a number past the end and rely on this limit, as the Right and Page Down
    // keys do.
    frame = std::min(frame, document.FrameCount() - 1);
    if (extend) {
        // The first extending move fixes the anchor at the current frame, and later ones keep it.
        // From frame 10, extending to 14 selects 10 to 14; going on to 8 selects 8 to 10. A plain
        // move drops both anchor and selection.
        if (!anchor) {
            anchor = current;
        }
        selectionRange = std::minmax(*anchor, frame);
    } else {
        anchor.reset();
        selectionRange.reset();
    }
    if (frame != current) {
        // Tells the cache which way the user is going. A move that stays on the same frame keeps
        // the last direction.
        direction = frame > current ? 1 : -1;
    }
    current = frame;
    RefreshMarks();
    ShowCurrentFrame();
}

void CLabelEditorWnd::SelectRange(std::size_t first, std::size_t last) {
    if (document.FrameCount() == 0) {
        return;
    }
    // The order matters: last is limited to the document first, then first to last, so the range
    // is never reversed. The current frame does not move, and the anchor at first lets a later
    // Shift move extend from there.
    last = std::min(last, document.FrameCount() - 1);
    first = std::min(first, last);
    selectionRange = std::make_pair(first, last);
    anchor = first;
    RefreshMarks();
}

void CLabelEditorWnd::ClearSelection() {
    anchor.reset();
    selectionRange.reset();
    RefreshMarks();
}

void CLabelEditorWnd::SetLabel(const FrameLabel& label) {
    const auto [first, last] = EditRange();
    LabelEdit edit;
    // An edit that cannot be made or would change nothing is not pushed, so it leaves no empty
    // undo step and does not mark the document as modified.
    if (!MakeLabelEdit(document, first, last, label, edit) || IsNoOpEdit(edit)) {
        return;
    }
    const QString frames = first == last ? QString("frame %1").arg(first + 1)
                                         : QString("frames %1-%2").arg(first + 1).arg(last + 1);
    // The push itself changes the document, through redo and ApplyEdit. Step texts count frames
    // from 1: indexes 2 to 6 with an empty label give "Label frames 3-7 (empty)".
    undoStack->push(new CLabelEditCommand(this, std::move(edit),
                                          QString("Label %1 %2").arg(frames, LabelShown(label))));
}

void CLabelEditorWnd::ApplyEdit(const LabelEdit& edit, bool undo) {
    // Meant for CLabelEditCommand alone. A direct call would change the labels behind the undo
    // stack, and the document would still count as saved.
    if (undo) {
        RevertLabelEdit(document, edit);
    } else {
        ApplyLabelEdit(document, edit);
    }
    RefreshLabels();
}

bool CLabelEditorWnd::Save() {
    if (document.FrameCount() == 0) {
        return false;
    }
    // An optional hook that can forbid saving; an empty answer permits it. It is asked before
    // anything is written.
    if (saveRefusal) {
        const QString refusal = saveRefusal(directory);
        if (!refusal.isEmpty()) {
            showError(refusal);
            return false;
        }
    }
    std::string reason;
    if (!SaveLabelDocument(document, reason)) {
        showError(QString::fromStdString(reason));
        return false;
    }
    // Only after the file has been written. The stack remembers this point, so undoing past it
    // makes the window modified again and redoing back to it makes it clean.
    undoStack->setClean();
    warningBar->hide();
    RefreshTitle();
    return true;
}

void CLabelEditorWnd::Undo() {
    undoStack->undo();
}

void CLabelEditorWnd::Redo() {
    undoStack->redo();
}

void CLabelEditorWnd::TogglePlay() {
    if (playTimer->isActive()) {
        playTimer->stop();
        return;
    }
    // On the last frame there is nothing to play, so the timer is not started.
    if (current + 1 >= document.FrameCount()) {
        return;
    }
    direction = 1;
    // The interval is a whole number of milliseconds: 30 frames per second give 33, 15 give 66 and
    // 5 give 200. Rate 0 gives interval 0, which fires whenever the event loop has nothing else to
    // do.
    playTimer->start(playRate > 0 ? 1000 / playRate : 0);
}

bool CLabelEditorWnd::Playing() const {
    return playTimer->isActive();
}

void CLabelEditorWnd::SetPlayRate(int framesPerSecond) {
    playRate = std::max(0, framesPerSecond);
    // Starting a running timer again replaces its interval, so a new speed takes effect during
    // play.
    if (playTimer->isActive()) {
        playTimer->start(playRate > 0 ? 1000 / playRate : 0);
    }
}

void CLabelEditorWnd::OnPlayTick() {
    // Each frame is shown before the next: a slow decode slows Play down.
    if (!FrameShown(current)) {
        return;
    }
    if (current + 1 >= document.FrameCount()) {
        playTimer->stop();
        return;
    }
    MoveTo(current + 1, false);
}

void CLabelEditorWnd::RefreshLabels() {
    // The runs come first, because RefreshSegments fills its rows from them and RefreshMarks looks
    // up the current row in them.
    runs = ComputeLabelRuns(document.labels);
    strip->update();
    RefreshSegments();
    RefreshMarks();
    RefreshCompleter();
}

void CLabelEditorWnd::RefreshSegments() {
    segmentList->setUpdatesEnabled(false);
    segmentList->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(runs.size()));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const LabelRun& run = runs[i];
        auto* item = new QTreeWidgetItem(
            QStringList{QString::number(run.first + 1), QString::number(run.last + 1),
                        QString::number(run.Count()), LabelShown(run.label)});
        // The row's index into runs, which the click handlers use to find the run again. The list
        // is rebuilt whenever runs is, so the two agree. The visible numbers count from 1.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
        for (int column = 0; column < 3; ++column) {
            item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        }
        if (run.label) {
            item->setIcon(3, [&] {
                QPixmap swatch(12, 12);
                swatch.fill(LabelColour(*run.label));
                return QIcon(swatch);
            }());
        } else {
            item->setForeground(3, kMissingHatch);
        }
        items.push_back(item);
    }
    segmentList->addTopLevelItems(items);
    segmentList->setUpdatesEnabled(true);
}

void CLabelEditorWnd::RefreshMarks() {
    strip->SetMarks(current, selectionRange);
    // Returns before the names and labels are indexed, which would be out of range in an empty
    // document.
    if (document.FrameCount() == 0) {
        positionLine->clear();
        return;
    }
    positionLine->setText(QString("Frame %1 of %2: %3 - %4")
                              .arg(current + 1)
                              .arg(document.FrameCount())
                              .arg(QString::fromStdString(document.frameNames[current]))
                              .arg(LabelShown(document.labels[current])));
    const auto [first, last] = EditRange();
    labelField->setPlaceholderText(
        first == last ? QString("Label of frame %1, then Enter").arg(first + 1)
                      : QString("Label of frames %1-%2, then Enter").arg(first + 1).arg(last + 1));
    // The run of the current frame is the list's current row.
    const auto run =
        std::upper_bound(runs.begin(), runs.end(), current,
                         [](std::size_t frame, const LabelRun& r) { return frame < r.first; });
    // The search finds the first run that begins after the current frame, and the run before it is
    // the one wanted. With runs beginning at 0, 5 and 9 and frame 6 current, it finds index 2, so
    // row 1 is selected.
    if (run != runs.begin()) {
        const int row = static_cast<int>(run - runs.begin()) - 1;
        if (QTreeWidgetItem* item = segmentList->topLevelItem(row)) {
            // The list only follows the current frame here, so it must not report the change as if
            // the user had made it.
            const QSignalBlocker block(segmentList);
            segmentList->setCurrentItem(item);
            segmentList->scrollToItem(item);
        }
    }
}

void CLabelEditorWnd::RefreshTitle() {
    // Qt replaces the [*] by an asterisk while the window is marked modified and by nothing
    // otherwise; without it setWindowModified would not show in the title.
    setWindowTitle(QString(kReviewTitlePrefix) + QDir::toNativeSeparators(directory) + "[*]");
    setWindowModified(HasUnsavedChanges());
}

void CLabelEditorWnd::RefreshCompleter() {
    // The set removes duplicates between the other sequences and this document, but labels that
    // differ in case both stay. Sorting without regard to case then puts them next to each other.
    std::set<std::string> unique(siblingGlosses.begin(), siblingGlosses.end());
    for (std::string& gloss : GlossesOf(document.labels)) {
        unique.insert(std::move(gloss));
    }
    QStringList glosses;
    for (const std::string& gloss : unique) {
        glosses.push_back(QString::fromStdString(gloss));
    }
    glosses.sort(Qt::CaseInsensitive);
    // Setting the list resets the completer's model, so it is left alone when an edit brought no
    // change in the glosses.
    if (glosses != completerModel->stringList()) {
        completerModel->setStringList(glosses);
    }
}

void CLabelEditorWnd::ShowCurrentFrame() {
    if (!cache || document.FrameCount() == 0) {
        return;
    }
    // Asks for the frame, with the direction as a hint, before looking whether it is there. If it
    // is not, the cache's report leads back here through OnFrameDecoded.
    cache->Want(current, direction);
    CCachedFrame frame;
    if (!cache->Get(current, frame)) {
        // The frame before stays on screen until this one is decoded.
        return;
    }
    // A frame the cache delivers without an image could not be decoded; the canvas then shows its
    // name and an error text.
    canvas->SetFrame(frame.image, QString::fromStdString(document.frameNames[current]),
                     frame.image == nullptr);
    shownFrame = current;
    Q_EMIT FrameDisplayed(current);
}

void CLabelEditorWnd::OnFrameDecoded(std::size_t frame) {
    // Reports for other frames, such as those read ahead, need no repaint, and neither does one
    // for a frame already on screen.
    if (frame == current && shownFrame != current) {
        ShowCurrentFrame();
    }
}

void CLabelEditorWnd::OnSegmentClicked(QTreeWidgetItem* item) {
    const std::size_t index = item->data(0, Qt::UserRole).toULongLong();
    // Selects the run but leaves the current frame where it is, so the picture does not change; a
    // double click also goes to the run's first frame.
    if (index < runs.size()) {
        SelectRange(runs[index].first, runs[index].last);
    }
}

void CLabelEditorWnd::OnSegmentDoubleClicked(QTreeWidgetItem* item) {
    const std::size_t index = item->data(0, Qt::UserRole).toULongLong();
    if (index < runs.size()) {
        const LabelRun run = runs[index];
        // The move has to come first, since a move without extending clears the selection that
        // SelectRange then sets.
        MoveTo(run.first, false);
        SelectRange(run.first, run.last);
    }
}

void CLabelEditorWnd::CommitLabelField() {
    const QString text = labelField->text();
    // A label is one line of label.txt.
    QString line = text;
    line.remove('\r');
    line.remove('\n');
    // An empty field is committed too and gives the range an empty label, which is not the same as
    // removing the line.
    SetLabel(line.toStdString());
    labelField->clear();
    strip->setFocus(Qt::OtherFocusReason);
}

bool CLabelEditorWnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == labelField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Leaves the field without applying the text. Returning true keeps the key from the field
        // and from the window, where Escape would also clear the selection.
        if (key->key() == Qt::Key_Escape) {
            labelField->clear();
            strip->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CLabelEditorWnd::keyPressEvent(QKeyEvent* event) {
    const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
    // Shift extends the selection and the keypad flag merely says where the key sits, so both are
    // allowed. A key with Ctrl, Alt or Meta goes to the base class and is not taken for an editing
    // key.
    const bool plain = (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0;
    const std::size_t n = document.FrameCount();
    if (!plain || n == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Left:
            // Frame numbers are unsigned, so 0 - 1 would wrap to a huge value that MoveTo would
            // turn into the last frame. Page Up needs the same care: from frame 4 it goes to 0.
            MoveTo(current > 0 ? current - 1 : 0, extend);
            break;
        case Qt::Key_Right:
            MoveTo(current + 1, extend);
            break;
        case Qt::Key_PageUp:
            MoveTo(current > kPageFrames ? current - kPageFrames : 0, extend);
            break;
        case Qt::Key_PageDown:
            MoveTo(current + kPageFrames, extend);
            break;
        case Qt::Key_Home:
            MoveTo(0, extend);
            break;
        case Qt::Key_End:
            MoveTo(n - 1, extend);
            break;
        case Qt::Key_Space:
            TogglePlay();
            break;
        case Qt::Key_C:
            // Shift+C is accepted but changes nothing.
            if (!extend) {
                SetLabel(std::string(kCoarticulationLabel));
            }
            break;
        case Qt::Key_Delete:
            SetLabel(std::string());
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Only moves to the label field; the label is set when Enter is pressed there.
            labelField->setFocus(Qt::OtherFocusReason);
            break;
        case Qt::Key_Escape:
            ClearSelection();
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void CLabelEditorWnd::closeEvent(QCloseEvent* event) {
    if (HasUnsavedChanges()) {
        switch (askSaveOnClose()) {
            case ECloseChoice::kSave:
                // When saving is refused or fails, the window stays open with its changes, and
                // Save has already shown the reason.
                if (!Save()) {
                    event->ignore();
                    return;
                }
                break;
            case ECloseChoice::kDiscard:
                break;
            case ECloseChoice::kCancel:
                event->ignore();
                return;
        }
    }
    // By default closing only hides a widget, so a running timer would go on stepping through
    // frames out of sight. It is stopped only once the close is certain; after a cancel Play goes
    // on.
    playTimer->stop();
    event->accept();
}
