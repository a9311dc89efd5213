/*
 * Builds the About box from fixed positions in dialog units, which are turned into pixels through
 * the dialog's font, and supplies the application icon from the compiled-in resource.
 */
#include "ui/AboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "ui/DialogUnits.h"

// Resources of a static library are registered by hand.
static void InitVantrelResources() {
    // The macro declares a function, so it has to be used outside any namespace; that is why this
    // small global function exists.
    Q_INIT_RESOURCE(vantrel);
}

QIcon ApplicationIcon() {
    // The static's initializer runs once, before the first icon is loaded; the comma expression
    // merely gives it a value to store.
    static const bool registered = (InitVantrelResources(), true);
    static_cast<void>(registered);
    return QIcon(":/vantrel/icons/vantrel.png");
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("IDD_ABOUTBOX");
    setWindowTitle(kAboutCaption);
    setFont(TemplateFont("MS Shell Dlg", 8));
    // The units are measured from the font, so setFont has to come first.
    const CDialogUnits units = DialogUnitsOf(font());

    auto* picture = new QLabel(this);
    const QRect pictureRect = units.Map(11, 17, 20, 20);
    picture->setGeometry(pictureRect);
    picture->setPixmap(ApplicationIcon().pixmap(pictureRect.size()));
    picture->setObjectName("IDR_MAINFRAME");

    auto* version = new QLabel(kAboutVersionText, this);
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(units.Map(40, 10, 119, 8));

    auto* rights = new QLabel(kAboutRightsText, this);
    rights->setTextFormat(Qt::PlainText);
    rights->setGeometry(units.Map(40, 26, 150, 8));

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("IDOK");
    ok->setGeometry(units.Map(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(units.X(235), units.Y(74));
}
