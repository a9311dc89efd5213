// The label editor: a window beside the main dialog that shows one
// sequence's frames with their labels on a time line, and lets the operator
// move about, set the label of a range, undo and save label.txt.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "labels/LabelDocument.h"
#include "ui/GuiCall.h"

class CFrameCache;
class QComboBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QStringListModel;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QUndoStack;
struct CCachedFrame;

inline constexpr const char* kReviewTitlePrefix = "Review labels - ";

// Colour of a label on the time line: one per gloss, fixed ones for "coar"
// and the empty label. A frame without a line is drawn hatched in red.
QColor LabelColour(const std::string& label);

// The frame view: keeps the frame's aspect ratio, nearest pixels at 100 % and
// above, smooth below; a placeholder with the file name for an undecodable frame.
class CFrameCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit CFrameCanvas(QWidget* parent = nullptr);
    void SetFrame(std::shared_ptr<const cv::Mat> image, const QString& fileName, bool failed);
    bool ShowsPlaceholder() const { return failed; }
    QSize sizeHint() const override { return {640, 480}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::shared_ptr<const cv::Mat> image;
    QString fileName;
    bool failed = false;
};

// The time line: one cell per frame, the current frame and the selection.
class CLabelStrip : public QWidget {
    Q_OBJECT
  public:
    explicit CLabelStrip(QWidget* parent = nullptr);
    void SetLabels(const std::vector<FrameLabel>* labels);
    void SetMarks(std::size_t current,
                  std::optional<std::pair<std::size_t, std::size_t>> selection);
    // The frame under x (clamped).
    std::size_t FrameAt(int x) const;
    QSize sizeHint() const override { return {800, 44}; }
    QSize minimumSizeHint() const override { return {100, 36}; }

  Q_SIGNALS:
    // Clicked (`extend` with Shift) or dragged to (`extend` always true).
    void FramePicked(std::size_t frame, bool extend);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    int CellLeft(std::size_t frame) const;
    const std::vector<FrameLabel>* labels = nullptr;
    std::size_t current = 0;
    std::optional<std::pair<std::size_t, std::size_t>> selection;
};

class CLabelEditorWnd : public QWidget {
    Q_OBJECT
  public:
    enum class ECloseChoice { kSave, kDiscard, kCancel };

    explicit CLabelEditorWnd(QWidget* parent = nullptr);
    ~CLabelEditorWnd() override;

    // Lists the frames of `directory` and reads its label.txt; false with the
    // reason when there are no frames or label.txt cannot be read.
    bool Open(const QString& directory, QString& error);
    // Reads label.txt again when nothing is unsaved (after a labeling walk).
    void ReloadIfUnchanged();

    const QString& Directory() const { return directory; }
    const LabelDocument& Document() const { return document; }
    bool HasUnsavedChanges() const;
    std::size_t CurrentFrame() const { return current; }
    // First and last selected frame; the current frame when nothing is selected.
    std::pair<std::size_t, std::size_t> EditRange() const;
    bool HasSelection() const { return selectionRange.has_value(); }
    QStringList CompletionGlosses() const;
    QString PositionText() const;
    QString WarningText() const;
    bool FrameShown(std::size_t frame) const;

    // Moves the current frame; `extend` grows the selection from where it was.
    void MoveTo(std::size_t frame, bool extend);
    void SelectRange(std::size_t first, std::size_t last);
    void ClearSelection();
    // Sets the edit range to `label` as one undoable step.
    void SetLabel(const FrameLabel& label);
    bool Save();
    void Undo();
    void Redo();
    void TogglePlay();
    bool Playing() const;
    // Play speed in frames per second, 0 for as fast as frames decode.
    void SetPlayRate(int framesPerSecond);

    // Widgets, for tests and the benchmark.
    CFrameCanvas* canvas = nullptr;
    CLabelStrip* strip = nullptr;
    QTreeWidget* segmentList = nullptr;
    QLineEdit* labelField = nullptr;
    QLabel* positionLine = nullptr;
    QLabel* warningBar = nullptr;
    QComboBox* playSpeed = nullptr;
    QUndoStack* undoStack = nullptr;

    // The questions the window asks; tests replace them.
    std::function<ECloseChoice()> askSaveOnClose;
    std::function<void(const QString& text)> showError;
    // Why saving `directory` is not possible now; empty when it is.
    std::function<QString(const QString& directory)> saveRefusal;

    // Frames decoded and kept now (the benchmark reads it).
    std::size_t CachedBytes() const;

  Q_SIGNALS:
    // The frame on screen changed to a decoded image (or its placeholder).
    void FrameDisplayed(std::size_t frame);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class CLabelEditCommand;
    void CreateWidgets();
    void CreateActions();
    void ApplyEdit(const LabelEdit& edit, bool undo);
    void RefreshLabels();
    void RefreshMarks();
    void RefreshSegments();
    void RefreshTitle();
    void RefreshCompleter();
    void ShowCurrentFrame();
    void OnFrameDecoded(std::size_t frame);
    void OnPlayTick();
    void OnSegmentClicked(QTreeWidgetItem* item);
    void OnSegmentDoubleClicked(QTreeWidgetItem* item);
    void CommitLabelField();
    bool LoadDocument(QString& error);

    QString directory;
    LabelDocument document;
    std::vector<LabelRun> runs;
    std::vector<std::string> siblingGlosses;
    // Hands the decoding threads' news to this thread; declared before the
    // cache, whose threads post to it, so that it outlives them.
    CGuiCaller decodedCaller;
    std::unique_ptr<CFrameCache> cache;
    std::size_t current = 0;
    std::optional<std::size_t> anchor;
    std::optional<std::pair<std::size_t, std::size_t>> selectionRange;
    std::optional<std::size_t> shownFrame;
    int direction = 1;
    int playRate = 0;
    QTimer* playTimer = nullptr;
    QCompleter* completer = nullptr;
    QStringListModel* completerModel = nullptr;
};
