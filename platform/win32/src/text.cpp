// The command line with the Windows splitting rules, and strict conversions between UTF-16 and UTF-8.
#include "internal.h"

#include "program.h"
#include "tv_win32_testing.h"

#include <shellapi.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarnovella::win32 {
namespace {

// Keeps the process's command line as one UTF-16 string and converts text between UTF-16 and
// UTF-8. setProgramArguments joins argv into that string with quoting that CommandLineToArgvW
// undoes, and GetCommandLineW and commandLineTail hand out pointers into it, so they hold only
// until the string is next replaced. The two conversion functions share no state: both check their
// arguments, build the whole result in a local string, and copy it out once it is known to fit.
std::u16string& commandLine() {
  static std::u16string text;
  return text;
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::u16string quoted(const std::u16string& argument) {
  // An empty argument goes on to be written as "", because bare it would vanish between two
  // blanks.
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) return argument;
  std::u16string result = u"\"";
  size_t backslashes = 0;
  for (char16_t unit : argument) {
    // Backslashes are counted, not written, until the next unit shows whether they stand before a
    // quote; only there do they need escaping.
    if (unit == u'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: a\"b has one, so three are written and then the
    // quote. CommandLineToArgvW halves three to one backslash and takes the odd one as the escape
    // of the quote.
    if (unit == u'"')
      result.append(backslashes * 2 + 1, u'\\');
    else
      result.append(backslashes, u'\\');
    backslashes = 0;
    result.push_back(unit);
  }
  result.append(backslashes * 2, u'\\');
  result.push_back(u'"');
  return result;
}

// The symbolic link /proc/self/exe leads to the running executable, whatever argv[0] says.
std::u16string programPath() {
  const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  return path.toStdU16String();
}

}  // namespace

void setProgramArguments(int argc, char** argv) {
  std::u16string text;
  for (int i = 0; i < argc; ++i) {
    const std::u16string argument = QString::fromUtf8(argv[i]).toStdU16String();
    if (i == 0) {
      // The program name is split without escapes: only quotes around it count.
      text += argument.find_first_of(u" \t") == std::u16string::npos ? argument : u"\"" + argument + u"\"";
    } else {
      text += u" " + quoted(argument);
    }
  }
  // Replacing the string ends the life of pointers that GetCommandLineW or commandLineTail gave
  // out before.
  commandLine() = text;
}

LPWSTR commandLineTail() {
  // What Windows gives wWinMain: the command line after the program name and the blanks that follow it.
  std::u16string& text = commandLine();
  size_t position = 0;
  if (!text.empty() && text[0] == u'"') {
    // The search starts behind the opening quote. For "C:\My App\a.exe" -x the tail is -x; without
    // a closing quote the whole text counts as program name and the tail is empty.
    position = text.find(u'"', 1);
    position = position == std::u16string::npos ? text.size() : position + 1;
  } else {
    while (position < text.size() && text[position] != u' ' && text[position] != u'\t') ++position;
  }
  while (position < text.size() && (text[position] == u' ' || text[position] == u'\t')) ++position;
  // Points into the shared string, not to a copy. At the end of the text this is the terminating
  // null, so the result is an empty string and not a null pointer.
  return text.data() + position;
}

namespace testing {
void setCommandLine(const std::u16string& text) { commandLine() = text; }
}  // namespace testing

}  // namespace tarnovella::win32

using namespace tarnovella::win32;

extern "C" {

LPWSTR GetCommandLineW(void) { return commandLine().data(); }

// Splits a command line into a null-terminated array that the caller releases with one LocalFree.
// Null or empty text gives one element, the path of the running program. Text that starts with a
// blank gives an empty element 0, since the program name ends at the first blank.
LPWSTR* CommandLineToArgvW(LPCWSTR text, int* argumentCount) {
  if (!argumentCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> arguments;
  const std::u16string line = text ? std::u16string(text) : std::u16string();
  if (line.empty()) {
    arguments.push_back(programPath());
  } else {
    size_t i = 0;
    // Element 0: up to the closing quote when quoted, else up to the first blank; backslashes are plain.
    std::u16string program;
    if (line[0] == u'"') {
      ++i;
      while (i < line.size() && line[i] != u'"') program.push_back(line[i++]);
      // Steps over the closing quote. No blank is needed after it: in "a"b the b already starts
      // element 1.
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && line[i] != u' ' && line[i] != u'\t') program.push_back(line[i++]);
    }
    arguments.push_back(program);
    for (;;) {
      while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
      // Checked after the blanks are skipped, so blanks at the end of the line add no empty
      // argument.
      if (i >= line.size()) break;
      std::u16string argument;
      bool inQuotes = false;
      while (i < line.size()) {
        const char16_t unit = line[i];
        // Blanks end an argument only outside quotes. An unclosed quote therefore takes in the
        // rest of the line.
        if ((unit == u' ' || unit == u'\t') && !inQuotes) break;
        if (unit == u'\\') {
          size_t backslashes = 0;
          while (i < line.size() && line[i] == u'\\') {
            ++backslashes;
            ++i;
          }
          // Backslashes are special only right before a quote. Two of them give one backslash and
          // leave the quote to open or close a section; three give one backslash and a literal
          // quote; elsewhere, as in C:\dir, they stay as they are.
          if (i < line.size() && line[i] == u'"') {
            argument.append(backslashes / 2, u'\\');
            if (backslashes % 2 == 1) {
              argument.push_back(u'"');
              ++i;
            }
          } else {
            argument.append(backslashes, u'\\');
          }
          // After an even count the quote is still at i, and the next pass treats it as a
          // delimiter.
          continue;
        }
        if (unit == u'"') {
          // A doubled quote inside quotes is one literal quote and the section stays open: "a""b"
          // gives a"b.
          if (inQuotes && i + 1 < line.size() && line[i + 1] == u'"') {
            argument.push_back(u'"');
            i += 2;
            continue;
          }
          inQuotes = !inQuotes;
          // The quote itself is not stored, so "" alone still yields an argument, an empty one.
          ++i;
          continue;
        }
        argument.push_back(unit);
        ++i;
      }
      arguments.push_back(argument);
    }
  }
  // One block: the pointer array, then the texts, so that one LocalFree releases everything.
  size_t size = (arguments.size() + 1) * sizeof(LPWSTR);
  // The + 1 is room for each text's terminating null.
  for (const auto& argument : arguments) size += (argument.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** pointers = reinterpret_cast<LPWSTR*>(block);
  // The texts start behind the pointer array and its closing null entry. Pointers come first
  // because they need the stricter alignment, which the start of a malloc block provides.
  auto* cursor = reinterpret_cast<WCHAR*>(block + (arguments.size() + 1) * sizeof(LPWSTR));
  for (size_t n = 0; n < arguments.size(); ++n) {
    pointers[n] = cursor;
    std::memcpy(cursor, arguments[n].c_str(), (arguments[n].size() + 1) * sizeof(WCHAR));
    cursor += arguments[n].size() + 1;
  }
  pointers[arguments.size()] = nullptr;
  *argumentCount = static_cast<int>(arguments.size());
  return pointers;
}

// Pairs with the malloc in CommandLineToArgvW. Null is accepted, and a null result is how Windows
// reports success.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideText, int wideLength, LPSTR multiByteText,
                        int multiByteSize, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  // UTF-8 is the one code page handled, and it allows no default character. The output pointer may
  // be null only when the size is 0, which asks for the needed length.
  if (codePage != CP_UTF8 || (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) || !wideText || wideLength == 0 ||
      wideLength < -1 || multiByteSize < 0 || defaultChar || usedDefaultChar || (multiByteSize > 0 && !multiByteText)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminating null is converted and counted too: "ab" gives 3. With an explicit
  // length no null is added.
  const size_t length =
      wideLength == -1 ? std::char_traits<char16_t>::length(wideText) + 1 : static_cast<size_t>(wideLength);
  std::string out;
  // Three bytes per unit is the worst case: a surrogate pair takes two units but only four bytes.
  out.reserve(length * 3);
  const bool strict = flags & WC_ERR_INVALID_CHARS;
  for (size_t i = 0; i < length; ++i) {
    char32_t codePoint = wideText[i];
    if (isHighSurrogate(wideText[i]) && i + 1 < length && isLowSurrogate(wideText[i + 1])) {
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      codePoint = 0x10000 + ((static_cast<char32_t>(wideText[i]) - 0xD800) << 10) + (wideText[i + 1] - 0xDC00);
      ++i;
    } else if (isHighSurrogate(wideText[i]) || isLowSurrogate(wideText[i])) {
      // A lone half, including a high one at the very end of the input, fails the whole call in
      // strict mode; otherwise it becomes U+FFFD.
      if (strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      codePoint = 0xFFFD;
    }
    if (codePoint < 0x80) {
      out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
      // U+00E9 becomes C3 A9: the top bits go into the lead byte and the low six into the
      // continuation byte. The longer forms below follow the same pattern.
      out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
  }
  if (multiByteSize == 0) return static_cast<int>(out.size());
  // Checked before copying, so a buffer that is too small is left untouched.
  if (out.size() > static_cast<size_t>(multiByteSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(multiByteText, out.data(), out.size());
  return static_cast<int>(out.size());
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteText, int multiByteLength, LPWSTR wideText,
                        int wideSize) {
  if (codePage != CP_UTF8 || (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) || !multiByteText ||
      multiByteLength == 0 || multiByteLength < -1 || wideSize < 0 || (wideSize > 0 && !wideText)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = multiByteLength == -1 ? std::strlen(multiByteText) + 1 : static_cast<size_t>(multiByteLength);
  const auto* bytes = reinterpret_cast<const unsigned char*>(multiByteText);
  const bool strict = flags & MB_ERR_INVALID_CHARS;
  std::u16string out;
  // One unit per byte is enough: four bytes make two units, and an invalid byte makes one.
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const unsigned char lead = bytes[i];
    size_t extra = 0;
    char32_t codePoint = 0;
    // The smallest code point that needs this sequence length. It exposes overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    char32_t minimum = 0;
    if (lead < 0x80) {
      codePoint = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
      // Not a lead byte: a stray continuation byte, or F8 and above.
      extra = SIZE_MAX;
    }
    // The marker is tested first because adding it to i would wrap around. The second test rejects
    // a sequence cut off by the end of the input.
    bool valid = extra != SIZE_MAX && i + extra < length;
    for (size_t k = 1; valid && k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
    }
    // Also refuses encoded surrogates, such as ED A0 80 for D800, and values past the end of
    // Unicode.
    if (valid && (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      if (strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      out.push_back(u'\uFFFD');
      // Skips one byte only, so the bytes after it are tried again as leads: E2 82 41 gives two
      // U+FFFD and then A.
      ++i;
      continue;
    }
    if (codePoint >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits
      // give D83D and whose lower ten give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(codePoint));
    }
    i += extra + 1;
  }
  if (wideSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(wideSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(wideText, out.data(), out.size() * sizeof(WCHAR));
  return static_cast<int>(out.size());
}

}  // extern "C"
