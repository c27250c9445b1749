#include "text_lines.h"

std::vector<std::string> WrapLine(const std::string& line, size_t indent) {
  std::vector<std::string> lines;
  // An indent that leaves no room would loop; a quarter of the width is always left.
  if (indent > kTextColumns * 3 / 4) indent = kTextColumns * 3 / 4;
  std::string rest = line;
  size_t lead = 0;  // spaces the current piece starts with
  while (rest.size() > kTextColumns) {
    // The last space at or before the column, past the lead (a space right after the column
    // ends the piece there too).
    size_t cut = std::string::npos;
    for (size_t i = kTextColumns; i > lead; --i) {
      if (rest[i] == ' ') {
        cut = i;
        break;
      }
    }
    std::string piece;
    if (cut == std::string::npos) {
      piece = rest.substr(0, kTextColumns);
      rest = rest.substr(kTextColumns);
    } else {
      piece = rest.substr(0, cut);
      size_t next = cut;
      while (next < rest.size() && rest[next] == ' ') ++next;
      rest = rest.substr(next);
    }
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    lines.push_back(piece);
    rest = std::string(indent, ' ') + rest;
    lead = indent;
  }
  if (lines.empty() || rest.size() > lead) lines.push_back(rest);
  return lines;
}

void PrintWrapped(const std::string& line, size_t indent, FILE* out) {
  for (const std::string& piece : WrapLine(line, indent)) {
    std::fwrite(piece.data(), 1, piece.size(), out);
    std::fputc('\n', out);
  }
}
