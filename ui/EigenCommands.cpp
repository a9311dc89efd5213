// The eigen model's commands of the dialog: training it on a database on this
// thread with the progress window, and recognising one sequence's sign on the
// worker thread while its frames show in the left pane.
#include <QCoreApplication>
#include <QLineEdit>
#include <cstdio>

#include "model/Recognition.h"
#include "model/SequenceProjection.h"
#include "model/Training.h"
#include "ui/LabelerDlg.h"

namespace {

// Shared by the two ways RecognitionModelOf can fail, no basis and no sample sequences, because
// the remedy is the same for both.
constexpr const char* kTrainFirst =
    "There is no eigen model to recognise with. Train one first with \"Train the eigen "
    "model...\", or load a model file that was trained with \"Load a model\".";

// Gives four significant digits in %g form: 0.123456 becomes 0.1235. The longest %.4g result fits
// the 32 characters, and snprintf would cut a longer one.
std::string Distance(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// What recognition compares with, or the reason it cannot.
std::string RecognitionModelOf(const CAslEngine& engine, CEigenModel& model, CGallery& gallery) {
    // Both halves are needed: the matrices must convert to a model with a basis, and the samples
    // must give a gallery with at least one sequence. An empty string means success. The detailed
    // reason from the conversion is dropped in favour of kTrainFirst. On failure the caller must
    // not use model or gallery, which may be half filled.
    std::string reason;
    if (!EigenModelFromMatrices(engine.meanVector, engine.eigenVectors, engine.eigenValues, model,
                                reason) ||
        !model.HasBasis()) {
        return kTrainFirst;
    }
    gallery = MakeGallery(engine.signSamples, kDefaultComponents);
    if (gallery.sequences.empty()) {
        return kTrainFirst;
    }
    return {};
}

}  // namespace

// Leaves the training state and carries out a close that was held back in pendingClose while
// training ran. True means the dialog has been closed, so the caller must return at once without
// showing a message or storing a model.
bool CLabelerDlg::EndTrainingOnThisThread() {
    trainingRunning = false;
    SetCommandsEnabled(true);
    if (!pendingClose) {
        return false;
    }
    // The result is copied out before the reset, which empties the optional. Naming QDialog::done
    // calls the base class directly, without virtual dispatch.
    const int result = *pendingClose;
    pendingClose.reset();
    engine.ClearStop();
    QDialog::done(result);
    return true;
}

void CLabelerDlg::OnTrainEigenModel() {
    if (RefuseWhileBusy()) {
        return;
    }
    const std::optional<std::string> folder = PickFolder();
    // Asked again because the folder dialog is modal with its own event loop, and another
    // operation may have started while it was open.
    if (!folder || RefuseWhileBusy()) {
        return;
    }
    if (!engine.signSamples.empty() &&
        !prompts->AskYesNo(this, MessageTitle(),
                           "The engine holds " + std::to_string(engine.signSamples.size()) +
                               " samples. Replace them and the model with the model trained "
                               "on " +
                               *folder + "?")) {
        return;
    }
    // Training runs on the interface thread, so the commands are disabled for its whole length.
    // From here each path has to go through EndTrainingOnThisThread, or they would stay disabled.
    trainingRunning = true;
    SetCommandsEnabled(false);
    CTrainingSet set;
    CEigenModel model;
    std::string reason;
    bool trained = false;
    {
        // The builder lives only for the collecting step. The block ends it, and frees what it
        // holds, before BuildAndProject starts its own work.
        CRelationSumsBuilder builder;
        trained = CollectTrainingSet(engine, {*folder}, false, set, builder, reason);
    }
    if (trained && !engine.StopRequested()) {
        // Lets waiting events be handled between the two long steps, so the window can repaint and
        // take input. The flag trainingRunning and the disabled commands are still in force here.
        QCoreApplication::processEvents();
        trained = BuildAndProject(set, model, reason);
    }
    if (EndTrainingOnThisThread()) {
        return;
    }
    if (!trained) {
        prompts->ShowMessage(this, MessageTitle(), reason, EMessageIcon::kWarning);
        return;
    }
    // The old samples and model go only now that the new ones are whole.
    EigenModelToMatrices(model, engine.meanVector, engine.eigenVectors, engine.eigenValues);
    engine.featureWidth = engine.featureSide;
    engine.featureHeight = engine.featureSide;
    // From here on the count must be read from engine.signSamples, as the move has emptied the
    // training set's own vector of its samples.
    engine.signSamples = std::move(set.samples);
    int frames = 0;
    for (const auto& sample : engine.signSamples) {
        frames += sample->frameCount;
    }
    engine.totalFrameCount = frames;
    // Only positive eigenvalues count as basis vectors. With values 5.1, 0.7 and the rest 0, the
    // message says 2, however large kModelComponents is.
    int kept = 0;
    for (int j = 0; j < kModelComponents; ++j) {
        kept += model.eigenValues(j) > 0 ? 1 : 0;
    }
    resultEdit->setText(QString("Eigen model of %1 samples, %2 frames, %3 basis vectors")
                            .arg(engine.signSamples.size())
                            .arg(frames)
                            .arg(kept));
}

void CLabelerDlg::OnRecognizeSign() {
    if (RefuseWhileBusy()) {
        return;
    }
    {
        // A trial run on the interface thread, so that a missing model is reported before a folder
        // is asked for. Model and gallery are thrown away at the end of the block;
        // RecognizeSignWorker builds its own once it holds the engine.
        CEigenModel model;
        CGallery gallery;
        const std::string unavailable = RecognitionModelOf(engine, model, gallery);
        if (!unavailable.empty()) {
            prompts->ShowMessage(this, MessageTitle(), unavailable, EMessageIcon::kWarning);
            return;
        }
    }
    const std::optional<std::string> folder = PickFolder();
    if (!folder || RefuseWhileBusy()) {
        return;
    }
    // Handed to the worker through the dialog, so it must be set before LaunchWorker;
    // RecognizeSignWorker reads its sequence from here.
    directory = *folder;
    LaunchWorker(&RecognizeSignWorker);
}

unsigned RecognizeSignWorker(CLabelerDlg* dialog) {
    CAslEngine& engine = dialog->engine;
    // Held until the function returns, so the engine stays claimed while its matrices, samples and
    // display frame are in use. Without ownership nothing in the engine is touched.
    COperationGuard guard(engine);
    if (!guard.Owned()) {
        dialog->SetResultEditText(kEngineBusyMessage);
        return 0;
    }
    CEigenModel model;
    CGallery gallery;
    const std::string unavailable = RecognitionModelOf(engine, model, gallery);
    if (!unavailable.empty()) {
        dialog->SetResultEditText(unavailable);
        return 0;
    }
    const std::string sequence = dialog->directory;
    CSequenceProjection projection;
    std::string reason;
    const bool projected =
        ProjectSequence(sequence, model, projection, reason,
                        [&](int index, int count, const std::string& name, const cv::Mat& frame) {
                            if (engine.StopRequested()) {
                                return false;
                            }
                            {
                                // Assigning a cv::Mat shares its pixels, so the clone gives the
                                // display a copy that does not depend on the caller's frame. The
                                // lock ends before the two engine calls below, since a std::mutex
                                // cannot be locked twice by one thread.
                                std::lock_guard<std::mutex> lock(engine.DisplayMutex());
                                engine.loadedFrame = frame.clone();
                            }
                            engine.EnsureLabelingBuffers();
                            engine.RefreshDisplay();
                            dialog->WalkPosition(index + 1, count, name);
                            return true;
                        });
    // Called before the result is examined, so that the walk's display is ended after a failure or
    // a stop as well as after success.
    dialog->WalkFinished();
    if (!projected) {
        dialog->SetResultEditText(reason);
        return 0;
    }
    const std::vector<CClassMatch> ranked =
        RankClasses(gallery, SelectFrames(projection.projections, kDefaultComponents), kDefaultTop);
    if (ranked.empty()) {
        dialog->SetResultEditText("No frame of " + sequence + " has a boundary to compare.");
        return 0;
    }
    std::string text = "Best: " + ranked[0].className + " (" + Distance(ranked[0].distance) + ")";
    // Names at most two runners-up, without distances. Classes A, B and C with a best distance of
    // 0.25 give "Best: A (0.25), then B, C"; a single class gives just the first part.
    for (std::size_t i = 1; i < ranked.size() && i < 3; ++i) {
        text += (i == 1 ? ", then " : ", ") + ranked[i].className;
    }
    dialog->SetResultEditText(text);
    return 0;
}
