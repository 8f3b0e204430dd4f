// Fuzz harness of the catalogue rebuild (korlist --rebuild): a small KOR
// catalogue (fuzz/kor_template.h) is built once; each input overwrites,
// cuts or extends its data, index and dialog files (fuzz/fileblock_input.h;
// flags bit 3: no index file, bit 4: the data file marked modified), then
// the rebuild runs. Whatever the bytes, it must end with an outcome, never
// a crash, an endless loop or a sanitizer report, and a catalogue it calls
// rebuilt must pass the full check of korlist --check.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fileblock_input.h"
#include "fuzz/kor_template.h"

namespace {

std::string dirPath, baseName, templateDat, templateIx;

void RemoveTemp() {
  for (const char* ext : {".DAT", ".IX", ".IXO", ".DIA"}) std::remove((baseName + ext).c_str());
  rmdir(dirPath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/lmfuzzrb.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  dirPath = tmpl;
  baseName = dirPath + "/KOR";
  engine::EngineStartup();
  engine::EngineInit(0, 0x40000000);
  engine::VarBufferAlloc(512);
  if (!fuzz_input::BuildKorTemplate(baseName)) {
    std::fprintf(stderr, "fuzz_rebuild setup failed (%d)\n", engine::EngineError);
    std::abort();
  }
  templateDat = fuzz_input::ReadAll(baseName + ".DAT");
  templateIx = fuzz_input::ReadAll(baseName + ".IX");
  std::atexit(RemoveTemp);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzz_input::Files files;
  if (!fuzz_input::Apply(input, size, templateDat, templateIx, &files)) return 0;
  if ((files.flags & 16) && files.dat.size() > 20) files.dat[20] = 1;
  fuzz_input::Write(baseName, files);
  std::vector<std::string> problems;
  if (!fuzz_input::RebuildAndCheck(baseName, &problems)) {
    for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    std::abort();
  }
  return 0;
}
