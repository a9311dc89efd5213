#include <QApplication>

#include "ui/LabelerDlg.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CLabelerDlg dialog;
    dialog.exec();
    return 0;
}
