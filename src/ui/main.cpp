// Entry of the Tervak program.
#include "ui/app.h"
#include "ui/settings.h"

int main(int argc, char** argv)
{
    // The settings store is opened before the application exists and closed
    // after it has gone.
    Settings_open();
    Settings_applyports();
    int result = 0;
    {
        TTervakApp app(argc, argv);
        result = app.Run();
    }
    Settings_close();
    return result;
}
