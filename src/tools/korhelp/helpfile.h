// The door's shared help file (KORVANE.HLP) as the help tool writes it:
// 256-byte blocks; a topic begins at the start of a block with a 25-byte
// header (program number, name as a counted string of 21, text length low
// byte first) and its text follows through as many blocks as it needs;
// lines end with 0Dh. The help viewer reads every block as a header, so no
// continuation block may begin with a byte equal to a program number that
// is in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korhelp {

constexpr int kBlock = 256;
constexpr int kHeader = 25;
constexpr int kNameMax = 21;
constexpr int kTextMax = 231 + 11 * 256;  // what the viewer reads of a topic
constexpr int kLineMax = 73;              // what the viewer shows of a line

struct Topic {
  uint8_t program = 0;
  std::string name;   // CP437
  std::string text;   // CP437, each line ended by 0Dh
  std::string bytes;  // a topic read from a file: its blocks as they were
  int Blocks() const;
};

// Reads a help file topic by topic (each topic's length gives the block of
// the next). False, with a message, when a topic's text runs past the end
// of the file.
bool ReadHelpFile(const std::string& file, std::vector<Topic>* topics, std::string* error);

// Reads the topics of a text source (UTF-8): a line ".topic NAME" begins a
// topic, the lines after it are its text (empty lines at its end dropped);
// lines before the first topic are a comment. False, with a message naming
// the line, for a name that is empty, too long or given twice, a character
// that the help file's code page (CP437) lacks, a tab, a line longer than
// 73 characters, or a text longer than 3047 bytes.
bool ReadSource(const std::string& source, uint8_t program, std::vector<Topic>* topics,
                std::string* error);

// The topics of the other programs as they were, then the new topics of
// the program (its old ones dropped).
std::vector<Topic> Merge(const std::vector<Topic>& existing, uint8_t program,
                         const std::vector<Topic>& added);

// False, with a message, when a continuation block of a topic would begin
// with a byte equal to a program number present among the topics.
bool CheckContinuations(const std::vector<Topic>& topics, std::string* error);

// The help file: every topic from the start of a block, its last block
// filled up with zeros. Topics read from a file keep their bytes.
std::string Encode(const std::vector<Topic>& topics);

}  // namespace korhelp
