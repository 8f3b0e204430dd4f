#include "driver/util/run_state.h"

namespace driver {

bool KorbildMode = false;
bool MultiArea = false;
uint16_t BaseArea = 0;
uint16_t CurrentArea = 0;
uint16_t TodayNumber = 0;
std::string HelpFileName;
uint8_t LastCommand = 0;

void ResetRunState() {
  KorbildMode = false;
  MultiArea = false;
  BaseArea = 0;
  CurrentArea = 0;
  TodayNumber = 0;
  HelpFileName.clear();
}

}  // namespace driver
