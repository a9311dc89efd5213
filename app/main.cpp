#include "ui/LabelerApp.h"

int main(int argc, char** argv) {
    CLabelerApp app(argc, argv);
    return app.Run();
}
