// The real-world listings of ../shared/fixtures, read where they are (never
// copied into the repository, which passes its tests without them). A test
// that needs them skips, and says why, when they are not there:
//
//   std::string missing = test_support::MissingFixtures({"nasty.dir"});
//   if (!missing.empty()) GTEST_SKIP() << missing;
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace test_support {

// The folder of the fixture listings, and one listing in it.
inline std::string FixtureListings() { return LISTMILL_FIXTURES_DIR "/listings"; }
inline std::string FixtureListing(const std::string& file) {
  return FixtureListings() + "/" + file;
}

// Empty when every listing named is there; otherwise the reason to skip,
// which names what is missing.
inline std::string MissingFixtures(const std::vector<std::string>& files) {
  struct stat st;
  if (::stat(FixtureListings().c_str(), &st) != 0)
    return "needs the real-world listings of the fixtures folder, and " + FixtureListings() +
           " is not there";
  std::vector<std::string> missing;
  for (const std::string& f : files)
    if (::stat(FixtureListing(f).c_str(), &st) != 0 &&
        std::find(missing.begin(), missing.end(), f) == missing.end())
      missing.push_back(f);
  if (missing.empty()) return "";
  std::string names;
  for (const std::string& f : missing) names += (names.empty() ? "" : ", ") + f;
  return "needs the fixture listings " + names + ", not found in " + FixtureListings();
}

}  // namespace test_support
