// One of the three frame panes: draws a borrowed bottom-up 24-bit buffer scaled
// into its rectangle.
#pragma once

#include <QFrame>
#include <cstddef>
#include <mutex>

#include "engine/EngineInterfaces.h"
#include "ui/GuiCall.h"

class CMyView : public QFrame, public IPaneView {
    Q_OBJECT
  public:
    // `displayMutex` is the engine's lock shared by its flips and our drawing.
    CMyView(std::mutex& displayMutex, QWidget* parent = nullptr);

    // Called with the display lock held, from any thread; they only record.
    void SetImageSize(int width, int height) override;
    void SetImageFormat(int bitsPerPixel, int flag) override;
    void SetImageData(const unsigned char* bits, std::size_t stride) override;
    // On the interface thread it queues a repaint; from another thread it
    // waits until the pane has painted what is bound now.
    void Invalidate() override;

    // The format values last recorded (bits per pixel, flag).
    int BitsPerPixel() const { return bitsPerPixel; }
    int FormatFlag() const { return formatFlag; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::mutex& displayMutex;
    CGuiCaller caller;
    // Guarded by displayMutex.
    const unsigned char* bits = nullptr;
    std::size_t rowStride = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    int bitsPerPixel = 0;
    int formatFlag = 0;
};
