// `vantrel --review SEQUENCE_DIR` starts with the label editor open beside the
// dialog, and ends without touching the sequence's files.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <filesystem>

#include "UiTestSupport.h"

namespace {

// An exit code of -1 stays in place when the program does not start, does not finish in time or
// crashes, so comparing with 0 catches all three.
struct CRun {
    int exitCode = -1;
    QString errors;
};

CRun RunVantrel(const QStringList& arguments) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the inherited environment, so the program runs without a display while
    // other variables, such as library paths, remain.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(qEnvironmentVariable("VANTREL_BIN_DIR") + "/vantrel", arguments);
    CRun run;
    if (program.waitForStarted(10000) && program.waitForFinished(30000) &&
        program.exitStatus() == QProcess::NormalExit) {
        run.exitCode = program.exitCode();
    }
    // Read even after a failed run, so that the messages of the checks can show what was printed.
    run.errors = QString::fromLocal8Bit(program.readAllStandardError());
    return run;
}

}  // namespace

class ReviewStartTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void opensTheEditorOnTheFolder() {
        CTempDir temp;
        const std::string sequence = temp.MakeDir("seq");
        WriteFrames(sequence, 3);
        // The CRLF line ends and lower-case label make a rewrite visible: the comparison at the
        // end is byte for byte.
        const std::string labels = "coar\r\nHI\r\n";
        WriteFile(sequence + "/label.txt", labels);
        const CRun run =
            RunVantrel({"--review", QString::fromStdString(sequence), "--quit-after-ms", "500"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.errors.contains("closing \"Frame Labeler of ASL\" (shown)"),
                 qPrintable(run.errors));
        QVERIFY2(run.errors.contains(
                     QString("closing \"Review labels - %1\" (shown)").arg(sequence.c_str())),
                 qPrintable(run.errors));
        QCOMPARE(ReadFile(sequence + "/label.txt"), labels);
        QVERIFY(!std::filesystem::exists(sequence + "/label.txt.bak"));
    }
};

QTEST_MAIN(ReviewStartTest)
#include "ReviewStartTest.moc"
