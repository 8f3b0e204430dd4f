// How a cell of the PC screen is shown on a terminal: the one attribute
// mapper that both screen outputs use, and the glyphs of the CP437 bytes
// where the locale is not UTF-8 (the terminal's line-drawing set, else ASCII
// stand-ins).
#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/screen_internal.h"

namespace platform {
namespace screen_internal {
namespace {

// PC colour number (0-7) to the terminal's (ANSI) colour number: the PC
// counts blue as bit 0 and red as bit 2, ANSI the other way round.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// An ASCII character for every CP437 byte: letters without their accents,
// single lines as - and |, double horizontal lines as =, corners and
// crossings as +, shades and blocks as #, arrow heads as < > ^ v.
constexpr char kAscii[257] =
    " oo*****#o#*****><|!PS_|^v><L-^v"
    " !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
    "aiounNao?--%%!<>###|++++++|+++++"
    "++++-++++++++=+++++++++++++#####"
    "aBGnEsutOOOd8oen=+><()/~o..vn2# ";

struct AcsGlyph {
  uint8_t cp437;
  char letter;  // the VT100 line-drawing character
};

// The CP437 glyphs that the terminal's line-drawing set shows (double lines
// as single ones).
constexpr AcsGlyph kAcs[] = {
    {0xC4, 'q'}, {0xCD, 'q'}, {0xB3, 'x'}, {0xBA, 'x'},
    {0xDA, 'l'}, {0xD5, 'l'}, {0xD6, 'l'}, {0xC9, 'l'},
    {0xBF, 'k'}, {0xB8, 'k'}, {0xB7, 'k'}, {0xBB, 'k'},
    {0xC0, 'm'}, {0xD4, 'm'}, {0xD3, 'm'}, {0xC8, 'm'},
    {0xD9, 'j'}, {0xBE, 'j'}, {0xBD, 'j'}, {0xBC, 'j'},
    {0xC3, 't'}, {0xC6, 't'}, {0xC7, 't'}, {0xCC, 't'},
    {0xB4, 'u'}, {0xB5, 'u'}, {0xB6, 'u'}, {0xB9, 'u'},
    {0xC2, 'w'}, {0xD1, 'w'}, {0xD2, 'w'}, {0xCB, 'w'},
    {0xC1, 'v'}, {0xCF, 'v'}, {0xD0, 'v'}, {0xCA, 'v'},
    {0xC5, 'n'}, {0xD8, 'n'}, {0xD7, 'n'}, {0xCE, 'n'},
    {0xB0, 'h'}, {0xB1, 'a'}, {0xB2, 'a'}, {0xDB, '0'},
    {0x10, '+'}, {0x1A, '+'}, {0x11, ','}, {0x1B, ','},
    {0x1E, '-'}, {0x18, '-'}, {0x1F, '.'}, {0x19, '.'},
    {0x04, '`'}, {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'},
    {0xF2, 'z'}, {0xE3, '{'}, {0x9C, '}'}, {0xFA, '~'},
};

}  // namespace

TermAttr MapAttribute(uint8_t attr, int colours, bool mono) {
  TermAttr t;
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  t.blink = (attr & 0x80) != 0;
  if (!mono && colours >= 8) {
    t.bg = kPcToAnsi[bg];
    if (fg >= 8 && colours >= 16) {
      t.fg = kPcToAnsi[fg & 7] + 8;  // the terminal's bright colours
    } else {
      t.fg = kPcToAnsi[fg & 7];
      t.bold = fg >= 8;  // eight colours: intensity as bold
    }
    return t;
  }
  // No colours: intensity as bold, a light background as reverse video,
  // blue on black (the underline attribute of a monochrome adapter) as
  // underline.
  t.bold = fg >= 8;
  t.reverse = bg >= 4 && (fg & 7) < 4;
  t.underline = fg == 1 && bg == 0;
  return t;
}

char AsciiStandIn(uint8_t c) { return kAscii[c]; }

char AcsLetter(uint8_t c) {
  for (const AcsGlyph& g : kAcs)
    if (g.cp437 == c) return g.letter;
  return 0;
}

namespace {
int g_utf8 = -1;  // -1: not yet asked
}  // namespace

bool LocaleIsUtf8() {
  if (g_utf8 < 0) {
    setlocale(LC_CTYPE, "");
    const char* cs = nl_langinfo(CODESET);
    g_utf8 = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0) ? 1 : 0;
  }
  return g_utf8 == 1;
}

void SetLocaleUtf8(int utf8) { g_utf8 = utf8 < 0 ? -1 : (utf8 ? 1 : 0); }

}  // namespace screen_internal
}  // namespace platform
