#include "ui/LabelerApp.h"

#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "ui/LabelEditorWnd.h"
#include "ui/LabelerDlg.h"

CLabelerApp::CLabelerApp(int& argc, char** argv) : application(argc, argv) {
    // The settings (the progress window's position) live in the per-user
    // profile of the program.
    QCoreApplication::setOrganizationName(QCoreApplication::applicationName());
    QCoreApplication::setApplicationVersion(VANTREL_VERSION);

    QCommandLineParser parser;
    QCommandLineOption quitAfter("quit-after-ms",
                                 "Close the dialog after <ms> milliseconds (used by tests).", "ms");
    parser.addOption(quitAfter);
    QCommandLineOption review("review", "Open the label editor on <SEQUENCE_DIR>.", "SEQUENCE_DIR");
    parser.addOption(review);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(application);
    if (parser.isSet(quitAfter)) {
        bool ok = false;
        const int ms = parser.value(quitAfter).toInt(&ok);
        quitAfterMs = ok && ms >= 0 ? ms : -1;
    }
    reviewDir = parser.value(review);
}

int CLabelerApp::Run() {
    InitInstance();
    return exitStatus;
}

bool CLabelerApp::InitInstance() {
    CLabelerDlg dialog;
    if (quitAfterMs >= 0) {
        QTimer::singleShot(quitAfterMs, &dialog, [&dialog] {
            std::fprintf(stderr, "closing \"%s\" (%s)\n",
                         dialog.windowTitle().toStdString().c_str(),
                         dialog.isVisible() ? "shown" : "hidden");
            for (const CLabelEditorWnd* editor : dialog.findChildren<CLabelEditorWnd*>()) {
                QString title = editor->windowTitle();
                title.replace("[*]", editor->isWindowModified() ? "*" : "");
                std::fprintf(stderr, "closing \"%s\" (%s)\n", title.toStdString().c_str(),
                             editor->isVisible() ? "shown" : "hidden");
            }
            dialog.RejectWithoutAsking();
        });
    }
    if (!reviewDir.isEmpty()) {
        // Opened once the dialog is on screen, so that the editor stands beside it.
        QTimer::singleShot(0, &dialog, [this, &dialog] { dialog.OpenLabelReview(reviewDir); });
    }
    exitStatus = RunMainDialog(dialog);
    return false;
}

int RunMainDialog(CLabelerDlg& dialog) {
    // The dialog runs until it closes. It is not made application-modal, as
    // QDialog::exec would: that would block the progress window, a top-level
    // window of its own, and with it its Cancel button. Its end ends the loop
    // directly: a quit would first ask every other window to close, and one
    // that refused would keep the process alive with no dialog.
    QObject::connect(
        &dialog, &QDialog::finished, &dialog, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    dialog.show();
    return QApplication::exec();
}
