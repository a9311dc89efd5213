/*
 * Builds the import settings dialog and keeps its before and after pictures in step with the
 * controls. A change of method, skin filter, plate length or slider ends in UpdatePreview, which
 * reads the settings back through Settings, segments one frame and shows the result with its
 * coverage. UpdateControls has to run before it when the method changes, because Settings looks at
 * which controls are enabled. A recording that failed to open leaves openError set, and the panes
 * then show a text where the pictures would be.
 */
#include "ui/ImportVideoDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <filesystem>
#include <opencv2/imgproc.hpp>

namespace {

// One row of the method list. The enum value travels as the item's data, so rows can be reordered
// or reworded without touching the code that reads the choice.
struct CMethodItem {
    const char* text;
    ESegmentMethod method;
};

// The first row is the one selected when the dialog opens, since a combo box selects the first
// item added to it.
const CMethodItem kMethods[] = {
    {"Blue backdrop (chroma key)", ESegmentMethod::kBlue},
    {"Clean plate of the empty scene", ESegmentMethod::kPlate},
    {"Skin colour only", ESegmentMethod::kSkin},
    {"None: frames as they are", ESegmentMethod::kNone},
};

constexpr int kPreviewWidth = 320;
constexpr int kPreviewHeight = 240;

QPixmap ToPixmap(const cv::Mat& bgr) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // The image only wraps the bytes of rgb, so it must not leave this function. The row step is
    // passed because Qt otherwise assumes rows aligned to 32 bits. Scaling keeps the proportions:
    // 1920 × 1080 becomes 320 × 180.
    const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step[0]),
                       QImage::Format_RGB888);
    return QPixmap::fromImage(
        image.scaled(kPreviewWidth, kPreviewHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QLabel* PreviewPane(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Two more pixels each way leave room for the one-pixel box around a full-size picture, 322 ×
    // 242 in all. The fixed size keeps the layout still when text and pictures alternate.
    label->setFixedSize(kPreviewWidth + 2, kPreviewHeight + 2);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameShape(QFrame::Box);
    return label;
}

}  // namespace

CImportVideoDlg::CImportVideoDlg(const std::string& videoPath, const std::string& outputDir,
                                 QWidget* parent)
    : QDialog(parent) {
    setObjectName("IDD_IMPORT_VIDEO");
    setWindowTitle(kImportVideoCaption);
    // Ready and UpdatePreview take an empty openError to mean success, so a failure that came
    // without a reason is given one here.
    if (!preview.Open(videoPath, openError) && openError.empty()) {
        openError = "it holds no frames";
    }

    auto* layout = new QVBoxLayout(this);
    auto* source =
        new QLabel(QString("Recording: %1\nFrames go to: %2")
                       .arg(QString::fromStdString(videoPath), QString::fromStdString(outputDir)),
                   this);
    source->setTextFormat(Qt::PlainText);
    layout->addWidget(source);

    auto* form = new QFormLayout();
    methodCombo = new QComboBox(this);
    methodCombo->setObjectName("methodCombo");
    for (const CMethodItem& item : kMethods) {
        methodCombo->addItem(item.text, static_cast<int>(item.method));
    }
    form->addRow("&Background:", methodCombo);
    keepSkinCheck = new QCheckBox("Keep only the &skin-coloured parts (hands and face)", this);
    keepSkinCheck->setObjectName("keepSkinCheck");
    form->addRow("", keepSkinCheck);
    plateFramesSpin = new QSpinBox(this);
    plateFramesSpin->setObjectName("plateFramesSpin");
    plateFramesSpin->setRange(1, kMaxPlateFrames);
    // Taken from a default CSegmentSettings, so that the dialog and the settings type agree on the
    // starting value.
    plateFramesSpin->setValue(CSegmentSettings{}.plateFrames);
    plateFramesSpin->setSuffix(" first frames");
    form->addRow("Clean &plate from:", plateFramesSpin);
    everySpin = new QSpinBox(this);
    everySpin->setObjectName("everySpin");
    everySpin->setRange(1, 1000);
    everySpin->setPrefix("every ");
    everySpin->setSuffix(" frame(s)");
    form->addRow("&Keep:", everySpin);
    layout->addLayout(form);

    auto* panes = new QGridLayout();
    panes->addWidget(new QLabel("Before", this), 0, 0, Qt::AlignHCenter);
    panes->addWidget(new QLabel("After segmentation", this), 0, 1, Qt::AlignHCenter);
    beforeView = PreviewPane(this, "beforeView");
    afterView = PreviewPane(this, "afterView");
    panes->addWidget(beforeView, 1, 0);
    panes->addWidget(afterView, 1, 1);
    layout->addLayout(panes);

    frameSlider = new QSlider(Qt::Horizontal, this);
    frameSlider->setObjectName("frameSlider");
    // The slider counts from 0. A recording of 300 frames gives 0 to 299 and starts at frame 100,
    // a third of the way in; one without frames gives a range of just 0.
    frameSlider->setRange(0, std::max(0, preview.FrameCount() - 1));
    frameSlider->setValue(std::max(0, preview.FrameCount() / 3));
    layout->addWidget(frameSlider);
    frameLabel = new QLabel(this);
    frameLabel->setObjectName("frameLabel");
    coverageLabel = new QLabel(this);
    coverageLabel->setObjectName("coverageLabel");
    auto* status = new QHBoxLayout();
    status->addWidget(frameLabel);
    status->addStretch();
    status->addWidget(coverageLabel);
    layout->addLayout(status);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("&Import");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Connected last, after the widgets exist and have their values, so that filling them in does
    // not set off a preview. The two calls at the end then bring up the first state.
    connect(methodCombo, &QComboBox::currentIndexChanged, this, [this] {
        UpdateControls();
        UpdatePreview();
    });
    connect(keepSkinCheck, &QCheckBox::toggled, this, &CImportVideoDlg::UpdatePreview);
    connect(plateFramesSpin, &QSpinBox::valueChanged, this, &CImportVideoDlg::UpdatePreview);
    connect(frameSlider, &QSlider::valueChanged, this, &CImportVideoDlg::UpdatePreview);
    UpdateControls();
    UpdatePreview();
}

bool CImportVideoDlg::Ready(std::string& reason) const {
    reason = openError;
    return openError.empty();
}

CSegmentSettings CImportVideoDlg::Settings() const {
    CSegmentSettings settings;
    settings.method = static_cast<ESegmentMethod>(methodCombo->currentData().toInt());
    // A disabled check box keeps its tick, so the tick counts only while the box is enabled. Going
    // from blue to skin and back therefore restores the user's choice without it leaking into the
    // skin method.
    settings.keepSkin = keepSkinCheck->isEnabled() && keepSkinCheck->isChecked();
    settings.plateFrames = plateFramesSpin->value();
    return settings;
}

int CImportVideoDlg::Every() const {
    return everySpin->value();
}

int CImportVideoDlg::PreviewFrame() const {
    return frameSlider->value();
}

void CImportVideoDlg::UpdateControls() {
    const auto method = static_cast<ESegmentMethod>(methodCombo->currentData().toInt());
    // The skin filter can be combined with the blue and plate methods only, and the number of
    // plate frames matters to the plate method alone.
    keepSkinCheck->setEnabled(method == ESegmentMethod::kBlue || method == ESegmentMethod::kPlate);
    plateFramesSpin->setEnabled(method == ESegmentMethod::kPlate);
}

void CImportVideoDlg::UpdatePreview() {
    const int index = frameSlider->value();
    frameLabel->setText(QString("Frame %1 of %2").arg(index + 1).arg(preview.FrameCount()));
    cv::Mat frame;
    // Also clears the coverage, which would otherwise still describe the frame shown before.
    if (!openError.empty() || !preview.Frame(index, frame)) {
        beforeView->setText("No frame");
        afterView->setText("No frame");
        coverageLabel->clear();
        return;
    }
    const CSegmentSettings settings = Settings();
    CSegmenter segmenter(settings);
    // The segmenter is new on each update, so the plate has to be supplied again, and before
    // Apply.
    if (settings.method == ESegmentMethod::kPlate) {
        segmenter.SetPlate(preview.Plate(settings.plateFrames));
    }
    cv::Mat after, mask;
    segmenter.Apply(frame, after, &mask);
    beforeView->setPixmap(ToPixmap(frame));
    afterView->setPixmap(ToPixmap(after));
    // The share of mask pixels that are not zero. In a mask of 640 × 480, or 307200 pixels, 30720
    // set pixels give "Signer: 10.0 % of the frame".
    const double share = 100.0 * cv::countNonZero(mask) / static_cast<double>(mask.total());
    coverageLabel->setText(QString("Signer: %1 % of the frame").arg(share, 0, 'f', 1));
}
