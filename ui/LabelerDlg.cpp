#include "ui/LabelerDlg.h"

CLabelerDlg::CLabelerDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Frame Labeler of ASL");
}
