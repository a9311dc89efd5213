// A small always-on-top window with a few lines of text, a progress bar and a
// Cancel button, whose caption shows the percentage done.
#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "engine/EngineInterfaces.h"
#include "ui/GuiCall.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class CProgressWindow;

// The window itself; it belongs to a CProgressWindow.
class CProgressFrame : public QWidget {
    Q_OBJECT
  public:
    explicit CProgressFrame(CProgressWindow& owner);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    CProgressWindow& progress;
};

// Every operation may be called from any thread; it runs on the thread that
// constructed the object, which must be the interface thread. The position of
// the window is kept in the settings under "Settings/X" and "Settings/Y".
class CProgressWindow : public IProgress {
  public:
    CProgressWindow();
    ~CProgressWindow() override;
    CProgressWindow(const CProgressWindow&) = delete;
    CProgressWindow& operator=(const CProgressWindow&) = delete;

    // Creates and shows the window; a window that exists already is reused.
    bool Create(IOwnerWindow* parent, const std::string& titleText, bool smooth) override;
    // Sets the text (at most 511 bytes of it; line breaks start new lines).
    void SetText(const std::string& text) override;
    void SetRange(int lowerBound, int upperBound, int stepSize) override;
    // Moves the bar; returns its previous position, or `position` without a window.
    int SetPos(int newPos);
    int StepIt() override;
    // Processes the pending events of the interface thread; with
    // `cancelOnEscape`, an Escape among them cancels.
    void PumpMessages(bool cancelOnEscape) override;
    // The whole bar, then the window hides after `kFinishShowMs`; a Create
    // meanwhile keeps it.
    void Finish() override;
    // Processes the pending events of the interface thread while a collection
    // waits; an Escape among them cancels, as in PumpMessages, and reaches no
    // other window. Unlike PumpMessages it goes on after a cancel, so that the
    // application keeps answering.
    void ProcessEventsWhileWaiting();
    void Show();
    void Hide();
    void OnCancel();
    // Saves the position and destroys the window.
    bool DestroyWindow();

    bool HasWindow() const { return window != nullptr; }
    // How long the whole bar stays on screen at the end of a collection.
    static constexpr int kFinishShowMs = 700;
    QWidget* Window() const { return window.get(); }

    // Set by Cancel or Escape; never cleared.
    bool cancelled = false;
    int position = 0;
    int lastPercent = 0;
    int step = 1;
    int upper = 100;
    int lower = 0;
    int textLines = 4;
    QLabel* textLabel = nullptr;          // owned by the window
    QProgressBar* progressBar = nullptr;  // owned by the window
    QPushButton* cancelButton = nullptr;  // owned by the window
    std::string title;
    std::string cancelLabel;

  private:
    friend class CProgressFrame;

    void InitDefaults();
    void LayoutControls(int lines, int width);
    void RestorePosition();
    void SavePosition();
    bool OnOwnThread() const;

    CGuiCaller caller;
    std::unique_ptr<CProgressFrame> window;
    QPointer<QWidget> owner;
    QFont font;
    int barPosition = 0;
    // Whether an Escape that reaches the window cancels (the last pump asked so).
    bool escapeCancels = false;
    // Hides the window a moment after a collection has ended; owned by the window.
    QTimer* hideTimer = nullptr;
};
