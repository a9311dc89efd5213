// The frame pane: bottom-up 24-bit buffers with padded rows, drawn scaled.
#include <QImage>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "ui/MyView.h"

namespace {

// The four quadrants of the test picture, as seen upright: top-left, top-right,
// bottom-left, bottom-right (B, G, R bytes in the buffer).
const QColor kQuadrants[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};

// A picture of `width` × `height` with its quadrants coloured, stored with
// `stride` bytes per row, bottom row first when `bottomUp`. Padding bytes are
// 0x7F so that a reader ignoring the stride sees them.
std::vector<unsigned char> QuadrantBuffer(int width, int height, std::size_t stride,
                                          bool bottomUp) {
    // The size counts whole rows with their padding, so the last row is padded too.
    std::vector<unsigned char> buffer(stride * height, 0x7F);
    for (int row = 0; row < height; ++row) {
        // The loop counts rows from the top of the picture. With 120 rows stored bottom-up, row 0
        // goes to memory row 119.
        const int memoryRow = bottomUp ? height - 1 - row : row;
        unsigned char* line = buffer.data() + memoryRow * stride;
        for (int x = 0; x < width; ++x) {
            // Adds 2 for the lower half and 1 for the right half. In a 161 × 120 picture, x = 100
            // in row 10 gives 0 + 1, the top-right quadrant.
            const int quadrant = (row < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
            const QColor& colour = kQuadrants[quadrant];
            line[3 * x + 0] = static_cast<unsigned char>(colour.blue());
            line[3 * x + 1] = static_cast<unsigned char>(colour.green());
            line[3 * x + 2] = static_cast<unsigned char>(colour.red());
        }
    }
    return buffer;
}

// Counts finished paints, so a test can tell whether Invalidate() came back before or after one.
class CCountingView : public CMyView {
  public:
    using CMyView::CMyView;
    // Atomic because the GUI thread raises it while a worker thread reads it.
    std::atomic<int> paints{0};

  protected:
    void paintEvent(QPaintEvent* event) override {
        CMyView::paintEvent(event);
        // Raised after the base class has painted, so a higher count means a completed paint.
        ++paints;
    }
};

}  // namespace

// Binds pixel buffers to a view and reads back what it painted. Size, format and data are set
// together under the mutex that the view was given, so that a paint cannot meet a half-changed
// set. The lock ends before Invalidate(), because that call waits for a paint, and a paint needing
// the same mutex could then not go on.
class FrameViewTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { PrepareUiTestEnvironment(); }

    void drawsBoundBufferScaled_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("stride");
        QTest::addColumn<bool>("bottomUp");
        QTest::addColumn<bool>("upright");
        // 161 × 3 = 483 bytes, padded to 484.
        QTest::newRow("161 wide, padded rows, bottom-up") << 161 << 120 << 484 << true << true;
        QTest::newRow("160 wide, bottom-up") << 160 << 120 << 480 << true << true;
        // The rows are stored top-down here while the view still takes the first one as the
        // bottom, so the picture appears upside down.
        QTest::newRow("not flipped shows upside down") << 161 << 120 << 484 << false << false;
        // The pixels take 64 × 3 = 192 bytes of each row and the other 64 are padding, far more
        // than rounding up to four bytes would give.
        QTest::newRow("wide stride") << 64 << 48 << 256 << true << true;
    }

    void drawsBoundBufferScaled() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, stride);
        QFETCH(bool, bottomUp);
        QFETCH(bool, upright);
        std::mutex displayMutex;
        CMyView view(displayMutex);
        view.resize(320, 240);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const std::vector<unsigned char> buffer =
            QuadrantBuffer(width, height, static_cast<std::size_t>(stride), bottomUp);
        {
            std::lock_guard<std::mutex> lock(displayMutex);
            view.SetImageSize(width, height);
            view.SetImageFormat(24, 0);
            view.SetImageData(buffer.data(), static_cast<std::size_t>(stride));
        }
        view.Invalidate();
        const QImage shot = view.grab().toImage();
        // The middles of the quadrants in the 320 × 240 view, at a quarter and three quarters of
        // each side. They lie far from the colour borders, where scaling could mix two colours.
        const QPoint centres[4] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            // Upside down, the upper and lower pairs change places while left and right stay: 0
            // shows 2, 1 shows 3, 2 shows 0 and 3 shows 1.
            const int expected = upright ? quadrant : (quadrant + 2) % 4;
            QCOMPARE(shot.pixelColor(centres[quadrant]), kQuadrants[expected]);
        }
    }

    void unboundPaneShowsItsBackground() {
        std::mutex displayMutex;
        CMyView view(displayMutex);
        view.resize(160, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage shot = view.grab().toImage();
        // Taken from the view's own palette, so the test does not depend on the style in use.
        const QColor background = view.palette().window().color();
        for (const QPoint point : {QPoint(20, 20), QPoint(80, 60), QPoint(140, 100)}) {
            QCOMPARE(shot.pixelColor(point), background);
        }
    }

    void invalidateFromAnotherThreadReturnsAfterThePaint() {
        std::mutex displayMutex;
        CCountingView view(displayMutex);
        view.resize(160, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const std::vector<unsigned char> buffer = QuadrantBuffer(16, 12, 48, true);
        const int paintsBefore = view.paints.load();
        // A count cannot be negative, so -1 tells the waiting thread that Invalidate() has not
        // returned yet.
        std::atomic<int> paintsAtReturn{-1};
        std::thread worker([&] {
            {
                std::lock_guard<std::mutex> lock(displayMutex);
                view.SetImageSize(16, 12);
                // Differs from the 24 and 0 of the drawing test, so the values read back at the
                // end must come from this call.
                view.SetImageFormat(8, 1);
                view.SetImageData(buffer.data(), 48);
            }
            view.Invalidate();
            paintsAtReturn = view.paints.load();
        });
        // Waiting here keeps the event loop running, which the worker's paint needs. Calling
        // join() straight away would block this thread while Invalidate() waits for it, and
        // neither would get any further.
        QTRY_VERIFY(paintsAtReturn.load() >= 0);
        worker.join();
        QVERIFY(paintsAtReturn.load() > paintsBefore);
        QCOMPARE(view.BitsPerPixel(), 8);
        QCOMPARE(view.FormatFlag(), 1);
    }
};

QTEST_MAIN(FrameViewTest)
#include "FrameViewTest.moc"
