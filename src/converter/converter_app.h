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

// Registers and parses the options, creates the five objects, runs the automatic mode (or the main window),
// frees everything. Returns the process exit code: in automatic mode the TNxiExitCode of the run (0 only
// when every table was converted and verified), otherwise 0.
int RunConverter(const std::vector<std::string>& arguments, const TNxiConverterEnvironment& environment);

}  // namespace qv::converter
