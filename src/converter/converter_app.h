// Start and end of the converter process, shared by the Windows program and the native command-line build:
// options, the five working objects in their order, the automatic run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter/data_mover.h"
#include "converter/dictionary_converter.h"
#include "converter/flashfiler_engine.h"
#include "converter/nexus_engine.h"
#include "converter/progress_model.h"
#include "converter/transfer_manager.h"

namespace qv::converter {

// The five process-wide working objects. Created in the order source engine, target engine, structure
// converter, data mover, transfer manager; freed in the order data mover, structure converter, target
// engine, source engine, transfer manager.
struct TNxiConverterObjects {
  std::unique_ptr<TNxiFlashFilerEngine> SourceEngine;
  std::unique_ptr<TNxiNexusEngine> TargetEngine;
  std::unique_ptr<TNxiDictionaryConverter> StructureConverter;
  std::unique_ptr<TNxiBasicDataMover> DataMover;
  std::unique_ptr<TNxiTransferManager> TransferManager;

  // eventFolder: folder of the program file (event table "ImporterEvents").
  void Create(TNxiCommandLineParser& options, const std::string& eventFolder);
  void Free();
  ~TNxiConverterObjects() { Free(); }
};

// The objects of the running program (set while RunConverter runs; the windows use them).
TNxiConverterObjects* ConverterObjects();

struct TNxiConverterEnvironment {
  std::string ProgramFolder;  // folder of the program file
  // Makes the batch display of an automatic run; it reports to `model`-holding displays.
  std::function<std::unique_ptr<TNxiDisplayHook>(TNxiConverterObjects&)> CreateBatchDisplay;
  // Runs the interactive main window; without it an interactive start ends at once.
  std::function<void(TNxiConverterObjects&)> RunMainWindow;
};

// Configuration files ("Konfigurationsdatei schreiben" / "lesen"): parameter files of the whole setting.
// The lines: the transfer manager's parameters, then the source engine's, then the target engine's (the
// manager writes "-auto-", so a file read back never starts automatic mode). Empty when one of the three
// objects is missing. The caller applies the views to the objects first.
std::vector<std::string> ConfigurationLines(TNxiConverterObjects& objects);
// The lines as file content: Windows-1252, CR LF after every line.
std::string ConfigurationFileText(const std::vector<std::string>& lines);
// Forgets every given option value, reads the file at `path` (a file that cannot be read leaves the
// defaults), initializes the source and the target engine and re-reads the transfer settings; the views
// follow through their events. False when one of the three objects is missing.
bool ReadConfigurationFile(TNxiConverterObjects& objects, TNxiCommandLineParser& options, const std::string& path);

// Registers and parses the options, creates the five objects, runs the automatic mode (or the main window),
// frees everything. Returns the process exit code: in automatic mode the TNxiExitCode of the run (0 only
// when every table was converted and verified), otherwise 0.
int RunConverter(const std::vector<std::string>& arguments, const TNxiConverterEnvironment& environment);

}  // namespace qv::converter
