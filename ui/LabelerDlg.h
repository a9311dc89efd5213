#pragma once

#include <QDialog>

#include "engine/AslEngine.h"

// The main dialog; it owns the engine for its whole life.
class CLabelerDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CLabelerDlg(QWidget* parent = nullptr);

    CAslEngine engine;
};
