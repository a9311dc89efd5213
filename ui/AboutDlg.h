// The About box: product name, version and rights notice.
#pragma once

#include <QDialog>

inline constexpr const char* kAboutCaption = "About Vantrel v1.0";
inline constexpr const char* kAboutVersionText = "Vantrel Version 1.0";
inline constexpr const char* kAboutRightsText = "Copyright (C) 2026 The Vantrel developers";

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The application icon, drawn for the tool and kept as a resource.
QIcon ApplicationIcon();
