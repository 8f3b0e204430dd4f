#include "driver/driver.h"

#include "base/exit_codes.h"
#include "dbaccess/dbaccess.h"
#include "doorfiles/database.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "editor/config_screen.h"
#include "engine/storage/engine.h"
#include "import/import_run.h"
#include "import/import_setup.h"
#include "import/import_state.h"
#include "import/parser.h"
#include "import/remove.h"
#include "import/summary.h"
#include "platform/platform.h"
#include "tui/screen.h"

namespace driver {

namespace {

// A run that ends early (the fatal report, a run-time error, a signal, a
// refused area) prints its summary too. Registered before the engine's own
// exit hook, so it runs after that hook has closed the catalogue.
void SummaryAtExit() { import::PrintSummary(false, platform::ExitingCode()); }

}  // namespace

void Startup() {
  static bool summaryHook = false;
  if (!summaryHook) {
    platform::AddExitHook(SummaryAtExit);
    summaryHook = true;
  }
  tui::ScreenStartup();
  engine::EngineStartup();
  dbaccess::InitDbAccess();
  platform::InstallSignalHandlers();
  ResetRunState();
  import::ResetParser();
  util::SetReadOnlyMode();
  HelpFileName = "KORVANE.HLP";
}

void ShowUsage() {
  platform::ConsoleLine("USAGE: LISTMILL <FileName> <DirTypeNum> <AreaToImport> [Switches]");
  platform::ConsoleLine("");
  platform::ConsoleLine("Switches: -M : Multiple area text file");
}

int RunImport(const Args& args) {
  // Tested before the catalogue is touched: a missing listing creates nothing.
  if (!util::FileExists(import::Arg(args, 1))) {
    platform::ConsoleLine("Filename not found.");
    return base::kExitNoListing;
  }
  // An area an entry cannot hold is refused, not wrapped or read as 0.
  int32_t area = 0;
  if (!import::ParseRemoveNumber(import::Arg(args, 3), 65535, &area)) {
    platform::ConsoleLine("Not an area number (0-65535): \"" + import::Arg(args, 3) +
                          "\"; nothing imported.");
    return base::kExitAreaRefused;
  }
  // LISTMILL.DAT, the type and the listing are read before the catalogue is
  // opened (or created): a run that fails there leaves no new files behind.
  import::ImportSetUp(args);
  import::StartSummary(false, "import of " + import::Arg(args, 1));
  doorfiles::OpenDatabase();
  import::ImportListing(&import::Listing);
  platform::TextClose(&import::Listing);
  doorfiles::CloseDatabase();
  engine::EngineExit();
  const int code = import::Summary.isamErrors > 0 ? base::kExitDatabaseError : base::kExitDone;
  import::PrintSummary(true, code);
  return code;
}

int RunRemove(const Args& args) {
  const int code = import::RemoveCommand(args);
  import::PrintSummary(true, code);
  return code;
}

int RunConfig() {
  // Checked before LISTMILL.DAT is touched: without a terminal that can show
  // the screens, one line says what is needed and what was found.
  std::string problem = platform::FullScreenProblem();
  if (!problem.empty()) {
    platform::ConsoleLine(problem);
    return base::kExitConfigCannotStart;
  }
  platform::SetScreenOutput(platform::kScreenFull);
  editor::ConfigScreen();
  return base::kExitDone;
}

int SelectMode(const Args& args) {
  const std::string first = util::UpperCase(import::Arg(args, 1));
  if (first != "REMOVE" && args.size() >= 3) return RunImport(args);
  if (first == "CONFIG") return RunConfig();
  if (first == "REMOVE") return RunRemove(args);
  ShowUsage();
  return base::kExitUsage;
}

int Main(int argc, char** argv) {
  Startup();
  Args args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  platform::Exit(SelectMode(args));
}

}  // namespace driver
