// "Import a Video": the settings of a video import with a live preview of one
// frame before and after segmentation; a slider picks the frame.
#pragma once

#include <QDialog>
#include <string>

#include "media/Segmentation.h"
#include "media/VideoPreview.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QSlider;
class QSpinBox;

inline constexpr const char* kImportVideoCaption = "Import a Video";

class CImportVideoDlg : public QDialog {
    Q_OBJECT
  public:
    // Opens `videoPath` for the preview; Ready says whether that worked.
    CImportVideoDlg(const std::string& videoPath, const std::string& outputDir,
                    QWidget* parent = nullptr);

    // False with the reason when the recording cannot be previewed.
    bool Ready(std::string& reason) const;
    CSegmentSettings Settings() const;
    int Every() const;
    int PreviewFrame() const;

    QComboBox* methodCombo = nullptr;
    QCheckBox* keepSkinCheck = nullptr;
    QSpinBox* plateFramesSpin = nullptr;
    QSpinBox* everySpin = nullptr;
    QSlider* frameSlider = nullptr;
    QLabel* frameLabel = nullptr;
    QLabel* beforeView = nullptr;
    QLabel* afterView = nullptr;
    QLabel* coverageLabel = nullptr;
    QDialogButtonBox* buttons = nullptr;

  private:
    void UpdateControls();
    void UpdatePreview();

    CVideoPreview preview;
    std::string openError;
};
