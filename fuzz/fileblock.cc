// Fuzz harness of Fileblock files: a small valid Fileblock (records, free
// records, variable-length records, two keys with trees of two levels) is
// built once;
// each input then overwrites, truncates or extends its data, index and
// dialog files, and the Fileblock is opened, walked (records, record chains,
// both keys forward and backward, the structural checker, index pages),
// changed a little (records, chains, keys added and deleted) and closed. Whatever the bytes, every call must end with a status:
// no crash, no endless loop, no sanitizer report.
//
// Input (fuzz/fileblock_input.h): byte 0 = open flags (bit 0 read-only,
// bit 1 shared, bit 2 make a dialog file from the tail of the input); then
// operations of 7 bytes on the data, index and dialog files; the tail.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/btree/btree.h"
#include "engine/core/internal.h"
#include "engine/core/pool.h"
#include "engine/storage/engine.h"
#include "engine/storage/storage.h"
#include "fuzz/fileblock_input.h"

namespace {

using fuzz_input::ReadAll;
using fuzz_input::WriteAll;

constexpr int32_t kR = 128;
std::string dirPath;
std::string baseName;
std::string templateDat, templateIx;

void Die(const char* what) {
  std::fprintf(stderr, "fuzz_fileblock setup failed: %s (%d)\n", what, engine::EngineError);
  std::abort();
}

// Keys of both indexes, enough for trees of two levels: key 1 unique, key 2
// with duplicates (every third key repeats).
void BuildKeys(engine::Fileblock f) {
  for (int i = 1; i <= 150; ++i) {
    char k1[12], k2[10];
    std::snprintf(k1, sizeof k1, "K%05d", (i * 7919) % 100000);
    std::snprintf(k2, sizeof k2, "D%03d", (i / 3) % 1000);
    engine::KeyAdd(f, 1, i % 9 + 1, engine::KeyString(k1));
    if (!engine::EngineOk) Die("KeyAdd 1");
    engine::KeyAdd(f, 2, i % 9 + 1, engine::KeyString(k2));
    if (!engine::EngineOk) Die("KeyAdd 2");
  }
}

void BuildTemplate() {
  char tmpl[] = "/tmp/lmfuzz.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  dirPath = tmpl;
  baseName = dirPath + "/KOR";
  engine::EngineStartup();
  engine::EngineInit(0, 0x40000000);
  if (!engine::EngineOk) Die("EngineInit");
  engine::VarBufferAlloc(512);
  uint8_t specs[20] = {11, 0, 9, 1};
  engine::FileblockCreate(engine::FileblockName(baseName), kR, 2, specs);
  if (!engine::EngineOk) Die("FileblockCreate");
  engine::Fileblock f = nullptr;
  engine::FileblockOpen(f, engine::FileblockName(baseName), false, false, false, false);
  if (!engine::EngineOk) Die("FileblockOpen");
  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  engine::RecRef ref = 0;
  for (int i = 0; i < 4; ++i) {
    engine::RecordAdd(f, ref, data.data());
    if (!engine::EngineOk) Die("RecordAdd");
  }
  for (uint16_t n : {0, 122, 123, 440, 300, 50}) {
    engine::VarRecordAdd(f, ref, data.data(), n);
    if (!engine::EngineOk) Die("VarRecordAdd");
  }
  engine::RecordDelete(f, 2);
  engine::RecordDelete(f, 4);
  BuildKeys(f);
  engine::FileblockClose(f);
  if (!engine::EngineOk) Die("FileblockClose");
  templateDat = ReadAll(baseName + ".DAT");
  templateIx = ReadAll(baseName + ".IX");
}

void Walk(engine::Fileblock f) {
  // Records are of the Fileblock's own length, which the input may change.
  std::vector<uint8_t> buf(static_cast<size_t>(engine::RecordLength(f)));
  static uint8_t big[65535];
  int32_t highest = f->keys[0].highest;
  int32_t last = highest + 2 < 64 ? highest + 2 : 64;
  for (engine::RecRef n = 0; n <= last; ++n) {
    engine::RecordGet(f, n, buf.data(), false);
    uint16_t length = 0;
    engine::VarRecordGet(f, n, big, sizeof big, &length);
    engine::VarRecordGet(f, n, big, 10, &length);
  }
  for (uint16_t k = 0; k <= f->keyCount + 1; ++k) {
    engine::RecRef ref = 0;
    engine::KeyString key;
    engine::KeySearch(f, k, ref, key);
    for (int steps = 0; engine::EngineOk && steps < 400; ++steps) engine::KeyNext(f, k, ref, key);
    key = engine::KeyString("\xFF\xFF");
    engine::KeySearch(f, k, ref, key);
    engine::KeyPrev(f, k, ref, key);
    for (int steps = 0; engine::EngineOk && steps < 400; ++steps) engine::KeyPrev(f, k, ref, key);
    engine::KeyFind(f, k, ref, engine::KeyString("K00007"));
    engine::KeyFind(f, k, ref, engine::KeyString("D010"));
    std::vector<std::string> problems;
    if (k >= 1 && k <= f->keyCount) engine::CheckKeyStructure(f, k, &problems);
  }
  for (uint16_t k = 1; k <= f->keyCount; ++k) {
    int32_t pages = f->keys[k].highest + 1 < 40 ? f->keys[k].highest + 1 : 40;
    for (int32_t p = 0; p <= pages; ++p) {
      engine::StatusReset();
      engine::PageBuffer* b = engine::PageFetch(f, k, p);
      if (b == nullptr || !engine::EngineOk) continue;
      uint16_t count = engine::PageCount(b);
      for (int i = 1; i <= count && i <= engine::kItemsPerPage; ++i) {
        const uint8_t* item = engine::PageItem(b, i);
        volatile uint8_t sink = engine::ItemKeyLength(item);
        (void)sink;
      }
    }
  }
}

void Change(engine::Fileblock f, const uint8_t* tail, size_t tailSize) {
  if (f->readOnly) return;
  engine::FileblockLock(f);
  std::vector<uint8_t> rec(static_cast<size_t>(engine::RecordLength(f)), 0x5A);
  engine::RecRef ref = 0;
  engine::RecordAdd(f, ref, rec.data());
  engine::RecordAdd(f, ref, rec.data());
  uint16_t len = static_cast<uint16_t>(tailSize > 500 ? 500 : tailSize);
  static uint8_t data[600];
  if (len) std::memcpy(data, tail, len);
  engine::VarRecordAdd(f, ref, data, len);
  engine::VarRecordPut(f, 5, data, static_cast<uint16_t>(len / 2));
  engine::VarRecordDelete(f, 6);
  engine::RecordDelete(f, 1);
  for (uint16_t k = 1; k <= f->keyCount; ++k) {
    for (int i = 0; i < 70; ++i) {
      char text[12];
      std::snprintf(text, sizeof text, "N%04d%c", i * 37 % 1000, tailSize ? tail[i % tailSize] : 'x');
      engine::KeyAdd(f, k, i + 1, engine::KeyString(text));
    }
    engine::KeyDelete(f, k, 8, engine::KeyString("K07919"));
    engine::KeyDelete(f, k, 4, engine::KeyString("D001"));
    for (int i = 0; i < 70; i += 2) {
      char text[12];
      std::snprintf(text, sizeof text, "N%04d%c", i * 37 % 1000, tailSize ? tail[i % tailSize] : 'x');
      engine::KeyDelete(f, k, i + 1, engine::KeyString(text));
    }
  }
  engine::FileblockUnlock(f);
}

void RemoveTemp() {
  for (const char* ext : {".DAT", ".IX", ".DIA"}) std::remove((baseName + ext).c_str());
  rmdir(dirPath.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildTemplate();
  std::atexit(RemoveTemp);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  fuzz_input::Files files;
  if (!fuzz_input::Apply(input, size, templateDat, templateIx, &files)) return 0;
  const uint8_t flags = files.flags;
  const uint8_t* tail = files.tail;
  size_t tailSize = files.tailSize;
  WriteAll(baseName + ".DAT", files.dat);
  WriteAll(baseName + ".IX", files.ix);
  std::remove((baseName + ".DIA").c_str());
  if (files.dialog) WriteAll(baseName + ".DIA", files.dia);

  engine::Fileblock f = nullptr;
  engine::FileblockOpen(f, engine::FileblockName(baseName), (flags & 1) != 0, false, false,
                        (flags & 2) != 0);
  if (engine::EngineOk && f != nullptr) {
    engine::VarBufferAlloc(f);
    Walk(f);
    Change(f, tail, tailSize);
    Walk(f);
    engine::FileblockClose(f);
    if (!engine::EngineOk && f != nullptr && engine::IsOpenFileblock(f)) {
      if (f->lockState != nullptr) {
        engine::FileblockUnlock(f);
        engine::FileblockClose(f);
      }
      if (f != nullptr && engine::IsOpenFileblock(f)) engine::ReleaseDescriptor(f);
      engine::StatusReset();
    }
  }
  if (engine::OpenFileblockCount() != 0) {
    std::fprintf(stderr, "a Fileblock stayed open\n");
    std::abort();
  }
  return 0;
}
