#include "import/import_setup.h"

#include "doorfiles/dirtype.h"
#include "driver/util/run_state.h"
#include "driver/util/util.h"
#include "import/import_state.h"
#include "platform/platform.h"

namespace import {

platform::TextFile Listing;

std::string Arg(const Args& args, int i) {
  if (i < 1 || static_cast<std::size_t>(i) > args.size()) return std::string();
  return args[static_cast<std::size_t>(i) - 1];
}

void ImportSetUp(const Args& args) {
  const int argCount = static_cast<int>(args.size());
  // Compared exactly: import mode takes only the upper-case word.
  driver::KorbildMode = Arg(args, 4) == "KORBILD";
  if (driver::KorbildMode) platform::SetScreenOutput(platform::kScreenInline);
  // The switch counts only as the last argument.
  driver::MultiArea = util::UpperCase(Arg(args, argCount)) == "-M";
  driver::BaseArea =
      static_cast<uint16_t>(static_cast<uint32_t>(util::TextToInt(Arg(args, 3))) & 0xFFFF);
  driver::CurrentArea = driver::BaseArea;
  driver::TodayNumber = static_cast<uint16_t>(
      static_cast<uint32_t>(util::DateTextToDayNumber(util::TodayText())) & 0xFFFF);
  doorfiles::LoadDirType(util::TextToInt(Arg(args, 2)));
  util::SetReadOnlyMode();
  int err = platform::TextOpen(&Listing, Arg(args, 1), util::FileOpenMode);
  if (err != 0) platform::RuntimeError(err, "ImportSetUp");
}

}  // namespace import
