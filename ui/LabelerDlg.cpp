/*
 * Builds the main dialog with its menu, controls and three image panes, and turns clicks and keys
 * into calls on the engine. Walks run on a worker thread started through StartWorker and
 * LaunchWorker; it reaches the widgets through `caller`, which carries the work to the interface
 * thread, and its end comes back as a posted OnWorkerFinished. Training runs on the interface
 * thread itself, so a close during it is put off in pendingClose. walkFolder holds the sequence a
 * walk is writing and keeps label editors from saving over it. Closing goes through done(), which
 * settles the editors and the worker first.
 */
#include "ui/LabelerDlg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>

#include "frames/ImageCodecs.h"
#include "labels/LabelFile.h"
#include "ui/AboutDlg.h"
#include "ui/LabelEditorWnd.h"
#include "ui/MyView.h"
#include "ui/ProgressWindow.h"
#include "ui/ResourceIds.h"

namespace {

// One item of the "&Command" menu.
struct CCommandItem {
    const char* text;
    int id;
    // Becomes the object name of the menu action, by which findChild can reach it.
    const char* name;
    void (CLabelerDlg::*handler)();
};

// The order here is the order in the menu. SetCommandsEnabled goes through this same table, so a
// command added here is also greyed out while an operation runs.
const CCommandItem kCommandItems[] = {
    {"&Train a model", ID_TRAIN_MODEL, "ID_TRAIN_MODEL", &CLabelerDlg::OnTrainModel},
    {"&Save a model", ID_SAVE_MODEL, "ID_SAVE_MODEL", &CLabelerDlg::OnSaveModel},
    {"&Load a model", ID_LOAD_MODEL, "ID_LOAD_MODEL", &CLabelerDlg::OnLoadModel},
    {"&Recognize a sentence", ID_RECOGNIZE_SENTENCE, "ID_RECOGNIZE_SENTENCE",
     &CLabelerDlg::OnRecognizeSentence},
    {"&Read Language Model", ID_READ_LANGUAGE_MODEL, "ID_READ_LANGUAGE_MODEL",
     &CLabelerDlg::OnReadLanguageModel},
    {"Label a database", ID_LABEL_DATABASE, "ID_LABEL_DATABASE", &CLabelerDlg::OnLabelDatabase},
    {"Combine &Twoviews", ID_COMBINE_TWOVIEWS, "ID_COMBINE_TWOVIEWS",
     &CLabelerDlg::OnCombineTwoViews},
    {"&Categoried Recognize ALL", ID_CATEGORIZED_RECOGNIZE_ALL, "ID_CATEGORIZED_RECOGNIZE_ALL",
     &CLabelerDlg::OnCategorizedRecognizeAll},
    {"&Import a video...", ID_IMPORT_VIDEO, "ID_IMPORT_VIDEO", &CLabelerDlg::OnImportVideo},
    {"Train the &eigen model...", ID_TRAIN_EIGEN_MODEL, "ID_TRAIN_EIGEN_MODEL",
     &CLabelerDlg::OnTrainEigenModel},
    {"Recognize a &sign...", ID_RECOGNIZE_SIGN, "ID_RECOGNIZE_SIGN", &CLabelerDlg::OnRecognizeSign},
};

// Play speeds offered beside Step: shown text and frames per second (0 = full).
struct CPlaySpeed {
    const char* text;
    int rate;
};
// The position in this table is also the index in the play speed box; OnPlaySpeedChanged and
// OnInitDialog look the rate up by it. The first entry is the speed the dialog starts with.
const CPlaySpeed kPlaySpeeds[] = {{"Full", 0}, {"30 fps", 30}, {"15 fps", 15}, {"5 fps", 5}};

// The keypad flag is masked out, so the same key on the number pad matches too. The other
// modifiers must match exactly: Ctrl+Shift+Space is not Ctrl+Space.
bool IsKey(const QKeyEvent* key, int code, Qt::KeyboardModifiers modifiers) {
    return key->key() == code && (key->modifiers() & ~Qt::KeypadModifier) == modifiers;
}

// Ctrl+Space (Play/Stop), Ctrl+Right (Step) and Alt+Space (window menu).
bool IsDialogShortcut(const QKeyEvent* key) {
    return IsKey(key, Qt::Key_Space, Qt::ControlModifier) ||
           IsKey(key, Qt::Key_Right, Qt::ControlModifier) ||
           IsKey(key, Qt::Key_Space, Qt::AltModifier);
}

// One path per folder, however it was spelled.
QString FolderKey(const QString& folder) {
    const QFileInfo info(folder);
    // Resolves symbolic links and "..", but gives an empty string for a path that does not exist;
    // such a folder falls back to its tidied absolute path, so two spellings of it through a link
    // stay different.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

// The precision pads the number with zeros to four digits: 35 gives "/hand0035.bmp". A larger
// number simply takes more digits, and even the longest int fits the buffer.
std::string HandSnapshotPath(const std::string& sequenceDir, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/hand%.4d.bmp", number);
    return sequenceDir + name;
}

bool CCheckBoxControl::IsChecked() {
    // The widget belongs to the interface thread, while a worker may be the one asking; Get runs
    // the read over there and hands back its result.
    return caller.Get([this] { return box->isChecked(); });
}

CLabelControlsState CLabelControlsReader::Read() {
    // Both values are read in one trip to the interface thread, so they belong to the same moment.
    // Two separate reads could fall on either side of a click on the box, which empties the edit.
    return caller.Get([this] {
        return CLabelControlsState{box->isChecked(), edit->text().toStdString()};
    });
}

std::string CLineEditControl::GetText() {
    return caller.Get([this] { return edit->text().toStdString(); });
}

CLabelerDlg::CLabelerDlg(std::unique_ptr<IUserPrompts> userPrompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      aboutBoxText(kAboutBoxString),
      exitProcess([](int status) { std::exit(status); }),
      prompts(userPrompts ? std::move(userPrompts) : std::make_unique<CQtPrompts>()),
      coarticulationControl(caller, coarticulationCheck),
      labelEditControl(caller, labelEdit),
      labelControlsReader(caller, coarticulationCheck, labelEdit) {
    setObjectName("IDD_LABELER_DIALOG");
    setWindowTitle(kLabelerCaption);
    setFont(TemplateFont("Comic Sans MS", 8));
    // Dialog units are measured from the font, so the font has to be set before this line, and the
    // units must be known before CreateControls maps its first rectangle.
    dialogUnits = DialogUnitsOf(font());
    icon = ApplicationIcon();

    // The engine's links to the dialog, kept for its whole life.
    engine.coarticulationCheck = &coarticulationControl;
    engine.labelEdit = &labelEditControl;
    engine.labelControls = &labelControlsReader;
    engine.ownerDialog = this;
    engine.progressWindow = std::make_unique<CProgressWindow>();
    // A collection on this thread ("Train a model") waits for its frame
    // workers now and then; the dialog keeps answering meanwhile. An Escape
    // then cancels the progress window, as its pump does, and never reaches
    // the dialog, which it would close. A worker thread has no events of ours
    // to process.
    engine.collectionWaitHook = [this] {
        if (QThread::currentThread() != thread()) {
            return;
        }
        // The progress window has its own way of pumping events, which deals with Escape; another
        // kind of progress object gets the plain event processing below.
        if (auto* progress = dynamic_cast<CProgressWindow*>(engine.progressWindow.get())) {
            progress->ProcessEventsWhileWaiting();
        } else {
            QCoreApplication::processEvents();
        }
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Ties the dialog to the size of its contents, so it cannot be resized; the controls have
    // fixed places and would not follow.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* bar = new QMenuBar(this);
    bar->setNativeMenuBar(false);
    CreateMenu(bar);
    layout->setMenuBar(bar);
    // Template coordinates are those of the client area under the menu.
    auto* client = new QWidget(this);
    // Controls are placed in these same units, so a rectangle passed to du.Map has to stay within
    // 503 by 286 to be visible.
    client->setFixedSize(dialogUnits.X(503), dialogUnits.Y(286));
    layout->addWidget(client);
    CreateControls(client);

    // Needs the controls to exist: it lays the views over the placeholders and reads the index of
    // the speed box.
    OnInitDialog();
    // Installed on the application, so key presses are seen before the focused widget gets them.
    // eventFilter therefore has to sort out events of other windows itself.
    qApp->installEventFilter(this);
}

CLabelerDlg::~CLabelerDlg() {
    // The order matters. The filter goes first so that no event reaches a half-destroyed dialog,
    // then the worker is waited for because its routine uses this object, and last the engine lets
    // go of the views, which the base class deletes as child widgets.
    qApp->removeEventFilter(this);
    StopWorker();
    engine.BindViews(nullptr, nullptr, nullptr);
}

void CLabelerDlg::RegisterControl(int id, const char* name, QWidget* widget) {
    widget->setObjectName(name);
    controls[id] = widget;
}

QWidget* CLabelerDlg::Control(int id) const {
    const auto found = controls.find(id);
    // An unknown id gives null, not an error, so a caller with an id that may be missing has to
    // check.
    return found == controls.end() ? nullptr : found->second;
}

QAction* CLabelerDlg::CommandAction(int id) const {
    const auto found = commands.find(id);
    return found == commands.end() ? nullptr : found->second;
}

void CLabelerDlg::CreateMenu(QMenuBar* bar) {
    // The menus sit at the right end of the bar.
    auto* menus = new QMenuBar(bar);
    // Two bars are nested: the outer one spans the dialog and this one sits in its corner. Neither
    // may be native, since a platform's global menu bar would take the menus out of the window.
    menus->setNativeMenuBar(false);
    menus->setObjectName("IDR_MAINMENU");
    QMenu* commandMenu = menus->addMenu("&Command");
    for (const CCommandItem& item : kCommandItems) {
        QAction* action = commandMenu->addAction(item.text);
        action->setObjectName(item.name);
        action->setData(item.id);
        connect(action, &QAction::triggered, this, item.handler);
        // Filled for the whole table here; SetCommandsEnabled later uses these entries without a
        // null check.
        commands[item.id] = action;
    }
    // Not one of the commands a running walk disables: the editor works beside it.
    QAction* review = commandMenu->addAction("Review &labels...");
    review->setObjectName("ID_REVIEW_LABELS");
    review->setData(ID_REVIEW_LABELS);
    connect(review, &QAction::triggered, this, &CLabelerDlg::OnReviewLabels);
    commands[ID_REVIEW_LABELS] = review;
    QMenu* aboutMenu = menus->addMenu("&About");
    QAction* about = aboutMenu->addAction("About &Vantrel");
    about->setObjectName("ID_ABOUT");
    about->setData(ID_ABOUT);
    connect(about, &QAction::triggered, this, &CLabelerDlg::OnAbout);
    commands[ID_ABOUT] = about;
    bar->setCornerWidget(menus, Qt::TopRightCorner);
}

void CLabelerDlg::CreateControls(QWidget* client) {
    const CDialogUnits& du = dialogUnits;
    // Makes a black rectangle of 160 by 120 units that marks the place of an image pane.
    // CreatePaneView later puts the real view over it with the same parent and geometry.
    auto placeholder = [&](int id, const char* name, int x, int y) {
        auto* frame = new QFrame(client);
        frame->setGeometry(du.Map(x, y, 160, 120));
        // Without this the frame would not paint its own background, and the black set in the
        // palette below would not show.
        frame->setAutoFillBackground(true);
        QPalette black = frame->palette();
        black.setColor(QPalette::Window, Qt::black);
        frame->setPalette(black);
        RegisterControl(id, name, frame);
        return frame;
    };
    auto button = [&](int id, const char* name, const char* text, QRect rect) {
        auto* push = new QPushButton(text, client);
        push->setGeometry(rect);
        RegisterControl(id, name, push);
        return push;
    };
    auto caption = [&](const char* text, QRect rect) {
        auto* label = new QLabel(text, client);
        // Plain text keeps Qt from reading markup into a caption. This matters for the frame
        // position line, which shows file names.
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(rect);
        return label;
    };

    // Template order, which is also the tab order.
    playButton = button(IDC_PLAY, "IDC_PLAY", "&Play", du.Map(2, 144, 55, 14));
    stopButton = button(IDC_STOP, "IDC_STOP", "&Stop", du.Map(62, 144, 42, 14));
    stepButton = button(IDC_STEP, "IDC_STEP", "&Step", du.Map(108, 144, 55, 14));
    playSpeed = new QComboBox(client);
    // Items are added in table order, which keeps box index and table index equal. The change
    // signal is not connected yet, so the engine hears nothing of the first item becoming current.
    for (const CPlaySpeed& speed : kPlaySpeeds) {
        playSpeed->addItem(speed.text, speed.rate);
    }
    playSpeed->setGeometry(du.Map(108, 160, 55, 14));
    playSpeed->setToolTip("Play speed");
    RegisterControl(IDC_PLAY_SPEED, "IDC_PLAY_SPEED", playSpeed);
    caption("Play speed", du.Map(62, 163, 44, 8))->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    processedPlaceholder = placeholder(IDC_PANE_PROCESSED, "IDC_PANE_PROCESSED", 172, 2);
    placeholder(IDC_PANE_RELATION, "IDC_PANE_RELATION", 342, 2);
    placeholder(IDC_PANE_FRAME, "IDC_PANE_FRAME", 2, 2);
    resultEdit = new QLineEdit(client);
    resultEdit->setReadOnly(true);
    resultEdit->setAlignment(Qt::AlignCenter);
    resultEdit->setGeometry(du.Map(26, 177, 282, 14));
    RegisterControl(IDC_RESULT, "IDC_RESULT", resultEdit);
    caption("Original Frame", du.Map(56, 128, 46, 8));
    caption("Processed Frame", du.Map(219, 128, 56, 8));
    caption("Relation Features", du.Map(400, 128, 56, 8));
    framePosition = caption("", du.Map(18, 197, 469, 10));
    framePosition->setAlignment(Qt::AlignCenter);
    RegisterControl(IDC_FRAME_POSITION, "IDC_FRAME_POSITION", framePosition);
    handList = new QListWidget(client);
    // Sorting holds only until the first walk shows its runs; ShowWalkRuns switches it off to keep
    // frame order.
    handList->setSortingEnabled(true);
    handList->setGeometry(du.Map(18, 215, 469, 40));
    RegisterControl(IDC_HAND_LIST, "IDC_HAND_LIST", handList);
    saveHandButton = button(IDC_SAVE_HAND, "IDC_SAVE_HAND", "&Save Hand", du.Map(288, 148, 50, 14));
    coarticulationCheck = new QCheckBox("&Coarticulation", client);
    coarticulationCheck->setGeometry(du.Map(193, 144, 58, 10));
    RegisterControl(IDC_COARTICULATION, "IDC_COARTICULATION", coarticulationCheck);
    labelEdit = new QLineEdit(client);
    labelEdit->setGeometry(du.Map(193, 157, 40, 14));
    RegisterControl(IDC_LABEL_EDIT, "IDC_LABEL_EDIT", labelEdit);
    redoCheck = new QCheckBox("&Redo", client);
    redoCheck->setGeometry(du.Map(9, 162, 30, 10));
    RegisterControl(IDC_REDO, "IDC_REDO", redoCheck);

    connect(playButton, &QPushButton::clicked, this, &CLabelerDlg::OnPlay);
    connect(stopButton, &QPushButton::clicked, this, &CLabelerDlg::OnStop);
    connect(stepButton, &QPushButton::clicked, this, &CLabelerDlg::OnStep);
    connect(saveHandButton, &QPushButton::clicked, this, &CLabelerDlg::OnSaveHand);
    // `clicked` is not emitted by setChecked, so a worker that ticks the box through
    // SetCoarticulationChecked does not empty the label edit.
    connect(coarticulationCheck, &QCheckBox::clicked, this, &CLabelerDlg::OnCoarticulationClicked);
    // `textEdited` reports typing but not setText. OnCoarticulationClicked can therefore empty the
    // edit without this handler unticking the box that was just clicked.
    connect(labelEdit, &QLineEdit::textEdited, this, &CLabelerDlg::OnLabelEditTyped);
    connect(handList, &QListWidget::currentRowChanged, this, &CLabelerDlg::OnHandListSelChange);
    connect(playSpeed, &QComboBox::currentIndexChanged, this, &CLabelerDlg::OnPlaySpeedChanged);
}

void CLabelerDlg::CreatePaneView(int placeholderId, CMyView*& view) {
    // The placeholder must have been registered under this id by CreateControls, as the pointer is
    // used unchecked.
    QWidget* placeholder = Control(placeholderId);
    // The view is handed the engine's display mutex, the same lock that OnSaveHand takes around
    // its read of the picture.
    view = new CMyView(engine.DisplayMutex(), placeholder->parentWidget());
    view->setGeometry(placeholder->geometry());
    view->show();
}

void CLabelerDlg::OnInitDialog() {
    setWindowIcon(icon);
    // Nothing has been chosen to play yet; StartWorker enables the three buttons once a folder is
    // picked.
    EnablePlaybackButtons(false);
    CreatePaneView(IDC_PANE_PROCESSED, processedView);
    CreatePaneView(IDC_PANE_RELATION, relationView);
    CreatePaneView(IDC_PANE_FRAME, frameView);
    processedView->setObjectName("processedView");
    relationView->setObjectName("relationView");
    frameView->setObjectName("frameView");
    resultText = kResultHere;
    resultEdit->setText(QString::fromStdString(resultText));
    engine.BindViews(frameView, processedView, relationView);
    // The box made its first item current before its signal was connected, so the starting rate
    // has to be passed on by hand. Index 0 gives rate 0, full speed.
    engine.playRate = kPlaySpeeds[playSpeed->currentIndex()].rate;
}

void CLabelerDlg::EnablePlaybackButtons(bool enable) {
    playButton->setEnabled(enable);
    stepButton->setEnabled(enable);
    stopButton->setEnabled(enable);
}

void CLabelerDlg::SetCommandsEnabled(bool enabled) {
    // Goes by the command table, so "Review labels" and "About", which are added outside it, stay
    // usable during a walk.
    for (const CCommandItem& item : kCommandItems) {
        commands[item.id]->setEnabled(enabled);
    }
}

std::string CLabelerDlg::MessageTitle() const {
    return QCoreApplication::applicationName().toStdString();
}

// --- Play, Stop, Step and the label controls -------------------------------------------

void CLabelerDlg::OnPlay() {
    engine.OnPlay();
}

void CLabelerDlg::OnStop() {
    engine.OnStop();
}

void CLabelerDlg::OnStep() {
    engine.OnStep();
}

void CLabelerDlg::OnPlaySpeedChanged(int index) {
    // A combo box reports -1 when no item is current; the engine then keeps its last rate. Index
    // 2, for example, sets 15 frames per second.
    if (index >= 0 && index < static_cast<int>(std::size(kPlaySpeeds))) {
        engine.playRate = kPlaySpeeds[index].rate;
    }
}

void CLabelerDlg::OnLabelEditSetFocus() {
    // A typed label and the two check boxes exclude each other. Entering the edit unticks both,
    // and OnCoarticulationClicked works the other way by emptying the edit.
    coarticulationCheck->setChecked(false);
    redoCheck->setChecked(false);
}

void CLabelerDlg::OnLabelEditTyped() {
    coarticulationCheck->setChecked(false);
    redoCheck->setChecked(false);
}

void CLabelerDlg::OnCoarticulationClicked() {
    labelEdit->setText(QString());
}

void CLabelerDlg::OnHandListSelChange() {
    // In other play states a change of row does not redraw the panes from here.
    if (engine.playState.load() == kStop) {
        engine.RefreshDisplay();
    }
}

void CLabelerDlg::OnSaveHand() {
    cv::Mat snapshot;
    {
        // The lock covers just the flipped copy. The file is written after its release, so a slow
        // disk does not hold up whoever needs the display.
        std::lock_guard<std::mutex> lock(engine.DisplayMutex());
        // With no picture on display there is nothing to save, and the click passes without a
        // message.
        if (engine.relationDisplay.empty()) {
            return;
        }
        // Upright, as the right-hand pane shows it.
        cv::flip(engine.relationDisplay, snapshot, 0);
    }
    // The number is the count of loaded frames plus 25: after 10 frames the file is hand0035.bmp.
    // Saving twice at the same count gives the same path.
    const std::string path = HandSnapshotPath(engine.sequenceDir, engine.framesLoaded.load() + 25);
    // A snapshot that silently failed would look saved, so a failure is shown.
    std::string error;
    if (!WriteImageFile(path, snapshot, {}, &error)) {
        // Tests whether the text already starts with "Cannot write ", so the words are not
        // doubled. An error "disk full" becomes "Cannot write <path>: disk full", while one with
        // the prefix is shown as it is.
        ShowMessage(error.rfind("Cannot write ", 0) == 0
                        ? error
                        : "Cannot write " + path + ": " +
                              (error.empty() ? "the bitmap could not be saved" : error));
    }
}

// --- Commands --------------------------------------------------------------------------------

bool CLabelerDlg::RefuseWhileBusy() {
    // Returns true when the command must be dropped, having told the operator why. Commands with a
    // picker call it twice, before and after, because events still run while the picker is open
    // and another operation may start meanwhile.
    if (!OperationRunning()) {
        return false;
    }
    prompts->ShowMessage(this, MessageTitle(), kEngineBusyMessage, EMessageIcon::kWarning);
    return true;
}

std::optional<std::string> CLabelerDlg::PickFolder() {
    return prompts->PickDirectory(kPickDirectoryTitle);
}

std::optional<std::string> CLabelerDlg::PickFileFor(const std::string& filter, bool mustExist) {
    const std::optional<std::string> path =
        prompts->PickFile(this, CFileRequest{kSelectFileTitle, filter, mustExist});
    // The operator cancelled, which needs no message.
    if (!path) {
        return std::nullopt;
    }
    // The length is counted in UTF-16 units, not bytes: "é.md" takes five bytes in UTF-8 but has a
    // length of 4 and is refused. The whole path counts, not just the file name.
    if (QString::fromStdString(*path).size() < 5) {
        prompts->ShowMessage(this, MessageTitle(), kFilenameTooShort, EMessageIcon::kNone);
        return std::nullopt;
    }
    return path;
}

void CLabelerDlg::OnTrainModel() {
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> folder = PickFolder();
    if (!folder || RefuseWhileBusy()) {
        return;
    }
    // The collection runs here; the progress window keeps the interface alive.
    trainingRunning = true;
    // Events are processed during the collection, so the commands are greyed out to keep a second
    // one from starting inside this call.
    SetCommandsEnabled(false);
    std::string reason;
    // Blocks until the collection ends or is stopped. A close that arrives meanwhile runs done()
    // deeper in this same call stack, which is why done() just records the wish.
    const bool complete = engine.CollectDatabase(*folder, &reason);
    trainingRunning = false;
    SetCommandsEnabled(true);
    // done() left its result here and asked the engine to stop. The stop request is withdrawn now
    // that it has been obeyed, and the dialog ends without the messages below.
    if (pendingClose) {
        const int result = *pendingClose;
        pendingClose.reset();
        engine.ClearStop();
        QDialog::done(result);
        return;
    }
    // A collection that stopped without giving a reason is passed over silently.
    if (!complete && !reason.empty()) {
        prompts->ShowMessage(this, MessageTitle(), reason, EMessageIcon::kWarning);
    }
    // Checked apart from the outcome above, so lost result files are reported after an incomplete
    // run too.
    if (engine.resultFilesLost > 0) {
        prompts->ShowMessage(this, MessageTitle(), engine.ResultFilesLostMessage(),
                             EMessageIcon::kWarning);
    }
}

void CLabelerDlg::OnSaveModel() {
    if (RefuseWhileBusy()) {
        return;
    }
    // The file need not exist, as saving may create it.
    const std::optional<std::string> path = PickFileFor(kModelFilter, false);
    std::string error;
    if (!path || RefuseWhileBusy()) {
        return;
    }
    if (!engine.SaveModel(*path, &error)) {
        prompts->ShowMessage(this, MessageTitle(), error, EMessageIcon::kWarning);
        return;
    }
    resultEdit->setText(QString("Saved %1 samples to %2")
                            .arg(engine.signSamples.size())
                            .arg(QString::fromStdString(*path)));
}

void CLabelerDlg::OnLoadModel() {
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> path = PickFileFor(kModelFilter, true);
    std::string error;
    if (!path || RefuseWhileBusy()) {
        return;
    }
    // Taken before loading, because the engine appends. With 40 samples held and 25 in the file
    // the text says 25 loaded, 65 now held, added to the 40 already held.
    const std::size_t before = engine.signSamples.size();
    if (!engine.LoadModel(*path, &error)) {
        prompts->ShowMessage(this, MessageTitle(), error, EMessageIcon::kWarning);
        return;
    }
    const std::size_t now = engine.signSamples.size();
    QString text = QString("Loaded %1 samples from %2; the engine now holds %3")
                       .arg(now - before)
                       .arg(QString::fromStdString(*path))
                       .arg(now);
    // Loaded samples are added to those already held, never put in their place.
    if (before > 0) {
        text += QString(" (added to the %1 already held)").arg(before);
    }
    resultEdit->setText(text);
}

void CLabelerDlg::OnReadLanguageModel() {
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> path = PickFileFor(kLanguageModelFilter, false);
    std::string error;
    if (!path || RefuseWhileBusy()) {
        return;
    }
    if (!engine.LoadLanguageModel(*path, &error)) {
        prompts->ShowMessage(this, MessageTitle(), error, EMessageIcon::kWarning);
        return;
    }
    // The start and end markers are states of the model but no words of the file.
    std::size_t words = 0;
    // Counts the states whose word is neither marker, ignoring case. A model of 12 states with
    // both markers among them is reported as 10 words.
    for (const auto& state : engine.languageModel.States()) {
        const QString word = QString::fromStdString(state->word);
        if (word.compare(kStartWord, Qt::CaseInsensitive) != 0 &&
            word.compare(kEndWord, Qt::CaseInsensitive) != 0) {
            ++words;
        }
    }
    resultEdit->setText(QString("Read %1: %2 words").arg(QString::fromStdString(*path)).arg(words));
}

void CLabelerDlg::OnCombineTwoViews() {
    if (RefuseWhileBusy()) {
        return;
    }
    // Works on the current directory of the process; no folder is asked for.
    const CTwoViewResult result = engine.CombineTwoViews(".");
    // When nothing was merged the program carries on. After a merge, even a partial one, it ends
    // below.
    if (!result.merged) {
        prompts->ShowMessage(this, MessageTitle(), result.reason, EMessageIcon::kWarning);
        return;
    }
    if (!result.reason.empty()) {
        // The blocks before the one that failed are written; say why it stopped.
        prompts->ShowMessage(this, MessageTitle(), result.reason, EMessageIcon::kWarning);
    }
    // exitProcess is a stored function and need not flush the way std::exit does, so the output is
    // written out first.
    std::fflush(stdout);
    exitProcess(1);
}

void CLabelerDlg::OnRecognizeSentence() {
    StartWorker(&LabelOneSequenceWorker);
}

void CLabelerDlg::OnLabelDatabase() {
    StartWorker(&LabelDatabaseWorker);
}

void CLabelerDlg::OnCategorizedRecognizeAll() {
    StartWorker(&CategoryCollectionThread);
}

void CLabelerDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

// --- Workers ---------------------------------------------------------------------------------

void CLabelerDlg::StartWorker(unsigned (*routine)(CLabelerDlg*)) {
    // Checks, picks the folder, sets up the state of the walk and launches. The routine pointer
    // also tells the kinds of work apart, here and in LaunchWorker, so a new routine has to be
    // considered in both places.
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> folder = PickFolder();
    if (!folder || RefuseWhileBusy()) {
        return;
    }
    // A database walk asks about each such sequence when it comes to it.
    if (routine == &LabelOneSequenceWorker && RefuseForUnsavedLabels(*folder)) {
        return;
    }
    // Set before the thread starts, so the routine finds the chosen folder in place.
    directory = *folder;
    walkLines.clear();
    handList->clear();
    // A database walk claims each sequence as it comes to it.
    if (routine == &LabelOneSequenceWorker) {
        // Claimed before launch, so an open editor of this folder is refused a save from the start
        // of the walk. OnWorkerFinished releases it.
        walkFolder = FolderKey(QString::fromStdString(*folder));
    }
    EnablePlaybackButtons(true);
    LaunchWorker(routine);
}

void CLabelerDlg::LaunchWorker(unsigned (*routine)(CLabelerDlg*)) {
    SetCommandsEnabled(false);
    workerRunning = true;
    // The category collection is the one routine not counted as labeling.
    labelingWorker = routine != &CategoryCollectionThread;
    worker = std::thread([this, routine] {
        routine(this);
        // Posted without waiting: OnWorkerFinished joins this very thread, and if the thread
        // waited for that call to return, neither would ever finish.
        caller.Post([this] { OnWorkerFinished(); });
    });
}

void CLabelerDlg::StartWorkerTask(std::function<void()> task, std::function<void()> then) {
    SetCommandsEnabled(false);
    workerRunning = true;
    worker = std::thread([this, task = std::move(task), then = std::move(then)] {
        task();
        caller.Post([this, then] {
            // The thread is joined and the commands are enabled before `then` runs, so `then` may
            // itself start the next task. An empty `then` is allowed.
            OnWorkerFinished();
            if (then) {
                then();
            }
        });
    });
}

void CLabelerDlg::OnWorkerFinished() {
    if (worker.joinable()) {
        // The worker posted this call as its last act, so the join waits just for the thread to
        // wind up.
        worker.join();
    }
    workerRunning = false;
    // Released before the editors reload, so that saving is possible again.
    walkFolder.clear();
    SetCommandsEnabled(true);
    // A walk may have rewritten label.txt under an editor.
    for (const QPointer<CLabelEditorWnd>& editor : labelEditors) {
        // Editors delete themselves on closing, which turns their QPointer null; the empty entry
        // stays in the list until the next editor is opened.
        if (editor) {
            editor->ReloadIfUnchanged();
        }
    }
    // Comes last, so that whoever is woken by the signal, such as StopWorker, finds the worker
    // joined and the flags reset.
    Q_EMIT WorkerFinished();
}

void CLabelerDlg::StopWorker() {
    // Without a worker the signal would not come, and the loop below would wait forever.
    if (!workerRunning) {
        return;
    }
    engine.RequestStop();
    // The worker's calls to the interface are answered while we wait.
    QEventLoop loop;
    // The signal cannot be missed: the worker's end is handled on this thread, and that happens no
    // earlier than inside loop.exec().
    connect(this, &CLabelerDlg::WorkerFinished, &loop, &QEventLoop::quit);
    loop.exec();
    // Withdraws the request once it has been obeyed, so the next run does not find it still set.
    engine.ClearStop();
}

void CLabelerDlg::done(int result) {
    // The window's close button, Escape and reject() all end up here. The steps run from what can
    // still be refused to what cannot be undone: the question about the walk, the editors, the
    // worker, then the dialog itself.
    if (trainingRunning) {
        // The collection runs further down this thread's stack: it stops at
        // its next frame, and the dialog closes once it has returned.
        engine.RequestStop();
        pendingClose = result;
        return;
    }
    if (LabelingRunning() && !closeWithoutAsking) {
        // A close in the middle of a sequence may be a slip: the operator says.
        if (askingToClose) {
            return;
        }
        askingToClose = true;
        const bool stop = prompts->AskYesNo(this, MessageTitle(), kStopLabelingQuestion);
        askingToClose = false;
        if (!stop) {
            return;
        }
    }
    // The editors come before the worker, so that Cancel in an editor leaves the walk running as
    // if no close had been asked for.
    if (!CloseLabelEditors()) {
        return;
    }
    // Does not return until the worker has ended; the interface keeps answering its calls
    // meanwhile.
    StopWorker();
    QDialog::done(result);
}

void CLabelerDlg::RejectWithoutAsking() {
    // Leaves out the question about a running walk and nothing more. Editors with unsaved labels
    // still get their say, and a running collection still puts the close off.
    closeWithoutAsking = true;
    reject();
    closeWithoutAsking = false;
}

// --- The engine's and the workers' access to the dialog ------------------------------------

bool CLabelerDlg::AskYesNo(const std::string& text) {
    // Get waits for the operator's answer, so the text may be captured by reference. The prompt
    // opens on the interface thread even when a worker asks.
    return caller.Get([&] { return prompts->AskYesNo(this, MessageTitle(), text); });
}

void CLabelerDlg::ShowMessage(const std::string& text) {
    caller.Call([&] { prompts->ShowMessage(this, MessageTitle(), text, EMessageIcon::kWarning); });
}

void CLabelerDlg::ShowNotice(const std::string& text) {
    caller.Call([&] { prompts->ShowMessage(this, MessageTitle(), text, EMessageIcon::kNone); });
}

void CLabelerDlg::WalkPosition(int frameOnScreen, int frameCount, const std::string& fileName) {
    // The file name goes in last, because a later arg() would take something like "%1" inside it
    // for a place marker.
    const QString text = QString("Frame %1 of %2: %3")
                             .arg(frameOnScreen)
                             .arg(frameCount)
                             .arg(QString::fromStdString(fileName));
    caller.Call([&] {
        // The first frame marks the start of another sequence, so the runs of the one before it
        // are dropped.
        if (frameOnScreen == 1) {
            walkLines.clear();
            handList->clear();
        }
        framePosition->setText(text);
    });
}

void CLabelerDlg::LabelLineWritten(int lineNumber, const std::string& line) {
    // Posted so that the walk does not wait for the list to redraw. The call outlives this
    // function, hence the copies instead of references.
    caller.Post([this, lineNumber, line] {
        // Lines are numbered from 1; zero or less would wrap around in the subtraction below.
        if (lineNumber <= 0) {
            return;
        }
        walkLines.resize(static_cast<std::size_t>(lineNumber) - 1);
        walkLines.push_back(line);
        ShowWalkRuns();
    });
}

void CLabelerDlg::ShowWalkRuns() {
    // In frame order, not sorted by text.
    handList->setSortingEnabled(false);
    const std::vector<LabelRun> runs = ComputeLabelRuns(walkLines, walkLines.size());
    // Changes to the items may move the current row, and each such signal would run
    // OnHandListSelChange and perhaps redraw the panes.
    const QSignalBlocker block(handList);
    while (handList->count() > static_cast<int>(runs.size())) {
        // takeItem gives up the list's ownership, so the item has to be deleted here. Removing
        // from the end leaves the other rows in place.
        delete handList->takeItem(handList->count() - 1);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string& label = *runs[i].label;
        // Frames count from 0 in a run and from 1 on screen: a run from 0 to 11 with an empty
        // label reads "1-12  (empty)".
        const QString text =
            QString("%1-%2  %3")
                .arg(runs[i].first + 1)
                .arg(runs[i].last + 1)
                .arg(label.empty() ? QString("(empty)") : QString::fromStdString(label));
        if (static_cast<int>(i) < handList->count()) {
            // Rows are reused and rewritten just where the text differs. A new line mostly touches
            // the last run, so the rest of the list need not be repainted.
            if (handList->item(static_cast<int>(i))->text() != text) {
                handList->item(static_cast<int>(i))->setText(text);
            }
        } else {
            handList->addItem(text);
        }
    }
    handList->scrollToBottom();
}

// --- The label editor ----------------------------------------------------------------------

void CLabelerDlg::OnReviewLabels() {
    const std::optional<std::string> folder = PickFolder();
    if (folder) {
        OpenLabelReview(QString::fromStdString(*folder));
    }
}

CLabelEditorWnd* CLabelerDlg::LabelEditorFor(const QString& sequenceDir) const {
    // Comparing keys instead of the given text finds the editor even when the folder was spelled
    // differently or reached through a link.
    const QString key = FolderKey(sequenceDir);
    for (const QPointer<CLabelEditorWnd>& editor : labelEditors) {
        if (editor && FolderKey(editor->Directory()) == key) {
            return editor.data();
        }
    }
    return nullptr;
}

void CLabelerDlg::OpenLabelReview(const QString& sequenceDir) {
    // There is one editor per folder. Asking again brings the open one to the front, with its
    // unsaved edits and undo history.
    if (CLabelEditorWnd* open = LabelEditorFor(sequenceDir)) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    // Held by the unique_ptr until it has opened, so a failure below deletes the window at once
    // instead of leaving it hidden under the dialog.
    auto editor = std::make_unique<CLabelEditorWnd>(this);
    QString error;
    if (!editor->Open(sequenceDir, error)) {
        prompts->ShowMessage(this, MessageTitle(), error.toStdString(), EMessageIcon::kWarning);
        return;
    }
    // Evaluated when the editor asks, so the answer follows the walk as it moves from one sequence
    // to the next.
    editor->saveRefusal = [this](const QString& folder) { return SaveRefusalFor(folder); };
    // Space plays at the dialog's speed until the editor's own box is changed.
    editor->playSpeed->setCurrentIndex(playSpeed->currentIndex());
    // A closed editor is deleted and its entry in labelEditors turns null. The loops over that
    // list therefore test the pointer first.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    labelEditors.erase(std::remove(labelEditors.begin(), labelEditors.end(), nullptr),
                       labelEditors.end());
    // From here the dialog, its parent, owns the window.
    CLabelEditorWnd* shown = editor.release();
    labelEditors.emplace_back(shown);
    shown->show();
    shown->raise();
    shown->activateWindow();
}

bool CLabelerDlg::RefuseForUnsavedLabels(const std::string& folder) {
    const QString key = FolderKey(QString::fromStdString(folder));
    for (const QPointer<CLabelEditorWnd>& editor : labelEditors) {
        if (!editor || !editor->HasUnsavedChanges()) {
            continue;
        }
        if (FolderKey(editor->Directory()) == key) {
            prompts->ShowMessage(this, MessageTitle(),
                                 "The label editor has unsaved labels of " +
                                     QDir::toNativeSeparators(editor->Directory()).toStdString() +
                                     ": save or discard them before labeling it again.",
                                 EMessageIcon::kWarning);
            // Brings the editor forward after the message, so the operator can save or discard
            // right away.
            editor->raise();
            return true;
        }
    }
    return false;
}

bool CLabelerDlg::ClaimSequenceForWalk(const std::string& sequenceDir) {
    // Check and claim happen in one call on the interface thread, so no edit or save can slip in
    // between them.
    return caller.Get([&] {
        const QString folder = QString::fromStdString(sequenceDir);
        const CLabelEditorWnd* editor = LabelEditorFor(folder);
        if (editor != nullptr && editor->HasUnsavedChanges()) {
            // The walk has left its previous sequence by now; clearing the claim lets an editor of
            // that one save again while this one is passed over.
            walkFolder.clear();
            return false;
        }
        walkFolder = FolderKey(folder);
        return true;
    });
}

QString CLabelerDlg::SaveRefusalFor(const QString& sequenceDir) const {
    // Empty when no walk has claimed a sequence, which includes the category collection; saving is
    // then free.
    if (walkFolder.isEmpty()) {
        return {};
    }
    if (FolderKey(sequenceDir) != walkFolder) {
        return {};
    }
    // The walk writes label.txt line by line; a file renamed over it would
    // take its lines away.
    return QString("A labeling walk is writing %1/%2: save once it has ended.")
        .arg(QDir::toNativeSeparators(sequenceDir), kLabelFileName);
}

bool CLabelerDlg::CloseLabelEditors() {
    for (const QPointer<CLabelEditorWnd>& editor : labelEditors) {
        // close() returns false when the editor turns the close down, for instance on Cancel. The
        // loop stops there, and editors already closed stay closed.
        if (editor && editor->isVisible() && !editor->close()) {
            return false;
        }
    }
    return true;
}

void CLabelerDlg::WalkFinished() {
    // Clears the position line alone; the runs in the list can still be read until the next walk
    // begins.
    caller.Call([&] { framePosition->clear(); });
}

void CLabelerDlg::SetResultEditText(const std::string& text) {
    caller.Call([&] { resultEdit->setText(QString::fromStdString(text)); });
}

void CLabelerDlg::SetRedoChecked(bool checked) {
    caller.Call([&] { redoCheck->setChecked(checked); });
}

void CLabelerDlg::SetCoarticulationChecked(bool checked) {
    caller.Call([&] { coarticulationCheck->setChecked(checked); });
}

void CLabelerDlg::SetDirectory(const std::string& path) {
    caller.Call([&] { directory = path; });
}

// --- Window menu and keys ----------------------------------------------------------------------

std::unique_ptr<QMenu> CLabelerDlg::CreateSystemMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName("systemMenu");
    auto add = [&](const QString& text, unsigned id) {
        QAction* action = menu->addAction(text);
        action->setData(id);
        // The id is captured by value, as the action is triggered long after this helper has
        // returned.
        connect(action, &QAction::triggered, this, [this, id] { OnSysCommand(id, 0); });
    };
    add("Mi&nimize", SC_MINIMIZE);
    add("&Close", SC_CLOSE);
    // An empty text leaves out the separator together with the entry.
    if (!aboutBoxText.empty()) {
        menu->addSeparator();
        add(QString::fromStdString(aboutBoxText), IDM_ABOUTBOX);
    }
    return menu;
}

void CLabelerDlg::ShowSystemMenu(const QPoint& globalPosition) {
    // Deleted when this function returns. The dialog is its parent, and menus would otherwise pile
    // up under it with each opening.
    std::unique_ptr<QMenu> menu = CreateSystemMenu();
    menu->exec(globalPosition);
}

void CLabelerDlg::OnSysCommand(unsigned id, long long) {
    // The low four bits do not belong to the command, as Windows uses them itself: 0xF063 and
    // 0xF060 mean the same. An id compared below must therefore have them zero.
    const unsigned command = id & 0xFFF0u;
    if (command == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.exec();
        return;
    }
    switch (command) {
        case SC_MINIMIZE:
            showMinimized();
            break;
        case SC_CLOSE:
            // Takes the same way as the window's close button, so the questions in done() are
            // asked.
            close();
            break;
        default:
            break;
    }
}

void CLabelerDlg::contextMenuEvent(QContextMenuEvent* event) {
    ShowSystemMenu(event->globalPos());
}

bool CLabelerDlg::HandleShortcut(QKeyEvent* key) {
    if (IsKey(key, Qt::Key_Space, Qt::ControlModifier)) {
        // With the button disabled the key does nothing but still counts as handled, so it does
        // not reach the focused widget as input. Step below works alike.
        if (playButton->isEnabled()) {
            engine.playState.load() == kPlay ? OnStop() : OnPlay();
        }
        return true;
    }
    if (IsKey(key, Qt::Key_Right, Qt::ControlModifier)) {
        if (stepButton->isEnabled()) {
            OnStep();
        }
        return true;
    }
    if (IsKey(key, Qt::Key_Space, Qt::AltModifier)) {
        ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        return true;
    }
    return false;
}

bool CLabelerDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // This runs for events of the whole application, so the types of no interest are let through
    // first and cheaply.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::FocusIn) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Leaves label editors, message boxes and the progress window alone; they are windows of their
    // own and use some of the same keys differently.
    if (widget == nullptr || widget->window() != this) {
        return false;
    }
    if (type == QEvent::FocusIn) {
        // Only the operator's own moves into the edit count: a click or Tab,
        // not the focus coming back with the window after a message box or
        // a popup.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (widget == labelEdit &&
            (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
             reason == Qt::BacktabFocusReason)) {
            OnLabelEditSetFocus();
        }
        // The event is just observed; returning true would keep the edit from getting its focus.
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // Claimed here so that no widget (the edits take Ctrl+Right) keeps them.
        if (IsDialogShortcut(key)) {
            // Qt sends this event ahead of the key press. Accepting it makes the key arrive as an
            // ordinary press, which comes back to this filter and goes to HandleShortcut.
            key->accept();
            return true;
        }
        return false;
    }
    if (IsDialogShortcut(key)) {
        return HandleShortcut(key);
    }
    // Enter in the label edit must not end the dialog and the walk with it.
    if (widget == labelEdit && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        return true;
    }
    return false;
}
