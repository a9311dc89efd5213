// The main dialog "Frame Labeler of ASL": three frame panes, the labeling
// controls and the menu of every command. It owns the engine for its whole life.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/AslEngine.h"
#include "ui/DialogUnits.h"
#include "ui/GuiCall.h"
#include "ui/UserPrompts.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class CLabelerDlg;
class CLabelEditorWnd;
class CMyView;
class CProgressWindow;
class QString;

inline constexpr const char* kLabelerCaption = "Frame Labeler of ASL";
inline constexpr const char* kResultHere = "Result Here";
inline constexpr const char* kPickDirectoryTitle = "Pick a Directory";
inline constexpr const char* kSelectFileTitle = "Select an input file...";
inline constexpr const char* kModelFilter = "ASL Data Files(*.asl)";
inline constexpr const char* kLanguageModelFilter = "ASL Lan Model Files(*.lm)";
inline constexpr const char* kFilenameTooShort = "The filename is too short";
inline constexpr const char* kDatabaseLabelled =
    " All the seuqence is labelled, Please Save the txt file";
inline constexpr const char* kStopLabelingQuestion =
    "Stop labeling and close? The lines written so far stay in label.txt.";

// Worker routines; each takes the dialog and returns 0.
unsigned LabelOneSequenceWorker(CLabelerDlg* dialog);
unsigned LabelDatabaseWorker(CLabelerDlg* dialog);
unsigned CategoryCollectionThread(CLabelerDlg* dialog);
// Recognises the sign in `directory` with the engine's eigen model.
unsigned RecognizeSignWorker(CLabelerDlg* dialog);

// Hand-snapshot file name: "<dir>/hand<number>.bmp", at least four digits.
std::string HandSnapshotPath(const std::string& sequenceDir, int number);

// A dialog check box as the engine reads it from any thread.
class CCheckBoxControl : public ICheckControl {
  public:
    CCheckBoxControl(CGuiCaller& caller, QCheckBox*& box) : caller(caller), box(box) {}
    bool IsChecked() override;

  private:
    CGuiCaller& caller;
    QCheckBox*& box;
};

// The Coarticulation box and the label edit, read together in one call to
// the interface thread.
class CLabelControlsReader : public ILabelControls {
  public:
    CLabelControlsReader(CGuiCaller& caller, QCheckBox*& box, QLineEdit*& edit)
        : caller(caller), box(box), edit(edit) {}
    CLabelControlsState Read() override;

  private:
    CGuiCaller& caller;
    QCheckBox*& box;
    QLineEdit*& edit;
};

// A dialog edit box as the engine reads it from any thread.
class CLineEditControl : public ITextControl {
  public:
    CLineEditControl(CGuiCaller& caller, QLineEdit*& edit) : caller(caller), edit(edit) {}
    std::string GetText() override;

  private:
    CGuiCaller& caller;
    QLineEdit*& edit;
};

class CLabelerDlg : public QDialog, public IOwnerWindow {
    Q_OBJECT
  public:
    // Without `prompts`, Qt's own dialogs ask the operator.
    explicit CLabelerDlg(std::unique_ptr<IUserPrompts> prompts = nullptr,
                         QWidget* parent = nullptr);
    ~CLabelerDlg() override;

    // --- Members, the engine first so that it is destroyed last ----------------
    CAslEngine engine;
    std::string resultText;
    // The panes and controls are children of the dialog, which deletes them.
    CMyView* frameView = nullptr;
    CMyView* processedView = nullptr;
    CMyView* relationView = nullptr;
    // Folder chosen for a worker; the category collection rewrites it.
    std::string directory;
    QCheckBox* redoCheck = nullptr;
    QLineEdit* labelEdit = nullptr;
    QCheckBox* coarticulationCheck = nullptr;
    QListWidget* handList = nullptr;
    QLineEdit* resultEdit = nullptr;
    QPushButton* stopButton = nullptr;
    QFrame* processedPlaceholder = nullptr;
    QPushButton* stepButton = nullptr;
    QPushButton* playButton = nullptr;
    QPushButton* saveHandButton = nullptr;
    QComboBox* playSpeed = nullptr;
    QLabel* framePosition = nullptr;
    QIcon icon;
    // Text of the window-menu item (string IDS_ABOUTBOX); empty adds no item.
    std::string aboutBoxText;
    // Ends the process after a two-view merge; tests replace it.
    std::function<void(int)> exitProcess;

    // --- Handlers, on the interface thread ---------------------------------------
    void OnPlay();
    void OnStop();
    void OnStep();
    void OnLabelEditSetFocus();
    // The operator typed into the label edit: the name is what counts now.
    void OnLabelEditTyped();
    void OnCoarticulationClicked();
    void OnHandListSelChange();
    void OnSaveHand();
    void OnTrainModel();
    void OnSaveModel();
    void OnLoadModel();
    void OnRecognizeSentence();
    void OnReadLanguageModel();
    void OnLabelDatabase();
    void OnCombineTwoViews();
    void OnCategorizedRecognizeAll();
    // "&Import a video...": recording, folder, settings, then the import on
    // the worker thread with the progress window.
    void OnImportVideo();
    void OnTrainEigenModel();
    void OnRecognizeSign();
    void OnAbout();
    // "Review &labels...": the label editor on a picked sequence folder.
    void OnReviewLabels();
    // Opens the label editor on `sequenceDir` (or raises the one open there);
    // a folder without frames is reported.
    void OpenLabelReview(const QString& sequenceDir);
    // The open label editor of `sequenceDir`, if any.
    CLabelEditorWnd* LabelEditorFor(const QString& sequenceDir) const;
    // Window-menu command; the lowest four bits of `id` are ignored.
    void OnSysCommand(unsigned id, long long lParam);
    void OnPlaySpeedChanged(int index);
    void EnablePlaybackButtons(bool enable);
    // The own window menu (Minimize, Close and the About item); built anew.
    std::unique_ptr<QMenu> CreateSystemMenu();

    QAction* CommandAction(int id) const;
    QWidget* Control(int id) const;
    const CDialogUnits& DialogUnits() const { return dialogUnits; }

    // True while a worker thread or a collection on this thread runs.
    bool OperationRunning() const { return workerRunning || trainingRunning; }
    // True while a worker that labels sequences runs.
    bool LabelingRunning() const { return workerRunning && labelingWorker; }

    // --- The engine's view of the dialog (any thread) ------------------------------
    bool AskYesNo(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void WalkPosition(int frameOnScreen, int frameCount, const std::string& fileName) override;
    void WalkFinished() override;
    void LabelLineWritten(int lineNumber, const std::string& line) override;

    // --- What the workers do to the controls (any thread) -----------------------------
    void SetResultEditText(const std::string& text);
    void SetRedoChecked(bool checked);
    void SetCoarticulationChecked(bool checked);
    void SetDirectory(const std::string& path);
    // Message box with OK and no icon.
    void ShowNotice(const std::string& text);
    // Called by the database walk before each sequence: false when a label
    // editor holds unsaved labels of `sequenceDir`; otherwise editors of it
    // may not save until the walk ends or moves on, and true.
    bool ClaimSequenceForWalk(const std::string& sequenceDir);
    // Why an editor of `sequenceDir` may not save now (a walk writes its
    // label.txt); empty when it may.
    QString SaveRefusalFor(const QString& sequenceDir) const;

  Q_SIGNALS:
    // A worker thread has ended and been joined.
    void WorkerFinished();

  public Q_SLOTS:
    // Closing waits for a running worker or collection to stop; during a
    // labeling walk it asks first.
    void done(int result) override;
    // Closes as Cancel does, without the question (a timed close).
    void RejectWithoutAsking();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void OnInitDialog();
    void CreateControls(QWidget* client);
    void CreateMenu(QMenuBar* bar);
    void CreatePaneView(int placeholderId, CMyView*& view);
    void RegisterControl(int id, const char* name, QWidget* widget);
    // Folder picker; nothing when cancelled.
    std::optional<std::string> PickFolder();
    // The file dialog of a file command, with the length rule applied.
    std::optional<std::string> PickFileFor(const std::string& filter, bool mustExist);
    // Refuses a command while an operation runs; true when refused.
    bool RefuseWhileBusy();
    void StartWorker(unsigned (*routine)(CLabelerDlg*));
    // Runs `task` on the worker thread; `then` runs on this thread after it
    // has been joined.
    void StartWorkerTask(std::function<void()> task, std::function<void()> then);
    // The end of an import: the result, then labeling or review on offer.
    void OfferImportedSequence(const std::string& sequenceDir, bool complete,
                               const std::string& summary);
    // Runs `routine` on the worker thread for the folder already in `directory`.
    void LaunchWorker(unsigned (*routine)(CLabelerDlg*));
    // Leaves the dialog as a collection on this thread must when it has ended;
    // true when the dialog was closed meanwhile.
    bool EndTrainingOnThisThread();
    void OnWorkerFinished();
    void StopWorker();
    void SetCommandsEnabled(bool enabled);
    void ShowSystemMenu(const QPoint& globalPosition);
    bool HandleShortcut(QKeyEvent* key);
    std::string MessageTitle() const;

    CGuiCaller caller;
    std::unique_ptr<IUserPrompts> prompts;
    CCheckBoxControl coarticulationControl;
    CLineEditControl labelEditControl;
    CLabelControlsReader labelControlsReader;
    CDialogUnits dialogUnits;
    std::map<int, QWidget*> controls;
    std::map<int, QAction*> commands;
    std::thread worker;
    bool workerRunning = false;
    bool labelingWorker = false;
    bool trainingRunning = false;
    bool askingToClose = false;
    bool closeWithoutAsking = false;
    std::optional<int> pendingClose;
    // Label editors beside the dialog; they are its children and close with it.
    std::vector<QPointer<CLabelEditorWnd>> labelEditors;
    // Lines of the running walk, shown as runs in the hand list.
    std::vector<std::string> walkLines;
    // Sequence folder of the running labeling walk; empty when none runs.
    QString walkFolder;
    void ShowWalkRuns();
    // True (after telling the operator) when a label editor holds unsaved
    // labels of `folder`.
    bool RefuseForUnsavedLabels(const std::string& folder);
    // Closes every label editor; false when one stays open (Cancel).
    bool CloseLabelEditors();
    // The progress window of a running video import.
    std::unique_ptr<CProgressWindow> importProgress;
};
