// The help viewer over the help file that the door's tools share
// (HelpFileName, KORVANE.HLP): a topic is found by program number and name
// and paged through in a large box; the index lists every topic of the same
// program in a small list window.
//
// The file is a sequence of 256-byte blocks. A topic begins at the start of
// a block with a 25-byte header: the program number (1 byte), the name as a
// counted string of at most 21 characters (22 bytes) and the text length (2
// bytes, low byte first); its text follows, 231 bytes in the first block and
// on through the following blocks. Lines end with 0Dh.
#pragma once

#include <cstdint>
#include <string>

namespace tui {

constexpr int kHelpBlockSize = 256;
constexpr int kHelpHeaderSize = 25;
constexpr int kHelpNameMax = 21;
constexpr int kHelpTextMax = 231 + 11 * 256;  // twelve blocks
constexpr int kHelpBlocksExamined = 256;       // the first 64 KB
constexpr int kHelpPageLines = 18;

// Shows the topic, or the index when the topic is empty or not found. With
// restoreCursor the line editor's cursor shape is shown again at the end.
// StatusText is as before; LastCommand is 0 afterwards.
void ShowHelp(uint8_t program, std::string topic, bool restoreCursor);
// Finds and pages through one topic. Afterwards the topic is empty when it
// was not found or the user asked for the index (F1), "EXIT" when the user
// left the help (Esc), unchanged otherwise.
void ShowHelpTopic(uint8_t program, std::string* topic, bool restoreCursor);

}  // namespace tui
