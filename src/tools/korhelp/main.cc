// korhelp: lists the topics of a help file of the door (KORVANE.HLP), and
// puts the topics of one program, from a text source, into it.
//
//   korhelp list HELPFILE
//   korhelp put HELPFILE PROGRAM SOURCE
//
// put creates the help file when it is missing; in an existing one the
// topics of the other programs stay as they were, byte for byte, and the
// program's old topics are replaced by the source's. Exit codes: 0 done,
// 1 a file that cannot be read or written or a refused source, 2 a bad
// command line.
#include <string>
#include <vector>

#include "driver/util/util.h"
#include "platform/platform.h"
#include "tools/korhelp/helpfile.h"

namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

void Usage() {
  platform::ConsoleLine("usage: korhelp list HELPFILE");
  platform::ConsoleLine("       korhelp put HELPFILE PROGRAM SOURCE");
  platform::ConsoleLine("  put: the topics of SOURCE (\".topic NAME\" lines, each followed by its");
  platform::ConsoleLine("  text) become the topics of program PROGRAM (1-255) in HELPFILE; the");
  platform::ConsoleLine("  topics of the other programs stay as they were.");
}

// The whole file; false with the DOS error when it cannot be read.
bool ReadWhole(const std::string& name, std::string* bytes, int* err) {
  platform::Env* env = platform::CurrentEnv();
  platform::Handle h = platform::kNoHandle;
  *err = env->Open(name, platform::kOpenSharedRead, &h);
  if (*err != 0) return false;
  int64_t size = 0;
  *err = env->FileSize(h, &size);
  if (*err == 0) {
    bytes->assign(static_cast<std::size_t>(size), '\0');
    uint32_t done = 0;
    if (size > 0) *err = env->Read(h, &(*bytes)[0], static_cast<uint32_t>(size), &done);
    if (*err == 0 && done != size) *err = platform::kDosGeneralFailure;
  }
  int closeErr = env->Close(h);
  if (*err == 0) *err = closeErr;
  return *err == 0;
}

// Writes the file whole: first under a new name, on the disk, and then in
// place of the old one, so that a failure never leaves half a help file.
bool WriteWhole(const std::string& name, const std::string& bytes, std::string* problem) {
  platform::Env* env = platform::CurrentEnv();
  const std::string fresh = name + ".NEW";
  platform::Handle h = platform::kNoHandle;
  int err = env->Create(fresh, &h);
  if (err != 0) {
    *problem = "cannot create " + fresh + " (DOS error " + std::to_string(err) + ")";
    return false;
  }
  uint32_t done = 0;
  err = env->Write(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  if (err == 0 && done != bytes.size()) err = platform::kDosGeneralFailure;
  if (err == 0) err = env->Commit(h);
  int closeErr = env->Close(h);
  if (err == 0) err = closeErr;
  if (err != 0) {
    env->Delete(fresh);
    *problem = "cannot write " + fresh + " (DOS error " + std::to_string(err) + "); " + name +
               " is unchanged";
    return false;
  }
  env->Delete(name);  // no old file is no error
  err = env->Rename(fresh, name);
  if (err != 0) {
    *problem = "cannot rename " + fresh + " to " + name + " (DOS error " + std::to_string(err) +
               "); the new help file is " + fresh;
    return false;
  }
  return true;
}

int List(const std::string& file) {
  std::string bytes, error;
  int err = 0;
  if (!ReadWhole(file, &bytes, &err)) {
    platform::ConsoleLine("korhelp: cannot read " + file + " (DOS error " + std::to_string(err) + ")");
    return kFailed;
  }
  std::vector<korhelp::Topic> topics;
  if (!korhelp::ReadHelpFile(bytes, &topics, &error)) {
    platform::ConsoleLine("korhelp: " + file + ": " + error);
    return kFailed;
  }
  platform::ConsoleLine("program  blocks  bytes  topic");
  for (const korhelp::Topic& t : topics)
    platform::ConsoleLine(util::PadLeft(util::IntToText(t.program), ' ', 7) + "  " +
                          util::PadLeft(util::IntToText(t.Blocks()), ' ', 6) + "  " +
                          util::PadLeft(util::IntToText(static_cast<int32_t>(t.text.size())), ' ', 5) +
                          "  " + t.name);
  platform::ConsoleLine(util::IntToText(static_cast<int32_t>(topics.size())) + " topics");
  return kOk;
}

int Put(const std::string& file, const std::string& programText, const std::string& sourceName) {
  int32_t program = util::TextToInt(programText);
  if (program < 1 || program > 255) {
    platform::ConsoleLine("korhelp: the program number is 1 to 255, not \"" + programText + "\"");
    return kUsage;
  }
  std::string source, existingBytes, error;
  int err = 0;
  if (!ReadWhole(sourceName, &source, &err)) {
    platform::ConsoleLine("korhelp: cannot read " + sourceName + " (DOS error " + std::to_string(err) + ")");
    return kFailed;
  }
  std::vector<korhelp::Topic> added, existing;
  if (!korhelp::ReadSource(source, static_cast<uint8_t>(program), &added, &error)) {
    platform::ConsoleLine("korhelp: " + sourceName + ": " + error);
    return kFailed;
  }
  const std::string fresh = file + ".NEW";
  if (!util::FileExists(file) && util::FileExists(fresh)) {
    // A put cut off after it removed the old file and before it moved the
    // new one into place: the new one was complete on the disk before the
    // old one went, so it is the help file. One that does not read as a help
    // file was cut off while it was written, when there was no old file, and
    // is simply written anew.
    std::string bytes, ignored;
    std::vector<korhelp::Topic> topics;
    if (ReadWhole(fresh, &bytes, &err) && korhelp::ReadHelpFile(bytes, &topics, &ignored)) {
      platform::ConsoleLine("korhelp: " + fresh + ", left by a put that was cut off, is taken as " +
                            file);
      existing = topics;
    }
  } else if (util::FileExists(file)) {
    if (!ReadWhole(file, &existingBytes, &err)) {
      platform::ConsoleLine("korhelp: cannot read " + file + " (DOS error " + std::to_string(err) + ")");
      return kFailed;
    }
    if (!korhelp::ReadHelpFile(existingBytes, &existing, &error)) {
      platform::ConsoleLine("korhelp: " + file + ": " + error + "; nothing written");
      return kFailed;
    }
  }
  std::vector<korhelp::Topic> merged = korhelp::Merge(existing, static_cast<uint8_t>(program), added);
  if (!korhelp::CheckContinuations(merged, &error)) {
    platform::ConsoleLine("korhelp: refused: " + error + "; nothing written");
    return kFailed;
  }
  if (!WriteWhole(file, korhelp::Encode(merged), &error)) {
    platform::ConsoleLine("korhelp: " + error);
    return kFailed;
  }
  std::size_t kept = merged.size() - added.size();
  platform::ConsoleLine(util::IntToText(static_cast<int32_t>(added.size())) + " topics of program " +
                        util::IntToText(program) + " put into " + file + ", " +
                        util::IntToText(static_cast<int32_t>(kept)) + " topics of other programs kept");
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = kUsage;
  if (args.size() == 2 && args[0] == "list") {
    code = List(args[1]);
  } else if (args.size() == 4 && args[0] == "put") {
    code = Put(args[1], args[2], args[3]);
  } else {
    Usage();
  }
  platform::Exit(code);
}
