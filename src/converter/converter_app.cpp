/*
 * Runs the converter process. It parses the options, builds the five working objects and then
 * takes one path: the automatic batch, an unexpected exit code when the manager could not be built
 * but auto was requested, or the main window. `g_objects` points to the stack-held objects only
 * while `RunConverter` runs. The configuration helpers refuse to work unless the manager and both
 * engines exist.
 */
#include "converter/converter_app.h"

#include "base/encoding.h"

namespace qv::converter {
namespace {
TNxiConverterObjects* g_objects = nullptr;
bool IsAutoModeRequested(TNxiCommandLineParser& options) { return options.GetBoolean("auto"); }
}  // namespace

TNxiConverterObjects* ConverterObjects() { return g_objects; }

void TNxiConverterObjects::Create(TNxiCommandLineParser& options, const std::string& eventFolder) {
  // A creation that fails leaves its object empty; every user checks for it.
  try {
    SourceEngine = std::make_unique<TNxiFlashFilerEngine>(options);
    SourceEngine->SetIsTarget(false);
  } catch (...) {
  }
  try {
    TargetEngine = std::make_unique<TNxiNexusEngine>(options, eventFolder);
    TargetEngine->SetIsTarget(true);
  } catch (...) {
  }
  try {
    StructureConverter = std::make_unique<TNxiDictionaryConverter>();
  } catch (...) {
  }
  try {
    DataMover = std::make_unique<TNxiBasicDataMover>();
  } catch (...) {
  }
  try {
    // Any earlier creation that failed hands a null pointer to the manager here.
    TransferManager = std::make_unique<TNxiTransferManager>(options, SourceEngine.get(), TargetEngine.get(),
                                                            StructureConverter.get(), DataMover.get());
  } catch (...) {
  }
}

void TNxiConverterObjects::Free() {
  DataMover.reset();
  StructureConverter.reset();
  TargetEngine.reset();
  SourceEngine.reset();
  TransferManager.reset();
}

std::vector<std::string> ConfigurationLines(TNxiConverterObjects& objects) {
  std::vector<std::string> lines;
  if (!objects.TransferManager || !objects.SourceEngine || !objects.TargetEngine) return lines;
  objects.TransferManager->WriteParameters(lines);
  objects.SourceEngine->WriteParameters(lines);
  objects.TargetEngine->WriteParameters(lines);
  return lines;
}

std::string ConfigurationFileText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return base::Utf8ToCp1252(text);
}

bool ReadConfigurationFile(TNxiConverterObjects& objects, TNxiCommandLineParser& options, const std::string& path) {
  if (!objects.TransferManager || !objects.SourceEngine || !objects.TargetEngine) return false;
  options.ResetValues();
  options.LoadParameterFile(path);  // a file that cannot be read (or a bad line) leaves the rest at defaults
  // The engines initialize after the file is loaded so they pick up its values, and the manager
  // re-reads its options last.
  objects.SourceEngine->Initialize();
  objects.TargetEngine->Initialize();
  objects.TransferManager->ReadOptions();
  return true;
}

int RunConverter(const std::vector<std::string>& arguments, const TNxiConverterEnvironment& environment) {
  TNxiCommandLineParser& options = NxiCommandLine();
  RegisterConverterOptions(options);
  options.Parse(arguments);  // the result is not looked at: the run goes on with what was parsed

  TNxiConverterObjects objects;
  objects.Create(options, environment.ProgramFolder);
  // `g_objects` is set after creation and cleared before every `Free`, so `ConverterObjects` never
  // returns objects that have already been released.
  g_objects = &objects;
  int exitCode = 0;
  try {
    if (objects.TransferManager && objects.TransferManager->IsAutoMode()) {
      if (environment.CreateBatchDisplay)
        objects.TransferManager->CreateBatchDisplay = [&] { return environment.CreateBatchDisplay(objects); };
      objects.TransferManager->RunBatch();
      exitCode = objects.TransferManager->AutomaticExitCode();
    } else if (!objects.TransferManager && IsAutoModeRequested(options)) {
      exitCode = kExitUnexpected;
    } else if (environment.RunMainWindow) {
      environment.RunMainWindow(objects);
    }
  } catch (...) {
    g_objects = nullptr;
    objects.Free();
    FreeNxiCommandLine();
    throw;
  }
  g_objects = nullptr;
  objects.Free();
  FreeNxiCommandLine();
  return exitCode;
}

}  // namespace qv::converter
