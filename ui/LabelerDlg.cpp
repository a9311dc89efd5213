#include "ui/LabelerDlg.h"

#include <cerrno>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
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
#include <opencv2/imgcodecs.hpp>

#include "ui/AboutDlg.h"
#include "ui/MyView.h"
#include "ui/ProgressWindow.h"
#include "ui/ResourceIds.h"

namespace {

// One item of the "&Command" menu.
struct CCommandItem {
    const char* text;
    int id;
    const char* name;
    void (CLabelerDlg::*handler)();
};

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
    {"Train the &eigen model...", ID_TRAIN_EIGEN_MODEL, "ID_TRAIN_EIGEN_MODEL",
     &CLabelerDlg::OnTrainEigenModel},
    {"Recognize a &sign...", ID_RECOGNIZE_SIGN, "ID_RECOGNIZE_SIGN", &CLabelerDlg::OnRecognizeSign},
};

// Play speeds offered beside Step: shown text and frames per second (0 = full).
struct CPlaySpeed {
    const char* text;
    int rate;
};
const CPlaySpeed kPlaySpeeds[] = {{"Full", 0}, {"30 fps", 30}, {"15 fps", 15}, {"5 fps", 5}};

bool IsKey(const QKeyEvent* key, int code, Qt::KeyboardModifiers modifiers) {
    return key->key() == code && (key->modifiers() & ~Qt::KeypadModifier) == modifiers;
}

// Ctrl+Space (Play/Stop), Ctrl+Right (Step) and Alt+Space (window menu).
bool IsDialogShortcut(const QKeyEvent* key) {
    return IsKey(key, Qt::Key_Space, Qt::ControlModifier) ||
           IsKey(key, Qt::Key_Right, Qt::ControlModifier) ||
           IsKey(key, Qt::Key_Space, Qt::AltModifier);
}

}  // namespace

std::string HandSnapshotPath(const std::string& sequenceDir, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/hand%.4d.bmp", number);
    return sequenceDir + name;
}

bool CCheckBoxControl::IsChecked() {
    return caller.Get([this] { return box->isChecked(); });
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
      labelEditControl(caller, labelEdit) {
    setObjectName("IDD_LABELER_DIALOG");
    setWindowTitle(kLabelerCaption);
    setFont(TemplateFont("Comic Sans MS", 8));
    dialogUnits = DialogUnitsOf(font());
    icon = ApplicationIcon();

    // The engine's links to the dialog, kept for its whole life.
    engine.coarticulationCheck = &coarticulationControl;
    engine.labelEdit = &labelEditControl;
    engine.ownerDialog = this;
    engine.progressWindow = std::make_unique<CProgressWindow>();
    // A collection on this thread ("Train a model") waits for its frame
    // workers now and then; the dialog keeps answering meanwhile. A worker
    // thread has no events of ours to process.
    engine.collectionWaitHook = [this] {
        if (QThread::currentThread() == thread()) {
            QCoreApplication::processEvents();
        }
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* bar = new QMenuBar(this);
    bar->setNativeMenuBar(false);
    CreateMenu(bar);
    layout->setMenuBar(bar);
    // Template coordinates are those of the client area under the menu.
    auto* client = new QWidget(this);
    client->setFixedSize(dialogUnits.X(503), dialogUnits.Y(286));
    layout->addWidget(client);
    CreateControls(client);

    OnInitDialog();
    qApp->installEventFilter(this);
}

CLabelerDlg::~CLabelerDlg() {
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
    return found == controls.end() ? nullptr : found->second;
}

QAction* CLabelerDlg::CommandAction(int id) const {
    const auto found = commands.find(id);
    return found == commands.end() ? nullptr : found->second;
}

void CLabelerDlg::CreateMenu(QMenuBar* bar) {
    // The menus sit at the right end of the bar.
    auto* menus = new QMenuBar(bar);
    menus->setNativeMenuBar(false);
    menus->setObjectName("IDR_MAINMENU");
    QMenu* commandMenu = menus->addMenu("&Command");
    for (const CCommandItem& item : kCommandItems) {
        QAction* action = commandMenu->addAction(item.text);
        action->setObjectName(item.name);
        action->setData(item.id);
        connect(action, &QAction::triggered, this, item.handler);
        commands[item.id] = action;
    }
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
    auto placeholder = [&](int id, const char* name, int x, int y) {
        auto* frame = new QFrame(client);
        frame->setGeometry(du.Map(x, y, 160, 120));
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
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(rect);
        return label;
    };

    // Template order, which is also the tab order.
    playButton = button(IDC_PLAY, "IDC_PLAY", "&Play", du.Map(2, 144, 55, 14));
    stopButton = button(IDC_STOP, "IDC_STOP", "&Stop", du.Map(62, 144, 42, 14));
    stepButton = button(IDC_STEP, "IDC_STEP", "&Step", du.Map(108, 144, 55, 14));
    playSpeed = new QComboBox(client);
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
    connect(coarticulationCheck, &QCheckBox::clicked, this, &CLabelerDlg::OnCoarticulationClicked);
    connect(handList, &QListWidget::currentRowChanged, this, &CLabelerDlg::OnHandListSelChange);
    connect(playSpeed, &QComboBox::currentIndexChanged, this, &CLabelerDlg::OnPlaySpeedChanged);
}

void CLabelerDlg::CreatePaneView(int placeholderId, CMyView*& view) {
    QWidget* placeholder = Control(placeholderId);
    view = new CMyView(engine.DisplayMutex(), placeholder->parentWidget());
    view->setGeometry(placeholder->geometry());
    view->show();
}

void CLabelerDlg::OnInitDialog() {
    setWindowIcon(icon);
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
    engine.playRate = kPlaySpeeds[playSpeed->currentIndex()].rate;
}

void CLabelerDlg::EnablePlaybackButtons(bool enable) {
    playButton->setEnabled(enable);
    stepButton->setEnabled(enable);
    stopButton->setEnabled(enable);
}

void CLabelerDlg::SetCommandsEnabled(bool enabled) {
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
    if (index >= 0 && index < static_cast<int>(std::size(kPlaySpeeds))) {
        engine.playRate = kPlaySpeeds[index].rate;
    }
}

void CLabelerDlg::OnLabelEditSetFocus() {
    coarticulationCheck->setChecked(false);
    redoCheck->setChecked(false);
}

void CLabelerDlg::OnCoarticulationClicked() {
    labelEdit->setText(QString());
}

void CLabelerDlg::OnHandListSelChange() {
    if (engine.playState.load() == kStop) {
        engine.RefreshDisplay();
    }
}

void CLabelerDlg::OnSaveHand() {
    cv::Mat snapshot;
    {
        std::lock_guard<std::mutex> lock(engine.DisplayMutex());
        if (engine.relationDisplay.empty()) {
            return;
        }
        // Upright, as the right-hand pane shows it.
        cv::flip(engine.relationDisplay, snapshot, 0);
    }
    const std::string path = HandSnapshotPath(engine.sequenceDir, engine.framesLoaded.load() + 25);
    // A snapshot that silently failed would look saved, so a failure is shown.
    bool written = false;
    errno = 0;
    try {
        written = cv::imwrite(path, snapshot);
    } catch (const cv::Exception&) {
        written = false;
    }
    if (!written) {
        const int error = errno;
        ShowMessage("Cannot write " + path + ": " +
                    (error != 0 ? std::strerror(error) : "the bitmap could not be saved"));
    }
}

// --- Commands --------------------------------------------------------------------------------

bool CLabelerDlg::RefuseWhileBusy() {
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
    if (!path) {
        return std::nullopt;
    }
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
    SetCommandsEnabled(false);
    std::string reason;
    const bool complete = engine.CollectDatabase(*folder, &reason);
    trainingRunning = false;
    SetCommandsEnabled(true);
    if (pendingClose) {
        const int result = *pendingClose;
        pendingClose.reset();
        engine.ClearStop();
        QDialog::done(result);
        return;
    }
    if (!complete && !reason.empty()) {
        prompts->ShowMessage(this, MessageTitle(), reason, EMessageIcon::kWarning);
    }
}

void CLabelerDlg::OnSaveModel() {
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> path = PickFileFor(kModelFilter, false);
    std::string error;
    if (path && !RefuseWhileBusy() && !engine.SaveModel(*path, &error)) {
        prompts->ShowMessage(this, MessageTitle(), error, EMessageIcon::kWarning);
    }
}

void CLabelerDlg::OnLoadModel() {
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> path = PickFileFor(kModelFilter, true);
    std::string error;
    if (path && !RefuseWhileBusy() && !engine.LoadModel(*path, &error)) {
        prompts->ShowMessage(this, MessageTitle(), error, EMessageIcon::kWarning);
    }
}

void CLabelerDlg::OnReadLanguageModel() {
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> path = PickFileFor(kLanguageModelFilter, false);
    std::string error;
    if (path && !RefuseWhileBusy() && !engine.LoadLanguageModel(*path, &error)) {
        prompts->ShowMessage(this, MessageTitle(), error, EMessageIcon::kWarning);
    }
}

void CLabelerDlg::OnCombineTwoViews() {
    if (RefuseWhileBusy()) {
        return;
    }
    const CTwoViewResult result = engine.CombineTwoViews(".");
    if (!result.merged) {
        prompts->ShowMessage(this, MessageTitle(), result.reason, EMessageIcon::kWarning);
        return;
    }
    if (!result.reason.empty()) {
        // The blocks before the one that failed are written; say why it stopped.
        prompts->ShowMessage(this, MessageTitle(), result.reason, EMessageIcon::kWarning);
    }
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
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> folder = PickFolder();
    if (!folder || RefuseWhileBusy()) {
        return;
    }
    directory = *folder;
    EnablePlaybackButtons(true);
    LaunchWorker(routine);
}

void CLabelerDlg::LaunchWorker(unsigned (*routine)(CLabelerDlg*)) {
    SetCommandsEnabled(false);
    workerRunning = true;
    worker = std::thread([this, routine] {
        routine(this);
        caller.Post([this] { OnWorkerFinished(); });
    });
}

void CLabelerDlg::OnWorkerFinished() {
    if (worker.joinable()) {
        worker.join();
    }
    workerRunning = false;
    SetCommandsEnabled(true);
    Q_EMIT WorkerFinished();
}

void CLabelerDlg::StopWorker() {
    if (!workerRunning) {
        return;
    }
    engine.RequestStop();
    // The worker's calls to the interface are answered while we wait.
    QEventLoop loop;
    connect(this, &CLabelerDlg::WorkerFinished, &loop, &QEventLoop::quit);
    loop.exec();
    engine.ClearStop();
}

void CLabelerDlg::done(int result) {
    if (trainingRunning) {
        // The collection runs further down this thread's stack: it stops at
        // its next frame, and the dialog closes once it has returned.
        engine.RequestStop();
        pendingClose = result;
        return;
    }
    StopWorker();
    QDialog::done(result);
}

// --- The engine's and the workers' access to the dialog ------------------------------------

bool CLabelerDlg::AskYesNo(const std::string& text) {
    return caller.Get([&] { return prompts->AskYesNo(this, MessageTitle(), text); });
}

void CLabelerDlg::ShowMessage(const std::string& text) {
    caller.Call([&] { prompts->ShowMessage(this, MessageTitle(), text, EMessageIcon::kWarning); });
}

void CLabelerDlg::ShowNotice(const std::string& text) {
    caller.Call([&] { prompts->ShowMessage(this, MessageTitle(), text, EMessageIcon::kNone); });
}

void CLabelerDlg::WalkPosition(int frameOnScreen, int frameCount, const std::string& fileName) {
    const QString text = QString("Frame %1 of %2: %3")
                             .arg(frameOnScreen)
                             .arg(frameCount)
                             .arg(QString::fromStdString(fileName));
    caller.Call([&] { framePosition->setText(text); });
}

void CLabelerDlg::WalkFinished() {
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
        connect(action, &QAction::triggered, this, [this, id] { OnSysCommand(id, 0); });
    };
    add("Mi&nimize", SC_MINIMIZE);
    add("&Close", SC_CLOSE);
    if (!aboutBoxText.empty()) {
        menu->addSeparator();
        add(QString::fromStdString(aboutBoxText), IDM_ABOUTBOX);
    }
    return menu;
}

void CLabelerDlg::ShowSystemMenu(const QPoint& globalPosition) {
    std::unique_ptr<QMenu> menu = CreateSystemMenu();
    menu->exec(globalPosition);
}

void CLabelerDlg::OnSysCommand(unsigned id, long long) {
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
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::FocusIn) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) {
        return false;
    }
    if (type == QEvent::FocusIn) {
        if (widget == labelEdit) {
            OnLabelEditSetFocus();
        }
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // Claimed here so that no widget (the edits take Ctrl+Right) keeps them.
        if (IsDialogShortcut(key)) {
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
