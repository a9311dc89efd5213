#include "ui/MyView.h"

#include <QImage>
#include <QPainter>
#include <QThread>

CMyView::CMyView(std::mutex& displayMutex, QWidget* parent)
    : QFrame(parent), displayMutex(displayMutex) {
    // The sunken edge of a view; the picture is scaled to the outer size and
    // the edge covers its outermost pixels.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    // Repaints draw the new picture over the old one: no erase in between.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMyView::SetImageSize(int width, int height) {
    imageWidth = width;
    imageHeight = height;
}

void CMyView::SetImageFormat(int bits, int flag) {
    // Recorded only: every buffer is drawn as 24 bits per pixel.
    bitsPerPixel = bits;
    formatFlag = flag;
}

void CMyView::SetImageData(const unsigned char* data, std::size_t stride) {
    bits = data;
    rowStride = stride;
}

void CMyView::Invalidate() {
    if (QThread::currentThread() == thread()) {
        update();
        return;
    }
    // The walk loads its next frame only once this one is on screen.
    caller.Call([this] { repaint(); });
}

void CMyView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    {
        std::lock_guard<std::mutex> lock(displayMutex);
        if (bits == nullptr || imageWidth <= 0 || imageHeight <= 0) {
            painter.fillRect(rect(), palette().window());
        } else {
            // Rows are bottom-up: draw the buffer mirrored into the rectangle.
            const QImage image(bits, imageWidth, imageHeight, static_cast<qsizetype>(rowStride),
                               QImage::Format_BGR888);
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.translate(0, height());
            painter.scale(1, -1);
            painter.drawImage(QRect(0, 0, width(), height()), image);
            painter.restore();
        }
    }
    drawFrame(&painter);
}
