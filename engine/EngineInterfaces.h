// The seams through which the engine reaches the outside world: the dialog's
// label controls and message boxes, the three panes and the progress window.
// The desktop application implements them with Qt; tests and the command-line
// tool implement them without a display.
#pragma once

#include <cstddef>
#include <string>

// The "&Coarticulation" check box, as the walk reads it from any thread.
class ICheckControl {
  public:
    virtual ~ICheckControl() = default;
    virtual bool IsChecked() = 0;
};

// The label edit box, as the walk reads it from any thread.
class ITextControl {
  public:
    virtual ~ITextControl() = default;
    virtual std::string GetText() = 0;
};

// Both label controls as they stood at one instant.
struct CLabelControlsState {
    bool coarticulation = false;
    std::string text;
};

// Reads the "&Coarticulation" check box and the label edit together, in one
// call to the thread that owns them, so that a click landing between two
// separate reads cannot give a line the controls never held.
class ILabelControls {
  public:
    virtual ~ILabelControls() = default;
    virtual CLabelControlsState Read() = 0;
};

// The main dialog as seen by the engine: owner of message boxes and of the
// progress window, and the place where walk positions are shown.
class IOwnerWindow {
  public:
    virtual ~IOwnerWindow() = default;
    // Yes/No question with a question icon; true means Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // Tells the operator of a failure (message box with OK).
    virtual void ShowMessage(const std::string& text) = 0;
    // Called after each frame of a labeling walk has been handed to the panes:
    // frame number (from 1) of the frame on screen, number of files, file name.
    virtual void WalkPosition(int /*frameOnScreen*/, int /*frameCount*/,
                              const std::string& /*fileName*/) {}
    // Called once when a labeling walk ends, however it ends.
    virtual void WalkFinished() {}
    // Called after line `lineNumber` (from 1) of label.txt has been written.
    virtual void LabelLineWritten(int /*lineNumber*/, const std::string& /*line*/) {}
};

// A pane that draws a borrowed bottom-up 24-bit buffer.
class IPaneView {
  public:
    virtual ~IPaneView() = default;
    virtual void SetImageSize(int width, int height) = 0;
    virtual void SetImageFormat(int bitsPerPixel, int flag) = 0;
    // First byte of the pixel rows and the distance in bytes between rows.
    virtual void SetImageData(const unsigned char* bits, std::size_t stride) = 0;
    // Queues a repaint without erasing; may block until the pane has painted.
    virtual void Invalidate() = 0;
};

// The progress window as the collection walk drives it.
class IProgress {
  public:
    virtual ~IProgress() = default;
    virtual bool Create(IOwnerWindow* parent, const std::string& title, bool smooth) = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual void SetRange(int lower, int upper, int step) = 0;
    virtual int StepIt() = 0;
    virtual void PumpMessages(bool cancelOnEscape) = 0;
    // Called once when a collection ends, however it ends: the window shows
    // the whole bar for a moment and then hides.
    virtual void Finish() {}
};

// A progress window that shows nothing: the engine's default.
class CNullProgress : public IProgress {
  public:
    bool Create(IOwnerWindow*, const std::string&, bool) override { return true; }
    void SetText(const std::string&) override {}
    void SetRange(int, int, int) override {}
    int StepIt() override { return 0; }
    void PumpMessages(bool) override {}
};
