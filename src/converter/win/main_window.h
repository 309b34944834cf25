// TfrmImporterMainForm: the converter's interactive main window (KONVIDO.EXE without "-auto"), with the
// pages "&Quelle", "&Ziel" and "&Parameter", the embedded progress panel and the user settings.
#pragma once

#include <windows.h>

#include "converter/converter_app.h"

namespace qv::converter::win {

// Creates the main window over the five objects, runs its message loop until it is closed and stores the
// settings. Returns false when the window could not be created.
bool RunMainWindow(HINSTANCE instance, TNxiConverterObjects& objects);

}  // namespace qv::converter::win
