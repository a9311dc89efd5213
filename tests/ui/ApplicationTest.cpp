// The built desktop program starts, shows its dialog and ends cleanly.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "UiTestSupport.h"

// Runs the built program as a child process and judges it from outside, by its exit status, exit
// code and standard error. Each test starts a process of its own on the offscreen platform, so no
// display is needed, and a wait that runs out fails the test instead of hanging it.
class ApplicationTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void opensItsDialogAndEndsCleanly() {
        const QString binDir = qEnvironmentVariable("VANTREL_BIN_DIR");
        QVERIFY2(!binDir.isEmpty(), "VANTREL_BIN_DIR is not set");
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(binDir + "/vantrel", {"--quit-after-ms", "300"});
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(program.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The program's own message proves that the dialog was shown; exit code 0 alone would also
        // fit a program that quit before showing it.
        QVERIFY2(errors.contains("closing \"Frame Labeler of ASL\" (shown)"), qPrintable(errors));
    }

    void rejectsAnUnknownOption() {
        const QString binDir = qEnvironmentVariable("VANTREL_BIN_DIR");
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(binDir + "/vantrel", {"--no-such-option"});
        // A program that ignored the option and stayed open would run into this limit.
        QVERIFY(program.waitForFinished(30000));
        QVERIFY(program.exitCode() != 0);
    }
};

QTEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
